// Helpers of the Windows suites: where the module and the test data are, a
// scratch folder per test, files as bytes, the module loaded as a host would.
#ifndef ZEL_TESTS_WINDOWS_WIN_TEST_UTIL_H_
#define ZEL_TESTS_WINDOWS_WIN_TEST_UTIL_H_

#include <windows.h>

#include <string>

namespace zel::test {

// The folder of the running test program (the module sits beside it), with
// a trailing backslash.
std::string ProgramFolder();
std::string ModulePath();  // ProgramFolder() + "zelmail.dll"

// A message of tests/data/messages, as a Windows path.
std::string MessagePath(const char* name);

// A fresh, empty folder beneath the system's temporary folder, removed with
// its files by the destructor.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }  // trailing backslash
  std::string File(const char* name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// A BSTR from ASCII or UTF-16 text, freed by the destructor.
class Bstr {
 public:
  explicit Bstr(const std::string& text);
  explicit Bstr(const wchar_t* text) : value_(::SysAllocString(text)) {}
  ~Bstr() { ::SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_;
};

std::string Narrow(const wchar_t* text);  // UTF-16 to ASCII-safe ANSI

// Runs a program with the given command line and returns its exit code, or
// -1 when it cannot start.
int RunProgram(const std::string& commandLine);

}  // namespace zel::test

#endif  // ZEL_TESTS_WINDOWS_WIN_TEST_UTIL_H_
