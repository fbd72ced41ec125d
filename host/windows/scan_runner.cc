#include "host/scan_runner.h"

#include <windows.h>

#include "host/windows/win32_error.h"

namespace zel::host {

namespace {

// Quotes one argument so that the C runtime's command-line parser gives it
// back unchanged: backslashes are literal except before a quote.
void AppendQuoted(std::string& line, const std::string& word) {
  if (!line.empty()) line += ' ';
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) {
    line += word;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = 2 * backslashes + 1;
    line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, '\\');
  line += '"';
}

}  // namespace

int RunningScanProcessGroup() { return 0; }

ScanResult RunScanCommand(const std::vector<std::string>& command, const std::string& path,
                          int timeoutSeconds, const std::string&) {
  // No type by content on this system: ZEL_ITEM_TYPE is never set.
  ScanResult result;
  if (command.empty()) {
    result.reason = "no scan command";
    return result;
  }
  std::string line;
  for (const std::string& word : command) AppendQuoted(line, word);
  AppendQuoted(line, path);

  // The scanner reads nothing, and what it prints goes to our standard error,
  // never into a message written to standard output.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE errorOut = ::GetStdHandle(STD_ERROR_HANDLE);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = errorOut;
  startup.hStdError = errorOut;
  PROCESS_INFORMATION process = {};
  // Started suspended and put in a job of its own, so that a timeout ends
  // whatever the command started too.
  BOOL started = ::CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                  nullptr, nullptr, &startup, &process);
  DWORD startError = ::GetLastError();
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  if (!started) {
    result.reason = "cannot start " + command[0] + ": " + Win32ErrorText(startError);
    return result;
  }
  HANDLE job = ::CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr && !::AssignProcessToJobObject(job, process.hProcess)) {
    ::CloseHandle(job);
    job = nullptr;
  }
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);
  DWORD code = 0;
  DWORD waited = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000);
  if (waited == WAIT_TIMEOUT) {
    if (job == nullptr || !::TerminateJobObject(job, 1)) ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    result.verdict = ScanVerdict::kTimedOut;
    result.reason = command[0] + " timed out after " + std::to_string(timeoutSeconds) + " s";
  } else if (waited != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.hProcess, &code)) {
    result.reason = "cannot wait for " + command[0] + ": " + Win32ErrorText(::GetLastError());
  } else if (code == 0) {
    result.verdict = ScanVerdict::kKeep;
  } else if (code == 1) {
    result.verdict = ScanVerdict::kDrop;
  } else if (code >= 0xC0000000u) {
    char hex[16];
    wsprintfA(hex, "0x%08lX", static_cast<unsigned long>(code));
    result.reason = command[0] + " ended with exception " + hex;
  } else {
    result.reason = command[0] + " exited with status " + std::to_string(code);
  }
  if (job != nullptr) ::CloseHandle(job);
  ::CloseHandle(process.hProcess);
  return result;
}

}  // namespace zel::host
