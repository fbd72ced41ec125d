#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"

namespace zel::platform {

namespace {

// An injected fault fails as the disk would, so that callers report a reason.
bool Injected(FaultSite site) {
  if (!ShouldFail(site)) return false;
  errno = EIO;
  return true;
}

// Waits until a descriptor left non-blocking is ready for `events`.
void AwaitReady(int fd, short events) {
  pollfd wait = {fd, events, 0};
  ::poll(&wait, 1, -1);
}

}  // namespace

FileHandle OpenFile(const char* path, OpenMode mode) {
  if (path == nullptr || Injected(FaultSite::kOpen)) return kInvalidFile;
  int flags = O_CLOEXEC;
  // No O_TRUNC: truncating a file, even an empty one such as a fresh
  // temporary file, makes ext4 write it back at close (its guard for
  // replace-by-truncate), which costs real disk writes per temporary file.
  // A file that has content is still emptied below.
  flags |= mode == OpenMode::kRead ? O_RDONLY : (O_WRONLY | O_CREAT);
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFile;
  if (mode == OpenMode::kWrite) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
      ::close(fd);
      return kInvalidFile;
    }
  }
  if (mode == OpenMode::kRead) {
    // A directory opens for reading on POSIX but is no message.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kInvalidFile;
    }
  }
  return fd;
}

std::int64_t ReadFile(FileHandle file, void* buffer, std::size_t size) {
  if (Injected(FaultSite::kRead)) return -1;
  const int fd = static_cast<int>(file);
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      AwaitReady(fd, POLLIN);
      continue;
    }
    return n;
  }
}

bool WriteFile(FileHandle file, const void* data, std::size_t size) {
  if (Injected(FaultSite::kWrite)) return false;
  const int fd = static_cast<int>(file);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      AwaitReady(fd, POLLOUT);
      continue;
    }
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SeekFile(FileHandle file, std::int64_t offset) {
  if (ShouldFail(FaultSite::kSeek)) return false;
  int fd = static_cast<int>(file);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset) return true;
  // Linux's /dev/null and /dev/full answer every seek with position 0; a
  // character device has no position to keep, so the seek cannot fail there.
  struct stat st;
  return offset >= 0 && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

std::int64_t FileSize(FileHandle file) {
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool TruncateFile(FileHandle file, std::int64_t length) {
  if (ShouldFail(FaultSite::kTruncate)) return false;
  int fd = static_cast<int>(file);
  if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
  // Character devices such as /dev/null cannot be shortened and need not be.
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

bool FlushFile(FileHandle) { return !ShouldFail(FaultSite::kFlush); }

bool SyncFile(FileHandle file) {
  if (Injected(FaultSite::kSync)) return false;
  return ::fsync(static_cast<int>(file)) == 0;
}

bool SyncFolder(const char* path) {
  if (path == nullptr || Injected(FaultSite::kSync)) return false;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

bool LinkFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || Injected(FaultSite::kLink)) return false;
  return ::link(from, to) == 0;
}

bool StartWriteBack(FileHandle file, std::int64_t offset, std::int64_t size) {
  if (ShouldFail(FaultSite::kWriteBack)) return false;
#if defined(__linux__)
  return ::sync_file_range(static_cast<int>(file), static_cast<off_t>(offset),
                           static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE) == 0;
#else
  (void)file;
  (void)offset;
  (void)size;
  return false;
#endif
}

bool CloseFile(FileHandle file) { return ::close(static_cast<int>(file)) == 0; }

bool RemoveFile(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

std::string LastErrorText() { return std::strerror(errno); }

const char* NullDevicePath() { return "/dev/null"; }

}  // namespace zel::platform
