// Base64 decoding as RFC 2045 section 6.8 describes it, with these leniencies:
//   1. Bytes outside the alphabet are dropped; all but TAB, LF, CR and space
//      are counted as errors (the RFC says only to ignore them).
//   2. Data after "=" is decoded as if the padding were not there, and the
//      group goes on where it was; each such "=" counts as an error.
//   3. Padding is never required: an incomplete last group and missing or
//      surplus "=" are counted at the end-of-data call, not refused.
//   4. A byte is written as soon as its eight bits are known, so a final
//      partial group yields the bytes it completes and nothing is held back.
// The error counts describe the input only; they never change the output.
#include "decoding/base64.h"

#include <array>
#include <cstring>

namespace zel {
namespace {

constexpr int16_t kIgnored = -1;  // TAB, LF, CR, space
constexpr int16_t kInvalid = -2;
constexpr int16_t kPad = -3;

constexpr std::array<int16_t, 256> MakeValueTable() {
  std::array<int16_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = kInvalid;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<int16_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<int16_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int16_t>(c - '0' + 52);
  t['+'] = 62;
  t['/'] = 63;
  t['='] = kPad;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = kIgnored;
  return t;
}

constexpr std::array<int16_t, 256> kValue = MakeValueTable();

// For the fast path: the value of a character at group position k, already
// shifted to its place in the 24 decoded bits, or kNotData for anything that
// is not a data character. One OR of four lookups decodes a whole group.
constexpr uint32_t kNotData = 0x80000000u;

constexpr std::array<uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = kValue[c] >= 0 ? static_cast<uint32_t>(kValue[c]) << shift : kNotData;
  }
  return t;
}

constexpr std::array<uint32_t, 256> kShift18 = MakeShiftedTable(18);
constexpr std::array<uint32_t, 256> kShift12 = MakeShiftedTable(12);
constexpr std::array<uint32_t, 256> kShift6 = MakeShiftedTable(6);
constexpr std::array<uint32_t, 256> kShift0 = MakeShiftedTable(0);

// Stores the eight bytes of `v`, most significant first.
inline void StoreBigEndian64(unsigned char* p, uint64_t v) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
#else
  for (int k = 0; k < 8; ++k) p[k] = static_cast<unsigned char>(v >> (56 - 8 * k));
#endif
}

inline int32_t Distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

}  // namespace

void InitBase64State(Base64State* s) {
  s->phase = 0;
  s->totalErrors = 0;
  s->pendingPads = 0;
  s->carry = 0;
}

size_t DecodeBase64(const char* in, size_t length, char* out, Base64State* s, int* errors) {
  int32_t callErrors = 0;
  size_t written = 0;

  if (in == nullptr) {
    const int32_t pads = s->pendingPads;
    switch (s->phase) {
      case 0: callErrors = pads; break;         // a complete group needs no padding
      case 1: callErrors = pads + 1; break;     // a lone character makes no byte
      case 2: callErrors = Distance(pads, 2); break;
      default: callErrors = Distance(pads, 1); break;
    }
  } else {
    const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
    unsigned char* dst = reinterpret_cast<unsigned char*>(out);
    int phase = s->phase;
    int32_t pads = s->pendingPads;
    uint32_t carry = s->carry;
    size_t i = 0;

    while (i < length) {
      // Whole groups, the common case: as long as four data characters in a
      // row start at a group boundary, they are exactly one slow-path group.
      if (phase == 0 && pads == 0) {
        // Sixteen characters make twelve bytes, stored as two eight-byte
        // words whose last two bytes the next store (or a later write)
        // replaces. Written bytes never run ahead of three quarters of the
        // characters read, so 24 characters left keep both stores inside
        // the caller's bound.
        while (length - i >= 24) {
          const unsigned char* g = src + i;
          const uint32_t a = kShift18[g[0]] | kShift12[g[1]] | kShift6[g[2]] | kShift0[g[3]];
          const uint32_t b = kShift18[g[4]] | kShift12[g[5]] | kShift6[g[6]] | kShift0[g[7]];
          const uint32_t c = kShift18[g[8]] | kShift12[g[9]] | kShift6[g[10]] | kShift0[g[11]];
          const uint32_t d = kShift18[g[12]] | kShift12[g[13]] | kShift6[g[14]] | kShift0[g[15]];
          if ((a | b | c | d) & kNotData) break;
          StoreBigEndian64(dst + written, (static_cast<uint64_t>(a) << 40) |
                                              (static_cast<uint64_t>(b) << 16));
          StoreBigEndian64(dst + written + 6, (static_cast<uint64_t>(c) << 40) |
                                                  (static_cast<uint64_t>(d) << 16));
          written += 12;
          i += 16;
        }
        while (length - i >= 8) {
          const uint32_t a = kShift18[src[i]] | kShift12[src[i + 1]] | kShift6[src[i + 2]] |
                             kShift0[src[i + 3]];
          const uint32_t b = kShift18[src[i + 4]] | kShift12[src[i + 5]] | kShift6[src[i + 6]] |
                             kShift0[src[i + 7]];
          if ((a | b) & kNotData) {
            if (a & kNotData) break;
            dst[written] = static_cast<unsigned char>(a >> 16);
            dst[written + 1] = static_cast<unsigned char>(a >> 8);
            dst[written + 2] = static_cast<unsigned char>(a);
            written += 3;
            i += 4;
            break;
          }
          if (length - i >= 16) {  // room for a whole word, as above
            StoreBigEndian64(dst + written, (static_cast<uint64_t>(a) << 40) |
                                                (static_cast<uint64_t>(b) << 16));
            written += 6;
            i += 8;
            continue;
          }
          dst[written] = static_cast<unsigned char>(a >> 16);
          dst[written + 1] = static_cast<unsigned char>(a >> 8);
          dst[written + 2] = static_cast<unsigned char>(a);
          dst[written + 3] = static_cast<unsigned char>(b >> 16);
          dst[written + 4] = static_cast<unsigned char>(b >> 8);
          dst[written + 5] = static_cast<unsigned char>(b);
          written += 6;
          i += 8;
        }
        if (length - i >= 4 && length - i < 8) {
          const uint32_t a = kShift18[src[i]] | kShift12[src[i + 1]] | kShift6[src[i + 2]] |
                             kShift0[src[i + 3]];
          if (!(a & kNotData)) {
            dst[written] = static_cast<unsigned char>(a >> 16);
            dst[written + 1] = static_cast<unsigned char>(a >> 8);
            dst[written + 2] = static_cast<unsigned char>(a);
            written += 3;
            i += 4;
            continue;
          }
        }
        // Line ends and blanks change nothing in any state: step over them
        // here rather than one slow-path round each.
        if (i < length && kValue[src[i]] == kIgnored) {
          do {
            ++i;
          } while (i < length && kValue[src[i]] == kIgnored);
          continue;
        }
        if (i >= length) break;
      }

      const int v = kValue[src[i++]];
      if (v >= 0) {
        if (pads > 0) {  // padding followed by more data
          callErrors += pads;
          pads = 0;
        }
        switch (phase) {
          case 0:
            carry = (static_cast<uint32_t>(v) << 2) & 0xFF;
            phase = 1;
            break;
          case 1:
            dst[written++] = static_cast<unsigned char>(carry | (v >> 4));
            carry = (static_cast<uint32_t>(v) << 4) & 0xFF;
            phase = 2;
            break;
          case 2:
            dst[written++] = static_cast<unsigned char>(carry | (v >> 2));
            carry = (static_cast<uint32_t>(v) << 6) & 0xFF;
            phase = 3;
            break;
          default:
            dst[written++] = static_cast<unsigned char>(carry | v);
            phase = 0;
            break;
        }
      } else if (v == kPad) {
        ++pads;
      } else if (v == kInvalid) {
        ++callErrors;
      }
    }

    s->phase = static_cast<int16_t>(phase);
    s->pendingPads = pads;
    s->carry = static_cast<uint8_t>(carry);
  }

  if (errors != nullptr) *errors = callErrors;
  s->totalErrors += callErrors;
  return written;
}

size_t EncodeBase64(const char* in, size_t length, char* out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char* o = out;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned bits = (static_cast<unsigned char>(in[i]) << 16) |
                          (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    *o++ = kAlphabet[bits >> 18];
    *o++ = kAlphabet[(bits >> 12) & 63];
    *o++ = kAlphabet[(bits >> 6) & 63];
    *o++ = kAlphabet[bits & 63];
  }
  if (i < length) {
    const bool two = i + 1 < length;
    const unsigned bits = (static_cast<unsigned char>(in[i]) << 16) |
                          (two ? static_cast<unsigned char>(in[i + 1]) << 8 : 0u);
    *o++ = kAlphabet[bits >> 18];
    *o++ = kAlphabet[(bits >> 12) & 63];
    *o++ = two ? kAlphabet[(bits >> 6) & 63] : '=';
    *o++ = '=';
  }
  return static_cast<size_t>(o - out);
}

}  // namespace zel
