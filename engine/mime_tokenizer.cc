#include "engine/mime_tokenizer.h"

#include <cstring>

namespace zel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsQuoteEscape(char c) { return c == '\\' || c == '"'; }


// A comment starts at `position` ("("); returns the position just after the
// ")" that closes it, or the end of the text.
const char* SkipComment(const char* position) {
  const char* p = position + 1;
  int depth = 1;
  while (*p != '\0' && depth > 0) {
    const char c = *p++;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == '\\') {
      if (*p != '\0') ++p;
    } else if (c == '"') {
      // A quote closes the string unless a backslash stands right before it;
      // parentheses inside do not count.
      while (*p != '\0' && !(*p == '"' && p[-1] != '\\')) ++p;
      if (*p != '\0') ++p;
    }
  }
  return p;
}

// Whether a text must be written in quotes to be read back as it is: any
// special byte, or a leading or trailing TAB, which the parser would skip as
// a blank.
bool NeedsQuotes(const char* text) {
  if (*text == '\t') return true;
  for (; *text != '\0'; ++text) {
    if (IsTokenSpecial(*text)) return true;
    // An unquoted value loses a trailing TAB on the next read.
    if (*text == '\t' && text[1] == '\0') return true;
  }
  return false;
}

}  // namespace

namespace {

struct SpecialTable {
  bool special[256] = {};
  constexpr SpecialTable() {
    for (unsigned char c : "()<>@,;:\\\"/[]?= ") special[c] = true;
    special[0] = false;
  }
};

// A table, not a switch: every byte of every parameter goes through it.
constexpr SpecialTable kSpecials;

}  // namespace

bool IsTokenSpecial(char c) { return kSpecials.special[static_cast<unsigned char>(c)]; }

const char* SkipBlanksAndComments(const char* position) {
  const char* p = position;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == '(') p = SkipComment(p);
    if (!IsBlank(*p)) return p;
  }
}

const char* ScanToken(const char* start) {
  const char* p = start;
  const bool quoted = *p == '"';
  if (quoted) ++p;
  for (; *p != '\0'; ++p) {
    if (!IsTokenSpecial(*p)) continue;
    if (!quoted) return p;
    if (*p == '"') return p + 1;
    if (*p == '\\' && p[1] != '\0') ++p;
  }
  return p;
}

const char* ScanEncodedWord(const char* position) {
  const char* p = position;
  for (; *p != '\0'; ++p) {
    if (*p == ';') return p + 1;
    if (*p == '?' && p[1] == '=') return p + 2;
  }
  return p;
}

void CopyUnquoted(std::string& destination, const char* source, size_t length) {
  const char* p = source;
  const char* end = source + length;
  // The run without quotes, escapes or NUL goes in one copy.
  while (p < end && *p != '\0' && *p != '"' && *p != '\\') ++p;
  destination.assign(source, p);
  while (p < end && *p != '\0') {
    const char c = *p++;
    if (c == '"') continue;
    if (c == '\\') {
      // The escaped byte is taken whatever it is, but never past the token or the text.
      if (p == end || *p == '\0') break;
      destination.push_back(*p++);
      continue;
    }
    destination.push_back(c);
  }
}

bool ReadToken(const char*& position, std::string& token) {
  const char* start = SkipBlanksAndComments(position);
  const char* end = (start[0] == '=' && start[1] == '?') ? ScanEncodedWord(start + 2) : ScanToken(start);
  if (end <= start) return false;
  CopyUnquoted(token, start, static_cast<size_t>(end - start));
  position = SkipBlanksAndComments(end);
  return true;
}

size_t QuotedLength(const char* text) {
  // Quotes and backslashes are specials: a text without specials stands as it is.
  if (!NeedsQuotes(text)) return std::strlen(text);
  size_t length = 0;
  for (const char* p = text; *p != '\0'; ++p) length += IsQuoteEscape(*p) ? 2 : 1;
  if (length != 0 && NeedsQuotes(text)) length += 2;
  return length;
}

void AppendQuoted(std::string& destination, const char* text) {
  const bool quoted = NeedsQuotes(text);
  if (!quoted) {
    destination.append(text);
    return;
  }
  destination.push_back('"');
  for (const char* p = text; *p != '\0'; ++p) {
    if (IsQuoteEscape(*p)) destination.push_back('\\');
    destination.push_back(*p);
  }
  destination.push_back('"');
}

}  // namespace zel
