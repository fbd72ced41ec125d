// Uuencode decoding, with these leniencies:
//   1. "begin" is found anywhere in the input, not only at the start of a
//      line, as long as a letter or digit does not follow it directly; the
//      mode is skipped only while it is octal digits, and may be missing.
//      The name is the rest of the begin line after blanks; it may be empty.
//   2. A data line is checked before it is decoded: one whose length
//      character gives 0 or more than 60, that holds a byte outside "!" to
//      "`", or that has too few characters for its length is ignored whole.
//   3. Characters after the ones a line's length calls for are ignored.
//   4. CR LF, LF and CR line ends are all accepted, and blank lines ignored.
//   5. Any line starting with "end" ends the block ("ending" included); no
//      "end" line is needed at all.
// Only the grave accent stands for the value 0: a blank makes its line bad.
#include "decoding/uudecode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decoding/name_limit.h"

namespace zel {
namespace {

inline bool IsLetterOrDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

// The first "begin" from which at least seven bytes remain, or null.
const unsigned char* FindBegin(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 7) {
    const void* b = std::memchr(p, 'b', static_cast<size_t>(end - p) - 6);
    if (b == nullptr) return nullptr;
    p = static_cast<const unsigned char*>(b);
    if (std::memcmp(p, "begin", 5) == 0) return p;
    ++p;
  }
  return nullptr;
}

// The `n` bytes of a checked data line from its characters after the length.
inline void DecodeLine(const unsigned char* c, int n, unsigned char* out) {
  auto value = [](unsigned char ch) { return static_cast<uint32_t>(ch - 32) & 0x3F; };
  int k = 0;
  for (; k + 3 <= n; k += 3, c += 4) {
    const uint32_t v = value(c[0]) << 18 | value(c[1]) << 12 | value(c[2]) << 6 | value(c[3]);
    out[k] = static_cast<unsigned char>(v >> 16);
    out[k + 1] = static_cast<unsigned char>(v >> 8);
    out[k + 2] = static_cast<unsigned char>(v);
  }
  if (k < n) {
    const uint32_t v = value(c[0]) << 18 | value(c[1]) << 12 | (n - k > 1 ? value(c[2]) << 6 : 0);
    out[k] = static_cast<unsigned char>(v >> 16);
    if (n - k > 1) out[k + 1] = static_cast<unsigned char>(v >> 8);
  }
}

}  // namespace

void InitUudecodeState(UudecodeState* s) {
  s->stage = UuSeekBegin;
  s->position = 0;
  s->carry = 0;
  s->atLineStart = false;
  s->skipLine = false;
  s->hasName = false;
  s->name.clear();
  s->maxNameBytes = SIZE_MAX;
  s->nameShortened = false;
}

int DecodeUuencode(const char* in, size_t length, char* out, int capacity, UudecodeState* s) {
  if (in == nullptr || length == 0 || s->stage == UuDone) return 0;

  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* const end = p + length;
  unsigned char* dst = reinterpret_cast<unsigned char*>(out);

  int32_t stage = s->stage;
  int32_t position = s->position;
  uint32_t carry = s->carry;
  bool atLineStart = s->atLineStart;
  int written = 0;

  auto save = [&]() {
    s->stage = stage;
    s->position = position;
    s->carry = static_cast<uint8_t>(carry);
    s->atLineStart = atLineStart;
  };

  if (stage == UuSeekBegin) {
    const unsigned char* b = FindBegin(p, end);
    if (b == nullptr) return 0;
    p = b + 5;
    if (IsLetterOrDigit(*p)) return -1;  // a word such as "beginning"
    // The mode and the name stand on the begin line itself: a line end
    // ends the name, even an empty one.
    while (p < end && !IsLetterOrDigit(*p) && !IsLineEnd(*p)) ++p;
    while (p < end && *p >= '0' && *p <= '7') ++p;  // the file mode, not kept
    stage = UuReadName;
  }

  if (stage == UuReadName) {
    s->hasName = true;
    if (s->name.empty()) {
      while (p < end && (*p == ' ' || *p == '\t')) ++p;
    }
    const unsigned char* nameEnd = p;
    while (nameEnd < end && !IsLineEnd(*nameEnd)) ++nameEnd;
    // Never more than the limit and one chunk held: the end of the name,
    // where its extension is, stays.
    s->name.append(reinterpret_cast<const char*>(p), static_cast<size_t>(nameEnd - p));
    if (ShortenName(s->name, s->maxNameBytes)) s->nameShortened = true;
    p = nameEnd;
    if (p == end) {
      save();
      return 0;
    }
    while (p < end && IsLineEnd(*p)) ++p;
    atLineStart = true;
    stage = UuDecodeLines;
  }

  // The bytes still owed by the current line; per call only, since a line
  // that passed its check has all the characters it needs inside the chunk.
  // A line continued from the previous chunk thus starts at 0, and its first
  // character completes it: the rest of it is ignored.
  int remaining = 0;
  while (p < end) {
    if (written >= capacity) return -1;  // the state keeps what it held before the call
    const unsigned char c = *p;
    if (IsLineEnd(c)) {
      while (p < end && IsLineEnd(*p)) ++p;
      s->skipLine = false;
      atLineStart = true;
      continue;
    }
    if (s->skipLine) {
      while (p < end && !IsLineEnd(*p)) ++p;
      continue;
    }
    if (atLineStart) {
      atLineStart = false;
      if (c == 'e' && end - p > 3 && p[1] == 'n' && p[2] == 'd') {
        stage = UuDone;
        save();
        return written;
      }
      const unsigned char* q = p;
      bool bad = false;
      while (q < end && !IsLineEnd(*q)) {
        bad |= *q < 0x21 || *q > 0x60;
        ++q;
      }
      if (bad) {
        s->skipLine = true;
      } else {
        const int n = c == '`' ? 0 : c - 32;
        const long dataChars = static_cast<long>(q - p) - 1;
        if (n < 1 || n > 60 || dataChars * 3 / 4 < n) {
          s->skipLine = true;
        } else if (q < end && position == 0 && written + n < capacity) {
          // The whole line is here and checked: four characters give three
          // bytes, as the byte steps below would, and the rest of the line
          // is ignored as they would ignore it.
          DecodeLine(p + 1, n, dst + written);
          written += n;
          p = q;
          continue;
        }
        remaining = n;
      }
      ++p;
      continue;
    }

    const uint32_t g = c == '`' ? 0u : static_cast<uint32_t>(c - 32) & 0xFF;
    const int32_t at = position;
    switch (at) {
      case 0:
        carry = (g << 2) & 0xFF;
        position = 1;
        break;
      case 1:
        dst[written++] = static_cast<unsigned char>(carry | ((g >> 4) & 0x0F));
        carry = (g << 4) & 0xFF;
        position = 2;
        break;
      case 2:
        dst[written++] = static_cast<unsigned char>(carry | ((g >> 2) & 0x3F));
        carry = (g << 6) & 0xFF;
        position = 3;
        break;
      default:
        dst[written++] = static_cast<unsigned char>(carry | g);
        position = 0;
        break;
    }
    if (at != 3) {
      if (remaining == 0) {  // the line has all its bytes
        position = 0;
        s->skipLine = true;
      }
      --remaining;
    }
    ++p;
  }

  save();
  return written;
}

}  // namespace zel
