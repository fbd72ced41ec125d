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
  Remove();
  error_.clear();
  if (ShouldFail(FaultSite::kTempFile)) {
    error_ = std::strerror(EIO);
    return false;
  }
  std::string path = (folder.empty() ? TempDirectory() : folder) + prefix +
                     std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
  // O_EXCL under the hood, mode 0600: a name or link planted in advance makes
  // the call fail rather than be followed, and nobody else may read the items.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  file_ = fd;
  path_ = std::move(path);
  slot_ = RegisterCleanupPath(path_.c_str());
  return true;
}

}  // namespace zel::platform
