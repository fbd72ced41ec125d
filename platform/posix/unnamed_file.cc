#include "platform/unnamed_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/temp_file.h"

namespace zel::platform {

namespace {

// A file in memory, or -1 where the system has none (or refuses one).
int CreateMemoryFile() {
#if defined(__linux__) && defined(MFD_CLOEXEC)
  if (ShouldFail(FaultSite::kSpillFile)) return -1;
  const int fd = ::memfd_create("zelmail", MFD_CLOEXEC);
  // Private as the disk files are, for whoever may reach /proc/PID/fd.
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
#else
  return -1;
#endif
}

}  // namespace

bool UnnamedFile::Create(std::size_t memoryBytes) {
  Close();
  error_.clear();
  memoryBytes_ = memoryBytes;
  if (memoryBytes > 0) {
    const int fd = CreateMemoryFile();
    if (fd >= 0) {
      file_ = fd;
      inMemory_ = true;
      return true;
    }
  }
  file_ = CreateSpillFile();
  if (file_ == kInvalidFile) {
    error_ = TempDirectory() + ": cannot create a temporary file: " + LastErrorText();
    return false;
  }
  return true;
}

// Copies what memory holds into an unnamed disk file, which then takes the
// memory file's handle: whoever holds the handle writes on at the end.
bool UnnamedFile::MoveToDisk() {
  const FileHandle disk = CreateSpillFile();
  if (disk == kInvalidFile) {
    error_ = TempDirectory() + ": cannot create a temporary file: " + LastErrorText();
    return false;
  }
  char buffer[16 * 1024];
  std::uint64_t copied = 0;
  bool ok = true;
  while (ok && copied < size_) {
    const ssize_t n = ::pread(static_cast<int>(file_), buffer, sizeof buffer, static_cast<off_t>(copied));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && WriteFile(disk, buffer, static_cast<std::size_t>(n));
    copied += n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }
  if (ok) ok = ::dup2(static_cast<int>(disk), static_cast<int>(file_)) >= 0;
  if (!ok) error_ = TempDirectory() + ": cannot write a temporary file: " + LastErrorText();
  (void)CloseFile(disk);  // its handle lives on in file_
  if (ok) inMemory_ = false;
  return ok;
}

bool UnnamedFile::Write(const void* data, std::size_t size) {
  if (file_ == kInvalidFile) {
    error_ = std::strerror(EBADF);
    return false;
  }
  if (inMemory_ && size_ + size > memoryBytes_ && !MoveToDisk()) return false;
  if (!WriteFile(file_, data, size)) {
    error_ = (inMemory_ ? std::string("memory") : TempDirectory()) +
             ": cannot write a temporary file: " + LastErrorText();
    return false;
  }
  size_ += size;
  return true;
}

std::string UnnamedFile::Name() const {
  if (file_ == kInvalidFile) return std::string();
  const std::string name = "/proc/self/fd/" + std::to_string(file_);
  struct stat held;
  struct stat named;
  if (::fstat(static_cast<int>(file_), &held) != 0 || ::stat(name.c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return std::string();
  }
  return name;
}

void UnnamedFile::Close() {
  if (file_ != kInvalidFile) (void)CloseFile(file_);  // an unnamed file: nothing to keep
  file_ = kInvalidFile;
  size_ = 0;
  inMemory_ = false;
}

}  // namespace zel::platform
