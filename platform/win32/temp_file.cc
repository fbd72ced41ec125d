#include "platform/temp_file.h"

#include <windows.h>

#include "platform/fault_injection.h"

namespace zel::platform {

std::string TempDirectory() {
  char dir[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof dir, dir);
  if (n == 0 || n >= sizeof dir) return ".\\";
  std::string result(dir, n);
  if (result.back() != '\\' && result.back() != '/') result += '\\';
  return result;
}

std::string CreateTempFile(const char* prefix) {
  if (ShouldFail(FaultSite::kTempFile)) return std::string();
  std::string dir = TempDirectory();
  char path[MAX_PATH];
  // Unique number 0: the system picks a free name and creates the file.
  if (::GetTempFileNameA(dir.c_str(), prefix, 0, path) == 0) return std::string();
  return path;
}

}  // namespace zel::platform
