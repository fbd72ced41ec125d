// RFC 2047 encoded words ("=?charset?B?text?=" or "=?charset?Q?text?=") in
// attachment names. The charset is kept but not applied: the decoded bytes
// are used as they stand.
#ifndef ZEL_DECODING_ENCODED_WORD_H_
#define ZEL_DECODING_ENCODED_WORD_H_

#include <optional>
#include <string>

namespace zel {

enum : int { EncodedWordBase64 = 1, EncodedWordQuotedPrintable = 2 };

struct EncodedWord {
  std::string charset;  // as written between "=?" and the next "?" (may be empty)
  std::string text;     // the decoded text, up to its first NUL byte
  int kind;             // EncodedWordBase64 or EncodedWordQuotedPrintable
};

// Decodes the first encoded word, which must start `name` exactly; whatever
// follows its closing "?=" is ignored. None when `name` is null, not a
// well-formed encoded word, or when its text decodes to no bytes at all.
std::optional<EncodedWord> ParseEncodedWord(const char* name);

// `name` with every encoded word in it decoded, and the blanks between two
// adjacent encoded words dropped (RFC 2047 section 6.2); every other byte is
// kept as it stands. Each word's text ends at its first NUL byte decoded.
std::string DecodeEncodedWords(const char* name);

// Decodes the text of an encoded word of the given kind; for
// EncodedWordQuotedPrintable it first turns every "_" of `text` into a blank,
// in place. None for another kind or when no byte comes out. The result ends
// at the first NUL byte decoded, since it is used as a NUL-terminated string.
std::optional<std::string> DecodeWordText(std::string& text, int kind);

}  // namespace zel

#endif  // ZEL_DECODING_ENCODED_WORD_H_
