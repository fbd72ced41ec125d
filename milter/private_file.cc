#include "milter/private_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zel::milter {

bool PrivateFile::Create(const char* prefix, std::string& error) {
  if (file_.Create(prefix)) return true;
  error = "cannot create a spool file in " + platform::TempDirectory() + ": " +
          file_.ErrorText();
  return false;
}

bool PrivateFile::Write(const void* data, std::size_t size, std::string& error) {
  const int fd = static_cast<int>(file_.Handle());
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t put = ::write(fd, p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = "cannot write " + path() + ": " + std::strerror(put < 0 ? errno : ENOSPC);
      return false;
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

long long PrivateFile::ReadAt(long long offset, void* buffer, std::size_t size) const {
  for (;;) {
    ssize_t got = ::pread(static_cast<int>(file_.Handle()), buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace zel::milter
