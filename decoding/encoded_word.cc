// Encoded words are decoded leniently: the text goes through the lenient
// base64 and quoted-printable decoders, whose errors are not looked at, and
// only the first encoded word of a name is decoded. A name that is not an
// encoded word, or whose text yields no byte, is left to be used as it is.
#include "decoding/encoded_word.h"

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
    DecodeBase64(nullptr, 0, &result[written], &state, &errors);
  } else if (kind == EncodedWordQuotedPrintable) {
    QuotedPrintableState state;
    for (char& c : text) {
      if (c == '_') c = ' ';  // RFC 2047 section 4.2 (2)
    }
    InitQuotedPrintableState(&state);
    written = DecodeQuotedPrintable(text.data(), static_cast<long>(text.size()), &result[0],
                                    &state, &errors);
    if (written == 0) return std::nullopt;
    DecodeQuotedPrintable(nullptr, 0, &result[written], &state, &errors);
  } else {
    return std::nullopt;
  }
  result.resize(std::strlen(result.c_str()));  // ends at the first NUL decoded
  return result;
}

std::optional<EncodedWord> ParseEncodedWord(const char* name) {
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
  return EncodedWord{std::string(charset, charsetEnd), std::move(*decoded), kind};
}

}  // namespace zel
