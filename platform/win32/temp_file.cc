#include "platform/temp_file.h"

#include <windows.h>

#include <cstdio>

#include "platform/cleanup_registry.h"
#include "platform/fault_injection.h"
#include "platform/random.h"

namespace zel::platform {

std::string TempDirectory() {
  char dir[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof dir, dir);
  if (n == 0 || n >= sizeof dir) return ".\\";
  std::string result(dir, n);
  if (result.back() != '\\' && result.back() != '/') result += '\\';
  return result;
}

bool TempFile::Create(const char* prefix, const std::string& folder) {
  (void)Remove();  // the earlier file's fate is not this Create's
  error_.clear();
  if (ShouldFail(FaultSite::kTempFile)) {
    ::SetLastError(ERROR_WRITE_FAULT);
    error_ = LastErrorText();
    return false;
  }
  const std::string dir = folder.empty() ? TempDirectory() : folder;
  DWORD lastError = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && lastError == ERROR_FILE_EXISTS; ++attempt) {
    unsigned char random[6];
    if (!FillRandomBytes(random, sizeof random)) {
      error_ = "no random name";
      return false;
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, "%lu-%02x%02x%02x%02x%02x%02x.tmp", ::GetCurrentProcessId(),
                  random[0], random[1], random[2], random[3], random[4], random[5]);
    std::string path = dir + prefix + tail;
    // CREATE_NEW: an existing file, link or junction under that name makes the
    // call fail instead of being opened. Others may read it by name (the
    // scanner, the host) but never delete or rename it while it is open.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      lastError = ::GetLastError();
      continue;
    }
    file_.Reset(reinterpret_cast<FileHandle>(h));
    path_ = std::move(path);
    slot_ = RegisterCleanupPath(path_.c_str());
    return true;
  }
  ::SetLastError(lastError);
  error_ = LastErrorText();
  return false;
}

FileHandle CreateSpillFile() {
  if (ShouldFail(FaultSite::kSpillFile)) return kInvalidFile;
  std::string dir = TempDirectory();
  char path[MAX_PATH];
  if (::GetTempFileNameA(dir.c_str(), "zsp", 0, path) == 0) return kInvalidFile;
  // Deleted by the system when the last handle closes, whatever happens to the process.
  HANDLE h = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ::DeleteFileA(path);
    return kInvalidFile;
  }
  return reinterpret_cast<FileHandle>(h);
}

}  // namespace zel::platform
