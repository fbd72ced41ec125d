// Quoted-printable decoding as RFC 2045 section 6.7 describes it, with these
// leniencies:
//   1. Hex digits may be lower case ("=4a" is "J").
//   2. "=" followed by anything other than two hex digits or (blanks and) a
//      line end stands as written, with the bytes after it, as the RFC's
//      note 1 advises ("size=\"4\"" in HTML keeps its "="); each counts.
//   3. A soft line break may carry white space between "=" and the line end
//      (the transport padding of rule 3), and it may end in a bare LF or a
//      bare CR as well as in CR LF, since stored messages often have LF line
//      ends. At the end of the data "=" and blanks are such padding.
//   4. Everything else passes through unchanged: bare CR and LF, white space
//      before a hard line break, bytes from 0x80 up, over-long lines.
// Nothing in the output depends on the error counts.
#include "decoding/quoted_printable.h"

#include <array>
#include <cstring>

namespace zel {
namespace {

constexpr std::array<int8_t, 256> MakeHexTable() {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 55);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
  return t;
}

constexpr std::array<int8_t, 256> kHex = MakeHexTable();

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
constexpr uint64_t kEquals = kOnes * '=';

// Non-zero when one of the eight bytes of `word` is "=".
inline uint64_t HasEquals(uint64_t word) {
  const uint64_t x = word ^ kEquals;
  return (x - kOnes) & ~x & kHighs;
}

// How many bytes of a word come before its first "=", given HasEquals of
// it; the lowest flag is exact, since a borrow only runs toward higher
// bytes. Where byte order is unknown, 0: the byte loop finds the "=".
inline size_t PlainBytesBefore(uint64_t equals) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<size_t>(__builtin_ctzll(equals)) / 8;
#else
  (void)equals;
  return 0;
#endif
}

}  // namespace

void InitQuotedPrintableState(QuotedPrintableState* s) {
  s->mode = QuotedPrintablePlain;
  s->previous = 0;
  s->heldCount = 0;
}

namespace {

// An "=" that starts no escape and no soft line break stands as written:
// the "=" and whatever was held after it (a hex digit, or blanks).
void WriteHeld(unsigned char* dst, size_t& written, const QuotedPrintableState* s, int32_t mode) {
  dst[written++] = '=';
  if (mode == QuotedPrintableHexDigit) {
    dst[written++] = s->previous;
  } else if (mode == QuotedPrintableSoftBreak) {
    for (int k = 0; k < s->heldCount; ++k) dst[written++] = s->held[k];
  }
}

}  // namespace

size_t DecodeQuotedPrintable(const char* in, long length, char* out, QuotedPrintableState* s,
                             int* errors) {
  int callErrors = 0;
  size_t written = 0;
  unsigned char* dst = reinterpret_cast<unsigned char*>(out);

  if (in == nullptr || length < 1) {
    // The end of the data: an "=" or "=" and one digit stands as written;
    // "=" and blanks are a soft line break's transport padding.
    if (s->mode == QuotedPrintableEscape || s->mode == QuotedPrintableHexDigit) {
      callErrors = 1;
      WriteHeld(dst, written, s, s->mode);
    }
    s->mode = QuotedPrintablePlain;
    s->heldCount = 0;
  } else {
    const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
    const size_t n = static_cast<size_t>(length);
    int32_t mode = s->mode;
    size_t i = 0;

    while (i < n) {
      if (mode == QuotedPrintablePlain) {
        // Copy eight bytes at a time up to the next "="; nothing is stored
        // past the count returned, where a caller could take it for output.
        while (n - i >= 8) {
          uint64_t word;
          std::memcpy(&word, src + i, 8);
          if (const uint64_t equals = HasEquals(word)) {
            const size_t plain = PlainBytesBefore(equals);
            std::memcpy(dst + written, &word, plain);
            i += plain;
            written += plain;
            break;
          }
          std::memcpy(dst + written, &word, 8);
          i += 8;
          written += 8;
        }
        while (i < n && src[i] != '=') dst[written++] = src[i++];
        if (i == n) break;
        // src[i] is "=": the usual escapes and soft line breaks at once.
        if (n - i >= 3) {
          const int high = kHex[src[i + 1]];
          const int low = kHex[src[i + 2]];
          if ((high | low) >= 0) {
            dst[written++] = static_cast<unsigned char>(high * 16 + low);
            i += 3;
            // Text dense with escapes (8-bit text, binary written as
            // quoted-printable) has them back to back: take the run here.
            while (n - i >= 3 && src[i] == '=') {
              const int h = kHex[src[i + 1]];
              const int l = kHex[src[i + 2]];
              if ((h | l) < 0) break;
              dst[written++] = static_cast<unsigned char>(h * 16 + l);
              i += 3;
            }
            continue;
          }
          if (src[i + 1] == '\r' && src[i + 2] == '\n') {
            i += 3;
            continue;
          }
        }
        if (n - i >= 2 && src[i + 1] == '\n') {
          i += 2;
          continue;
        }
        mode = QuotedPrintableEscape;
        ++i;
        continue;
      }

      const unsigned char b = src[i];
      bool consumed = true;
      switch (mode) {
        case QuotedPrintableEscape:
          if (kHex[b] >= 0) {
            mode = QuotedPrintableHexDigit;
          } else if (b == '\n') {
            mode = QuotedPrintablePlain;  // "=" LF: soft line break
          } else if (b == ' ' || b == '\t' || b == '\r') {
            mode = QuotedPrintableSoftBreak;
            s->held[0] = b;
            s->heldCount = 1;
          } else {
            ++callErrors;  // "=" stands as written; b is read as plain text
            WriteHeld(dst, written, s, mode);
            mode = QuotedPrintablePlain;
            consumed = false;
          }
          break;
        case QuotedPrintableHexDigit: {
          const unsigned char first = i > 0 ? src[i - 1] : s->previous;
          if (kHex[b] >= 0) {
            dst[written++] = static_cast<unsigned char>(kHex[first] * 16 + kHex[b]);
          } else {
            ++callErrors;  // "=" and the digit stand as written; b is read as plain text
            s->previous = first;
            WriteHeld(dst, written, s, mode);
            consumed = false;
          }
          mode = QuotedPrintablePlain;
          break;
        }
        default: {  // QuotedPrintableSoftBreak
          const bool afterCr = s->held[s->heldCount - 1] == '\r';
          if (b == '\n') {
            mode = QuotedPrintablePlain;  // the soft line break ends here
            s->heldCount = 0;
          } else if ((b == '\r' || (!afterCr && (b == ' ' || b == '\t'))) &&
                     s->heldCount < kQuotedPrintableMaxPadding) {
            s->held[s->heldCount++] = b;
          } else if (afterCr) {
            // A bare CR ended the line: b begins the next one.
            mode = QuotedPrintablePlain;
            s->heldCount = 0;
            consumed = false;
          } else {
            ++callErrors;  // not a line end after the blanks: all of it stands
            WriteHeld(dst, written, s, mode);
            mode = QuotedPrintablePlain;
            s->heldCount = 0;
            consumed = false;
          }
          break;
        }
      }
      if (consumed) ++i;
    }

    s->mode = mode;
    s->previous = src[n - 1];
  }

  if (errors != nullptr) *errors += callErrors;
  return written;
}

}  // namespace zel
