#include "milter/private_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/temp_file.h"

namespace zel::milter {

PrivateFile::~PrivateFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool PrivateFile::Create(const char* prefix, std::string& error) {
  std::string pattern = platform::TempDirectory() + prefix + "XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    error = "cannot create a spool file in " + platform::TempDirectory() + ": " +
            std::strerror(errno);
    return false;
  }
  fd_ = fd;
  path_ = pattern;
  return true;
}

bool PrivateFile::Write(const void* data, std::size_t size, std::string& error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = ::write(fd_, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = "cannot write " + path_ + ": " + std::strerror(put < 0 ? errno : ENOSPC);
      return false;
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

long long PrivateFile::ReadAt(long long offset, void* buffer, std::size_t size) const {
  for (;;) {
    ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace zel::milter
