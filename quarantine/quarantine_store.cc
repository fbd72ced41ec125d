/*
 * Keeps the quarantine as plain files in one folder: ID.eml is the message, ID.json its record,
 * and the .eml alone decides whether a message exists. ListStored and FindStored check an id with
 * ValidId before Load builds paths from it; WriteRecord and RemoveStored then work on the paths in
 * the StoredMessage. No state is held between calls. Failures return false with the file and the
 * reason in `error`.
 */
#include "quarantine/quarantine_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel::quarantine {

namespace {

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string Folder(const std::string& dir) {
  // "/q" and "/q/" both give "/q/"; an empty name stays empty and means the current directory.
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

bool ReadAll(const std::string& path, std::string& text, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = Reason(path);
    return false;
  }
  text.clear();
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Taken before close, which may set errno itself.
      error = Reason(path);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

// The time in a stored name: "20261224T071733Z-...".
std::time_t TimeOfName(const std::string& id) {
  std::tm t{};
  // The stamp is the first 16 characters. A name without one gives 0, which sorts ahead of every
  // dated message.
  if (id.size() < 16 || ::strptime(id.substr(0, 16).c_str(), "%Y%m%dT%H%M%SZ", &t) == nullptr) {
    return 0;
  }
  return ::timegm(&t);
}

bool Load(const std::string& dir, const std::string& id, StoredMessage& out, std::string& error) {
  out = StoredMessage();
  out.id = id;
  out.messagePath = Folder(dir) + id + ".eml";
  out.recordPath = Folder(dir) + id + ".json";
  std::string text;
  // A missing record is no error: the message is returned with `hasRecord` false and its time
  // taken from the id. A record that is there but cannot be read or parsed is one.
  if (::access(out.recordPath.c_str(), F_OK) != 0) {
    out.record.time = TimeOfName(id);
    return true;
  }
  if (!ReadAll(out.recordPath, text, error)) return false;
  if (!host::ParseRecord(text, out.record, error)) {
    error = out.recordPath + ": " + error;
    return false;
  }
  out.hasRecord = true;
  return true;
}

bool ContainsFolded(const std::string& haystack, const std::string& needle) {
  // Folds ASCII letters only, whatever the locale.
  auto lower = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

bool SyncFolder(const std::string& dir, std::string& error) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = fd >= 0 && ::fsync(fd) == 0;
  if (!ok) error = Reason("quarantine " + dir + ": cannot flush the folder");
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

bool ValidId(const std::string& id) {
  // Without dots and slashes an id such as "../x" cannot lead out of the folder. The length leaves
  // room for the suffixes: 200 + 5 for ".json" + 7 for WriteRecord's ending is 212, below the
  // usual limit of 255.
  return !id.empty() && id.size() <= 200 &&
         id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string::npos;
}

bool ListStored(const std::string& dir, std::vector<StoredMessage>& out, std::string& error) {
  out.clear();
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) {
    error = Reason("quarantine " + dir);
    return false;
  }
  std::vector<std::string> ids;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared first.
  errno = 0;
  while (dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0 &&
        ValidId(name.substr(0, name.size() - 4))) {
      ids.push_back(name.substr(0, name.size() - 4));
    }
  }
  bool readOk = errno == 0;
  ::closedir(folder);
  if (!readOk) {
    error = Reason("quarantine " + dir);
    return false;
  }
  std::sort(ids.begin(), ids.end());
  for (const std::string& id : ids) {
    StoredMessage stored;
    if (!Load(dir, id, stored, error)) return false;
    out.push_back(std::move(stored));
  }
  // The ids are sorted already and this sort is stable, so messages of the same second stay in id
  // order.
  std::stable_sort(out.begin(), out.end(), [](const StoredMessage& a, const StoredMessage& b) {
    return a.record.time < b.record.time;
  });
  return true;
}

bool FindStored(const std::string& dir, const std::string& id, StoredMessage& out,
                std::string& error) {
  if (!ValidId(id)) {
    error = "not a stored message's id: \"" + id + "\"";
    return false;
  }
  if (::access((Folder(dir) + id + ".eml").c_str(), F_OK) != 0) {
    error = errno == ENOENT ? "quarantine " + dir + ": no stored message " + id
                            : Reason("quarantine " + dir + ": " + id);
    return false;
  }
  return Load(dir, id, out, error);
}

bool WriteRecord(const StoredMessage& stored, const host::QuarantineRecord& record,
                 std::string& error) {
  // Made in the same folder, so that the rename below replaces the old record in one step: a
  // reader finds the old or the new one, never half of either.
  std::string temp = stored.recordPath + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = Reason("cannot write the record " + stored.recordPath);
    return false;
  }
  const std::string text = host::RecordJson(record);
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    ssize_t put = ::write(fd, p, left);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) {
      p += put;
      left -= static_cast<std::size_t>(put);
    }
  }
  // Flushed before the rename, or a crash could leave the record's name on a file without its
  // contents.
  ok = ok && ::fsync(fd) == 0;
  // close comes first in the expression so that it runs even after an earlier failure.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), stored.recordPath.c_str()) == 0;
  if (!ok) {
    error = Reason("cannot write the record " + stored.recordPath);
    ::unlink(temp.c_str());
  }
  return ok;
}

bool RemoveStored(const std::string& dir, const StoredMessage& stored, std::string& error) {
  // The message goes before its record: in the other order, a failure in between would leave a
  // listed message without its envelope. A file that is already gone counts as removed.
  if (::unlink(stored.messagePath.c_str()) != 0 && errno != ENOENT) {
    error = Reason("cannot remove " + stored.messagePath);
    return false;
  }
  if (::unlink(stored.recordPath.c_str()) != 0 && errno != ENOENT) {
    error = Reason("cannot remove " + stored.recordPath);
    return false;
  }
  return SyncFolder(dir, error);
}

bool Matches(const Filter& filter, const StoredMessage& stored) {
  const host::QuarantineRecord& r = stored.record;
  // Both bounds are inclusive, and 0 means none.
  if (filter.since != 0 && r.time < filter.since) return false;
  if (filter.until != 0 && r.time > filter.until) return false;
  // A message without a record has no sender or recipients, so either of these filters leaves it
  // out.
  if (!filter.sender.empty() && !ContainsFolded(r.sender, filter.sender)) return false;
  if (!filter.recipient.empty() &&
      std::none_of(r.recipients.begin(), r.recipients.end(),
                   [&](const std::string& a) { return ContainsFolded(a, filter.recipient); })) {
    return false;
  }
  return true;
}

bool ParseUtcTime(const std::string& text, std::time_t& when) {
  for (const char* format : {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d"}) {
    // Fresh for each format, since a failed attempt may have filled some fields. With the date
    // alone the hours stay 0, which gives midnight.
    std::tm t{};
    const char* end = ::strptime(text.c_str(), format, &t);
    // strptime stops where the format ends, so anything left over, as in "2026-12-24x", has to be
    // refused here.
    if (end != nullptr && *end == '\0') {
      when = ::timegm(&t);
      return true;
    }
  }
  return false;
}

}  // namespace zel::quarantine
