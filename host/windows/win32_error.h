// The system's text for a Win32 error code, on one line.
#ifndef ZEL_HOST_WINDOWS_WIN32_ERROR_H_
#define ZEL_HOST_WINDOWS_WIN32_ERROR_H_

#include <windows.h>

#include <string>

namespace zel::host {

// Copies the system's message into a string, frees the buffer the system allocated for it, and
// trims line ends, blanks and periods from the end, so the result is never empty.
inline std::string Win32ErrorText(DWORD error) {
  char* text = nullptr;
  DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  if (length > 0 && text != nullptr) result.assign(text, length);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
  }
  // An unknown code, or a text trimmed to nothing, still yields its number, as in "error 5".
  if (result.empty()) result = "error " + std::to_string(error);
  return result;
}

}  // namespace zel::host

#endif  // ZEL_HOST_WINDOWS_WIN32_ERROR_H_
