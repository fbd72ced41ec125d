#include "platform/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/cleanup_registry.h"
#include "platform/fault_injection.h"

namespace zel::platform {

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (result.back() != '/') result += '/';
  return result;
}

bool TempFile::Create(const char* prefix, const std::string& folder) {
  (void)Remove();  // the earlier file's fate is not this Create's
  error_.clear();
  if (ShouldFail(FaultSite::kTempFile)) {
    error_ = std::strerror(EIO);
    return false;
  }
  std::string path = (folder.empty() ? TempDirectory() : folder) + prefix +
                     std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
  // O_EXCL under the hood, mode 0600: a name or link planted in advance makes
  // the call fail rather than be followed, and nobody else may read the items.
  if (!BeginCreation()) {
    error_ = std::strerror(EINTR);
    return false;
  }
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    EndCreation();
    return false;
  }
  file_.Reset(fd);
  path_ = std::move(path);
  slot_ = RegisterCleanupPath(path_.c_str());
  EndCreation();
  return true;
}

FileHandle CreateSpillFile() {
  if (ShouldFail(FaultSite::kSpillFile)) return kInvalidFile;
  std::string dir = TempDirectory();
#if defined(O_TMPFILE)
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return fd;
  // File systems without unnamed files say so; anything else is a real failure.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return kInvalidFile;
#endif
  std::string path = dir + "zelspillXXXXXX";
  int named = ::mkostemp(path.data(), O_CLOEXEC);
  if (named < 0) return kInvalidFile;
  ::unlink(path.c_str());
  return named;
}

}  // namespace zel::platform
