/*
 * Stores a copy of a message in a quarantine folder so that its final name never shows a partial
 * file. The bytes go to a temporary file in that folder, are flushed, and only then get their name
 * by a hard link; the folder is flushed last. Descriptor and TempName clean up on each return, and
 * the reads, writes, flushes and links go through QuarantineCalls, so a caller can substitute
 * them.
 */
#include "host/quarantine.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "host/sha256.h"

namespace zel::host {

namespace {

// Sole owner of a descriptor: copying is forbidden because two owners would close the same number
// twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports the last write error on some file systems.
  bool Close() {
    int fd = fd_;
    // Cleared before the close, so the destructor does not close a number that may by then belong
    // to another file.
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Removes the temporary name on every path out.
class TempName {
 public:
  ~TempName() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  std::string path;
};

std::string Reason(const std::string& step) { return step + ": " + std::strerror(errno); }

bool CopyAll(int from, int to, const QuarantineCalls& calls, std::string& error) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t got = calls.read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = Reason("cannot read the message");
      return false;
    }
    if (got == 0) return true;
    const char* p = buffer.data();
    std::size_t left = static_cast<std::size_t>(got);
    // A write may take only part of the block; the rest is offered again from where it stopped.
    while (left > 0) {
      ssize_t put = calls.write(to, p, left);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        // A write that returns 0 sets no errno, so one is supplied for the error text.
        if (put == 0) errno = ENOSPC;
        error = Reason("cannot write");
        return false;
      }
      p += put;
      left -= static_cast<std::size_t>(put);
    }
  }
}

}  // namespace

QuarantineCalls SystemQuarantineCalls() { return {::read, ::write, ::fsync, ::link}; }

// A time of 0 gives "19700101T000000Z-" and then the first 16 hex digits of the id's digest. The
// same id within one second gives the same name, which the storing loop resolves with a number.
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
                       const std::string& messageId, std::string& storedPath, std::string& error,
                       const QuarantineCalls& calls) {
  storedPath.clear();
  const std::string folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  Descriptor source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) {
    error = Reason("cannot read the message " + sourcePath);
    return false;
  }
  TempName temp;
  // mkostemp writes the chosen letters into this string. The file must be in the target folder,
  // since a hard link cannot cross file systems.
  std::string pattern = folder + ".zelmail-quarantine-XXXXXX";
  Descriptor out(::mkostemp(pattern.data(), O_CLOEXEC));  // mode 0600
  if (out.get() < 0) {
    error = Reason("cannot create a file in quarantine " + dir);
    return false;
  }
  // Set only once the file exists, so TempName never unlinks a name that was not created here.
  temp.path = pattern;
  if (!CopyAll(source.get(), out.get(), calls, error)) {
    error = "quarantine " + dir + ": " + error;
    return false;
  }
  // The data are flushed before the link below, so a crash cannot leave the final name on
  // unwritten bytes.
  if (calls.fsync(out.get()) != 0 || !out.Close()) {
    error = Reason("quarantine " + dir + ": cannot flush");
    return false;
  }

  const std::string base = folder + QuarantineName(std::time(nullptr), messageId);
  for (int n = 1;; ++n) {
    // The first try has no number, the next ones end in -2, -3 and so on, up to -1000.
    std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".eml";
    // Unlike a rename, link fails with EEXIST when the name is taken, so a message already stored
    // is not overwritten.
    if (calls.link(temp.path.c_str(), name.c_str()) == 0) {
      storedPath = name;
      break;
    }
    if (errno != EEXIST || n == 1000) {
      error = Reason("quarantine " + dir + ": cannot name the stored message");
      return false;
    }
  }
  // The new name must survive a crash as well as the data.
  Descriptor folderFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() < 0 || calls.fsync(folderFd.get()) != 0) {
    // The error text is built before the unlink, which could change errno.
    error = Reason("quarantine " + dir + ": cannot flush the folder");
    ::unlink(storedPath.c_str());
    storedPath.clear();
    return false;
  }
  return true;
}

}  // namespace zel::host
