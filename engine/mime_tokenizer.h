// The small tokenizer for MIME header values (atoms, quoted strings with
// backslash escapes, parenthesised comments, "=?" encoded words) that the
// Content-Type parser and formatter and the Content-Transfer-Encoding parser
// share. Positions point into NUL-terminated text that the caller owns; no
// operation reads past the text's first NUL.
#ifndef ZEL_ENGINE_MIME_TOKENIZER_H_
#define ZEL_ENGINE_MIME_TOKENIZER_H_

#include <cstddef>
#include <string>

#include "engine/ascii.h"

namespace zel {

// Bytes that end an unquoted token and force quotes when written. TAB is
// deliberately not among them, so a TAB is part of a token.
inline constexpr char kTokenSpecials[] = "()<>@,;:\\\"/[]?= ";
// Bytes preceded by a backslash inside quotes.
inline constexpr char kQuoteEscapes[] = "\\\"";

bool IsTokenSpecial(char c);

// Skips spaces, TABs and comments. A comment is only skipped where a blank or
// the start position precedes it, so "(a)(b)" stops at "(b)".
const char* SkipBlanksAndComments(const char* position);

// The end of the token or quoted string at `start`; `start` itself when an
// unquoted token would be empty.
const char* ScanToken(const char* start);

// `position` stands just after a leading "=?". The end of the encoded word:
// just after the next "?=" or ";", or the end of the text.
const char* ScanEncodedWord(const char* position);

// Replaces `destination` with at most `length` bytes of `source` (fewer at a
// NUL), double quotes dropped and backslash escapes resolved wherever they
// stand.
void CopyUnquoted(std::string& destination, const char* source, size_t length);

// Reads the token after any blanks and comments into `token`, then moves
// `position` past the blanks and comments that follow it. False, with both
// left alone, when no token stands there. A token of quotes only is read as
// an empty string (true).
[[nodiscard]] bool ReadToken(const char*& position, std::string& token);

// The length AppendQuoted writes for `text`.
size_t QuotedLength(const char* text);

// Appends `text`, in double quotes with backslash escapes when it needs them.
// An empty text appends nothing.
void AppendQuoted(std::string& destination, const char* text);

}  // namespace zel

#endif  // ZEL_ENGINE_MIME_TOKENIZER_H_
