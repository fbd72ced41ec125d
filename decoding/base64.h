// Streaming base64 decoder for MIME bodies and encoded words.
//
// The caller owns a Base64State, initialises it once per body, feeds the
// encoded bytes in chunks of any size and finishes with one end-of-data call
// (null input). Output goes straight into the caller's buffer; the decoder
// allocates nothing, never fails and is not thread-safe per state.
#ifndef ZEL_DECODING_BASE64_H_
#define ZEL_DECODING_BASE64_H_

#include <cstddef>
#include <cstdint>

namespace zel {

struct Base64State {
  int16_t phase;        // 6-bit values of the current group taken so far, 0 to 3
  int32_t totalErrors;  // sum of the error counts of every call on this state
  int32_t pendingPads;  // "=" characters seen since the last data character
  uint8_t carry;        // high bits of the next output byte, already in place
};

// Sets every field to zero.
void InitBase64State(Base64State* s);

// Decodes `length` bytes of `in` into `out` and returns the number of bytes
// written; `out` must hold Base64DecodedBound(length) bytes. With in ==
// nullptr this is the end-of-data call: it writes nothing, returns 0, and
// counts the incomplete group and misplaced padding left in the state.
// Either way *errors receives this call's error count (when errors is not
// null), which is also added to s->totalErrors. Errors never change the
// decoded bytes.
size_t DecodeBase64(const char* in, size_t length, char* out, Base64State* s, int* errors);

// Most bytes one call can write for `length` input bytes, whatever the state.
// At most `length` itself, so a buffer as long as the input always suffices.
constexpr size_t Base64DecodedBound(size_t length) { return length - length / 4; }

// Encodes `length` bytes of `in` into `out`, padded with "=", without line
// ends; returns the number of characters written, Base64EncodedSize(length).
size_t EncodeBase64(const char* in, size_t length, char* out);

constexpr size_t Base64EncodedSize(size_t length) { return (length + 2) / 3 * 4; }

}  // namespace zel

#endif  // ZEL_DECODING_BASE64_H_
