#include "component/ansi_text.h"

#include <cstring>
#include <cwchar>

namespace zel {

AnsiText::AnsiText(const wchar_t* text) {
  if (text == nullptr) return;
  // Two bytes per character hold any double-byte code page; asking first
  // covers code pages with longer sequences, where a short buffer would
  // leave an unterminated fragment.
  std::size_t size = 2 * std::wcslen(text) + 2;
  int needed = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed > 0 && static_cast<std::size_t>(needed) > size) size = static_cast<std::size_t>(needed);
  char* buffer = small_;
  if (size > sizeof small_) {
    large_.reset(new char[size]);
    buffer = large_.get();
  }
  buffer[0] = '\0';
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, static_cast<int>(size), nullptr, nullptr);
  text_ = buffer;
}

WideText::WideText(const char* text) {
  if (text == nullptr) return;
  // No code page yields more UTF-16 units than it has bytes.
  std::size_t size = std::strlen(text) + 1;
  wchar_t* buffer = small_;
  if (size > sizeof small_ / sizeof small_[0]) {
    large_.reset(new wchar_t[size]);
    buffer = large_.get();
  }
  buffer[0] = L'\0';
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, static_cast<int>(size));
  text_ = buffer;
}

BSTR AnsiToBstr(const char* text) {
  int units = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);  // with the NUL
  if (units <= 0) return ::SysAllocStringLen(L"", 0);
  BSTR result = ::SysAllocStringLen(nullptr, static_cast<UINT>(units - 1));
  if (result != nullptr) ::MultiByteToWideChar(CP_ACP, 0, text, -1, result, units);
  return result;
}

}  // namespace zel
