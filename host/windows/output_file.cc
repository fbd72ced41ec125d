#include "host/output_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "host/windows/win32_error.h"

namespace zel::host {

namespace {

std::string MakeScratchIn(const std::string& folder, std::string& error) {
  char path[MAX_PATH];
  // Unique number 0: the system picks a free name and creates the file.
  if (::GetTempFileNameA(folder.c_str(), "zel", 0, path) == 0) {
    error = Win32ErrorText(::GetLastError());
    return std::string();
  }
  return path;
}

// Standard output carries the message's bytes unchanged: no CR LF translation.
bool BinaryStandardOutput() { return _setmode(_fileno(stdout), _O_BINARY) != -1; }

}  // namespace

std::string CreateScratchBeside(const std::string& finalPath, std::string& error) {
  DWORD attributes = ::GetFileAttributesA(finalPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = Win32ErrorText(ERROR_DIRECTORY);
    return std::string();
  }
  std::string::size_type slash = finalPath.find_last_of("\\/");
  std::string folder = slash == std::string::npos ? std::string(".") : finalPath.substr(0, slash + 1);
  return MakeScratchIn(folder, error);
}

std::string CreateScratchInTempDirectory(std::string& error) {
  char folder[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder) {
    error = Win32ErrorText(::GetLastError());
    return std::string();
  }
  return MakeScratchIn(folder, error);
}

bool PublishScratch(const std::string& scratchPath, const std::string& finalPath,
                    std::string& error) {
  if (!::MoveFileExA(scratchPath.c_str(), finalPath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Win32ErrorText(::GetLastError());
    return false;
  }
  return true;
}

bool CopyToStandardOutput(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = Win32ErrorText(::GetLastError());
    return false;
  }
  BinaryStandardOutput();
  char buffer[64 * 1024];
  bool ok = true;
  std::size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    ok = std::fwrite(buffer, 1, n, stdout) == n;
  }
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  if (std::fflush(stdout) != 0) ok = false;
  if (!ok) error = "write error";
  return ok;
}

bool WriteStandardOutput(const std::string& bytes) {
  BinaryStandardOutput();
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

void DiscardScratch(const std::string& scratchPath) {
  if (!scratchPath.empty()) ::DeleteFileA(scratchPath.c_str());
}

}  // namespace zel::host
