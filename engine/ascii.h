// Case folding for protocol text: header field names, parameter names,
// tokens, wildcards. Only A to Z fold; every other byte, 0x80 and above
// included, stands for itself, whatever the locale.
#ifndef ZEL_ENGINE_ASCII_H_
#define ZEL_ENGINE_ASCII_H_

namespace zel {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal but for the case of ASCII letters; false when either is null.
inline bool EqualsIgnoreCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  return *a == *b;
}

// `text` begins with `prefix` but for the case of ASCII letters.
inline bool HasPrefixIgnoreCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (AsciiLower(*text) != AsciiLower(*prefix)) return false;  // also at the text's NUL
  }
  return true;
}

}  // namespace zel

#endif  // ZEL_ENGINE_ASCII_H_
