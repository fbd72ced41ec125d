#include "host/quarantine.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "host/quarantine_record.h"
#include "host/sha256.h"
#include "platform/owned_file.h"
#include "platform/temp_file.h"

namespace zel::host {

namespace {

std::string Reason(const std::string& step) { return step + ": " + platform::LastErrorText(); }

// A synced temporary file in `folder` holding `text`.
bool WriteTemp(const std::string& folder, const std::string& dir, const std::string& text,
               platform::TempFile& temp, std::string& error) {
  if (!temp.Create(".zelmail-quarantine-", folder.empty() ? "./" : folder)) {
    error = "cannot create a file in quarantine " + dir + ": " + temp.ErrorText();
    return false;
  }
  if (!platform::WriteFile(temp.Handle(), text.data(), text.size())) {
    error = Reason("quarantine " + dir + ": cannot write");
    return false;
  }
  if (!platform::SyncFile(temp.Handle())) {
    error = Reason("quarantine " + dir + ": cannot flush");
    return false;
  }
  return true;
}

}  // namespace

std::string QuarantineName(std::time_t when, const std::string& messageId) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  Sha256 sha;
  sha.Update(messageId.data(), messageId.size());
  return std::string(stamp) + "-" + sha.FinishHex().substr(0, 16);
}

bool StoreInQuarantine(const std::string& dir, const std::string& sourcePath,
                       const std::string& messageId, std::string& storedPath, std::string& error) {
  return StoreInQuarantine(dir, sourcePath, messageId, nullptr, storedPath, error);
}

bool StoreInQuarantine(const std::string& dir, const std::string& sourcePath,
                       const std::string& messageId, const QuarantineRecord* record,
                       std::string& storedPath, std::string& error) {
  storedPath.clear();
  const std::time_t now = std::time(nullptr);
  const std::string folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  platform::OwnedFile source(platform::OpenFile(sourcePath.c_str(), platform::OpenMode::kRead));
  if (!source.IsOpen()) {
    error = Reason("cannot read the message " + sourcePath);
    return false;
  }
  // Removed on every way out but the one that names it, by a signal handler too.
  platform::TempFile temp;
  if (!temp.Create(".zelmail-quarantine-", folder.empty() ? "./" : folder)) {
    error = "cannot create a file in quarantine " + dir + ": " + temp.ErrorText();
    return false;
  }
  std::string reason;
  switch (platform::CopyFileData(source.Get(), temp.Handle(), UINT64_MAX, reason)) {
    case platform::CopyStatus::kCopied: break;
    case platform::CopyStatus::kReadFailed:
      error = "quarantine " + dir + ": cannot read the message: " + reason;
      return false;
    case platform::CopyStatus::kWriteFailed:
    case platform::CopyStatus::kTooLong:
      error = "quarantine " + dir + ": cannot write: " + reason;
      return false;
  }
  if (!platform::SyncFile(temp.Handle())) {
    error = Reason("quarantine " + dir + ": cannot flush");
    return false;
  }

  platform::TempFile recordTemp;
  if (record != nullptr) {
    QuarantineRecord stamped = *record;
    stamped.time = now;
    if (stamped.messageId.empty()) stamped.messageId = messageId;
    if (!WriteTemp(folder, dir, RecordJson(stamped), recordTemp, error)) return false;
  }

  const std::string base = folder + QuarantineName(now, messageId);
  std::string stem;
  for (int n = 1;; ++n) {
    stem = base + (n == 1 ? "" : "-" + std::to_string(n));
    if (platform::LinkFile(temp.Path().c_str(), (stem + ".eml").c_str())) {
      storedPath = stem + ".eml";
      break;
    }
    if (errno != EEXIST || n == 1000) {
      error = Reason("quarantine " + dir + ": cannot name the stored message");
      return false;
    }
  }
  // The record takes the message's name; one of that name already there
  // belongs to no message (its message is the name just taken), so it goes.
  if (record != nullptr) {
    const std::string recordName = stem + ".json";
    bool named = platform::LinkFile(recordTemp.Path().c_str(), recordName.c_str());
    if (!named && errno == EEXIST && platform::RemoveFile(recordName.c_str())) {
      named = platform::LinkFile(recordTemp.Path().c_str(), recordName.c_str());
    }
    if (!named) {
      error = Reason("quarantine " + dir + ": cannot name the record");
      // Undoing a half-made entry: the failure already reported is the one that matters.
      (void)platform::RemoveFile(storedPath.c_str());
      storedPath.clear();
      return false;
    }
    (void)recordTemp.Remove();  // a leftover stays registered for the signal handler
  }
  // The stored name stays; the temporary one goes (a failure to remove it
  // leaves it registered for the signal handler, and is no loss of the copy).
  (void)temp.Remove();
  // The new name must survive a crash as well as the data.
  if (!platform::SyncFolder(folder.empty() ? "." : dir.c_str())) {
    error = Reason("quarantine " + dir + ": cannot flush the folder");
    // Undoing the entry; the folder's failure is what is reported.
    (void)platform::RemoveFile(storedPath.c_str());
    if (record != nullptr) (void)platform::RemoveFile((stem + ".json").c_str());
    storedPath.clear();
    return false;
  }
  return true;
}

}  // namespace zel::host
