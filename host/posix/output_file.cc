#include "host/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::host {

namespace {

std::string ErrorText() { return std::strerror(errno); }

mode_t DefaultFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string MakeScratch(std::string pattern, mode_t mode, std::string& error) {
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = ErrorText();
    return std::string();
  }
  // mkstemp makes 0600; the published file gets the mode a new file would get.
  ::fchmod(fd, mode);
  ::close(fd);
  return pattern;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string CreateScratchBeside(const std::string& finalPath, std::string& error) {
  std::string::size_type slash = finalPath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : finalPath.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  mode_t mode = DefaultFileMode();
  struct stat st;
  if (::stat(finalPath.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = std::strerror(EISDIR);
      return std::string();
    }
    mode = st.st_mode & 07777;
  }
  return MakeScratch(folder + "." + base + ".zel-XXXXXX", mode, error);
}

std::string CreateScratchInTempDirectory(std::string& error) {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return MakeScratch(folder + "zelout-XXXXXX", 0600, error);
}

bool PublishScratch(const std::string& scratchPath, const std::string& finalPath,
                    std::string& error) {
  // A mail filter acts on the result as soon as we exit: the bytes must be on
  // disk before the name points at them.
  int fd = ::open(scratchPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    error = ErrorText();
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  if (::rename(scratchPath.c_str(), finalPath.c_str()) != 0) {
    error = ErrorText();
    return false;
  }
  return true;
}

bool CopyToStandardOutput(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = ErrorText();
    return false;
  }
  static char buffer[64 * 1024];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrorText();
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(STDOUT_FILENO, buffer, static_cast<std::size_t>(n))) {
      error = ErrorText();
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

bool WriteStandardOutput(const std::string& bytes) {
  return WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

void DiscardScratch(const std::string& scratchPath) {
  if (!scratchPath.empty()) ::unlink(scratchPath.c_str());
}

}  // namespace zel::host
