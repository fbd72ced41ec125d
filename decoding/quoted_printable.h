// Streaming quoted-printable decoder for MIME bodies and encoded words.
//
// The caller owns a QuotedPrintableState, initialises it once per body, feeds
// the encoded bytes in chunks of any size (an escape or a soft line break may
// be split between chunks) and finishes with one end-of-data call. The
// decoder allocates nothing and never fails. "=" that begins neither an
// escape nor a soft line break stands as written.
#ifndef ZEL_DECODING_QUOTED_PRINTABLE_H_
#define ZEL_DECODING_QUOTED_PRINTABLE_H_

#include <cstddef>
#include <cstdint>

namespace zel {

// The most blanks (and CRs) after an "=" that are still taken for a soft
// line break's padding; past them, the "=" and the blanks stand as text.
constexpr int kQuotedPrintableMaxPadding = 14;
// What one call may write beyond one byte per byte read: the "=" and the
// bytes held after it from earlier calls.
constexpr size_t kQuotedPrintableHeldBytes = 1 + kQuotedPrintableMaxPadding;

struct QuotedPrintableState {
  // 0 plain text; 1 just after "="; 2 after "=" and one hex digit;
  // 3 inside a soft line break (after "=" and white space).
  int32_t mode;
  uint8_t previous;  // the byte processed last, kept across calls
  int32_t heldCount;  // bytes of `held`, in mode 3
  uint8_t held[kQuotedPrintableMaxPadding];  // the blanks after the "=", in mode 3
};

enum : int32_t {
  QuotedPrintablePlain = 0,
  QuotedPrintableEscape = 1,
  QuotedPrintableHexDigit = 2,
  QuotedPrintableSoftBreak = 3,
};

// Sets every field to zero.
void InitQuotedPrintableState(QuotedPrintableState* s);

// Decodes `length` bytes of `in` into `out` (which must hold
// QuotedPrintableDecodedBound(length) bytes and must not overlap `in`) and
// returns the number of bytes written. A null input or a length below 1 is
// the end-of-data call: it writes what an "=" cut off by the end of the data
// held (at most kQuotedPrintableHeldBytes) and counts it. Over a whole body
// the output is never longer than the input. Every error adds one to *errors
// (when errors is not null); *errors is never cleared.
size_t DecodeQuotedPrintable(const char* in, long length, char* out, QuotedPrintableState* s,
                             int* errors);

// Most bytes one call can write for `length` input bytes.
constexpr size_t QuotedPrintableDecodedBound(size_t length) {
  return length + kQuotedPrintableHeldBytes;
}

}  // namespace zel

#endif  // ZEL_DECODING_QUOTED_PRINTABLE_H_
