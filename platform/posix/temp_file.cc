#include "platform/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "platform/fault_injection.h"

namespace zel::platform {

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (result.back() != '/') result += '/';
  return result;
}

std::string CreateTempFile(const char* prefix) {
  if (ShouldFail(FaultSite::kTempFile)) return std::string();
  std::string path = TempDirectory() + prefix + "XXXXXX";
  // mkstemp creates the file with mode 0600: extracted items are nobody else's business.
  int fd = ::mkstemp(path.data());
  if (fd < 0) return std::string();
  ::close(fd);
  return path;
}

}  // namespace zel::platform
