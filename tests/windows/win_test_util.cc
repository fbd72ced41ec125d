/*
 * Finds the test program's folder and message files, manages temporary folders, moves whole files
 * as byte strings, converts between ANSI and UTF-16 text, and runs child programs to completion. A
 * ScratchFolder ties a directory to an object's lifetime, its destructor passing the path to the
 * recursive RemoveTree. Failing to create a folder or open a file for writing throws, while a file
 * that cannot be opened for reading yields an empty string.
 */
#include "tests/windows/win_test_util.h"

#include <cstdio>
#include <stdexcept>

namespace zel::test {

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  // The + 1 keeps the backslash: C:\t\a.exe gives C:\t\, so callers can append a file name
  // directly.
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string ModulePath() { return ProgramFolder() + "zelmail.dll"; }

std::string MessagePath(const char* name) {
  std::string path = std::string("Z:") + ZEL_SOURCE_DIR + "/tests/data/messages/" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

namespace {

// Wide calls: a test may leave names that the ANSI code page cannot spell.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // Following ".." would delete the parent's contents; continue still advances the search
      // through the loop condition.
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path + L"\\");
      } else {
        ::DeleteFileW(path.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder() {
  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
  static unsigned counter = 0;
  // The process ID separates concurrent programs, the counter separates folders within one. A name
  // that already exists is skipped, not reused, so the folder starts empty; any other error throws
  // instead of retrying forever.
  for (;;) {
    char name[64];
    std::snprintf(name, sizeof name, "zeltest-%lu-%u\\", ::GetCurrentProcessId(), ++counter);
    path_ = std::string(temp) + name;
    if (::CreateDirectoryA(path_.c_str(), nullptr)) break;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no scratch folder");
  }
}

ScratchFolder::~ScratchFolder() { RemoveTree(std::wstring(path_.begin(), path_.end())); }

std::string ReadFileBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::string();
  std::string bytes;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

Bstr::Bstr(const std::string& text) {
  // The -1 length makes the count include the terminator: "abc" gives 4 units.
  // SysAllocStringLen(3) adds room for a terminator itself, so the second call's 4 units fit.
  int units = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  value_ = ::SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
  ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, value_, units);
}

std::string Narrow(const wchar_t* text) {
  if (text == nullptr) return std::string();
  int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
  // Drops the terminator counted in size.
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

int RunProgram(const std::string& commandLine) {
  // CreateProcessA takes a writable command line, hence the copy.
  std::string line = commandLine;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return -1;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  // An exit code of 0xFFFFFFFF also becomes -1, the same as a failed start.
  return static_cast<int>(code);
}

}  // namespace zel::test
