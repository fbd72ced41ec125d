// Encoded words are decoded leniently: the text goes through the lenient
// base64 and quoted-printable decoders, whose errors are not looked at. A
// word that is malformed, or whose text yields no byte, is left as it is.
#include "decoding/encoded_word.h"

#include <algorithm>
#include <cstring>

#include "decoding/base64.h"
#include "decoding/quoted_printable.h"

namespace zel {

std::optional<std::string> DecodeWordText(std::string& text, int kind) {
  std::string result(text.size() + 1, '\0');
  size_t written = 0;
  int errors = 0;
  if (kind == EncodedWordBase64) {
    Base64State state;
    InitBase64State(&state);
    written = DecodeBase64(text.data(), text.size(), &result[0], &state, &errors);
    if (written == 0) return std::nullopt;
    written += DecodeBase64(nullptr, 0, &result[written], &state, &errors);
  } else if (kind == EncodedWordQuotedPrintable) {
    QuotedPrintableState state;
    for (char& c : text) {
      if (c == '_') c = ' ';  // RFC 2047 section 4.2 (2)
    }
    InitQuotedPrintableState(&state);
    written = DecodeQuotedPrintable(text.data(), static_cast<long>(text.size()), &result[0],
                                    &state, &errors);
    if (written == 0) return std::nullopt;
    written += DecodeQuotedPrintable(nullptr, 0, &result[written], &state, &errors);
  } else {
    return std::nullopt;
  }
  // The decoders' counts say where the text ends, whatever the buffer holds
  // after it; the text also ends at the first NUL decoded.
  result.resize(std::min(written, result.size()));
  result.resize(std::strlen(result.c_str()));
  return result;
}

namespace {

// The encoded word that starts `name` exactly; `end` receives the position
// after its closing "?=".
std::optional<EncodedWord> ParseWord(const char* name, const char** end) {
  if (name == nullptr || name[0] != '=' || name[1] != '?') return std::nullopt;
  const char* charset = name + 2;
  const char* charsetEnd = std::strchr(charset, '?');
  if (charsetEnd == nullptr) return std::nullopt;

  int kind;
  switch (charsetEnd[1]) {
    case 'B':
    case 'b': kind = EncodedWordBase64; break;
    case 'Q':
    case 'q': kind = EncodedWordQuotedPrintable; break;
    default: return std::nullopt;  // the end of the name included
  }
  if (charsetEnd[2] != '?') return std::nullopt;

  // The text ends at the first "?" directly followed by "="; any other "?"
  // belongs to it.
  const char* text = charsetEnd + 3;
  const char* textEnd = text;
  for (;;) {
    textEnd = std::strchr(textEnd, '?');
    if (textEnd == nullptr) return std::nullopt;
    if (textEnd[1] == '=') break;
    ++textEnd;
  }

  std::string encoded(text, textEnd);
  std::optional<std::string> decoded = DecodeWordText(encoded, kind);
  if (!decoded) return std::nullopt;
  *end = textEnd + 2;
  return EncodedWord{std::string(charset, charsetEnd), std::move(*decoded), kind};
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<EncodedWord> ParseEncodedWord(const char* name) {
  const char* end = nullptr;
  return ParseWord(name, &end);
}

std::string DecodeEncodedWords(const char* name) {
  std::string out;
  if (name == nullptr) return out;
  const char* p = name;
  bool afterWord = false;
  while (*p != '\0') {
    const char* end = nullptr;
    if (std::optional<EncodedWord> word = ParseWord(p, &end)) {
      out += word->text;
      p = end;
      afterWord = true;
      continue;
    }
    if (afterWord && IsBlank(*p)) {
      // Blanks between two encoded words are dropped; before anything else they stay.
      const char* q = p;
      while (IsBlank(*q)) ++q;
      if (ParseWord(q, &end)) {
        p = q;
        continue;
      }
    }
    out += *p++;
    afterWord = false;
  }
  return out;
}

}  // namespace zel
