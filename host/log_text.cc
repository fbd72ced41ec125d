/*
 * Rewrites a string for a log line in one pass from left to right. At each position it copies a
 * well-formed UTF-8 sequence whole unless that spells a C1 control, and otherwise judges the
 * single byte, so a malformed sequence is stepped over one byte at a time.
 */
#include "host/log_text.h"

namespace zel::host {

namespace {

void AppendEscape(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  switch (b) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
  }
}

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  // Past the end this gives -1, which is below every `low`, so a sequence cut off by the end of
  // the text gives 0.
  auto at = [&](std::size_t k) -> int {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : -1;
  };
  const int b = at(i);
  int n = 0, low = 0x80, high = 0xbf;
  if (b >= 0xc2 && b <= 0xdf) {
    n = 1;
  } else if (b >= 0xe0 && b <= 0xef) {
    n = 2;
    // The narrowed second-byte ranges shut out overlong forms (0xe0, 0xf0), surrogates (0xed) and
    // values above U+10FFFF (0xf4).
    if (b == 0xe0) low = 0xa0;
    if (b == 0xed) high = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    n = 3;
    if (b == 0xf0) low = 0x90;
    if (b == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  for (int k = 1; k <= n; ++k) {
    const int c = at(i + k);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return 0;
  }
  return static_cast<std::size_t>(n) + 1;
}

}  // namespace

std::string EscapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::string::size_type i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b >= 0x80 ? Utf8Length(text, i) : 0;
    // U+0080 to U+009F are the C1 controls spelt in UTF-8.
    const bool c1 = length == 2 && b == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    if (length > 0 && !c1) {
      // Copied whole because a continuation byte alone can look like a C1 control: in e2 82 ac the
      // 82 would otherwise be escaped.
      out.append(text, i, length);
      i += length;
    } else if (c1) {
      AppendEscape(out, b);
      AppendEscape(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else {
      if (b < 0x20 || b == 0x7f || (b >= 0x80 && b <= 0x9f)) {
        AppendEscape(out, b);
      } else {
        out += text[i];
      }
      ++i;
    }
  }
  return out;
}

}  // namespace zel::host
