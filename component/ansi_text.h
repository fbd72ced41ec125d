// Call-lifetime conversions between UTF-16 and the system's ANSI code page,
// with no conversion flags: characters the code page lacks become its
// default character. Short texts stay on the stack; only long ones (a whole
// header section, say) take heap memory, which throws std::bad_alloc when
// there is none, like every other allocation under the engine.
#ifndef ZEL_COMPONENT_ANSI_TEXT_H_
#define ZEL_COMPONENT_ANSI_TEXT_H_

#include <windows.h>

#include <memory>
#include <string>

namespace zel {

// UTF-16 to ANSI. A null text stays null.
class AnsiText {
 public:
  explicit AnsiText(const wchar_t* text);
  AnsiText(const AnsiText&) = delete;
  AnsiText& operator=(const AnsiText&) = delete;
  const char* Get() const { return text_; }

 private:
  char small_[520];
  std::unique_ptr<char[]> large_;
  const char* text_ = nullptr;
};

// ANSI to UTF-16. A null text stays null.
class WideText {
 public:
  explicit WideText(const char* text);
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  const wchar_t* Get() const { return text_; }

 private:
  wchar_t small_[260];
  std::unique_ptr<wchar_t[]> large_;
  const wchar_t* text_ = nullptr;
};

// A new BSTR holding `text` up to its first NUL, converted from ANSI; null
// when it cannot be allocated.
BSTR AnsiToBstr(const char* text);

}  // namespace zel

#endif  // ZEL_COMPONENT_ANSI_TEXT_H_
