// Streaming uuencode decoder: finds the "begin" line, keeps the file name it
// gives, decodes the data lines after it and stops for good at the "end"
// line.
//
// The caller owns the UudecodeState (name included), initialises it once per
// encoded block and feeds chunks in order. There is no end-of-data call: a
// caller whose input ends during UuDecodeLines decides for itself what that
// means (it may set the stage to UuDone). Lines that lie wholly inside one
// chunk are handled the same whatever the chunking, so a line-at-a-time
// caller and a caller of large chunks agree on them.
#ifndef ZEL_DECODING_UUDECODE_H_
#define ZEL_DECODING_UUDECODE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

enum : int32_t { UuSeekBegin = 0, UuReadName = 1, UuDecodeLines = 2, UuDone = 4 };

struct UudecodeState {
  int32_t stage;      // UuSeekBegin, UuReadName, UuDecodeLines or UuDone (final)
  int32_t position;   // characters of the current four-character group taken, 0 to 3
  uint8_t carry;      // high bits of the next output byte, already in place
  bool atLineStart;   // the next byte is the length character of a data line
  bool skipLine;      // the rest of the current line is ignored
  bool hasName;       // the name stage has started
  std::string name;   // bytes of the name so far; complete once stage >= UuDecodeLines
  std::size_t maxNameBytes;  // the name keeps at most this many bytes, as ShortenName leaves them
  bool nameShortened;        // bytes of the name were left out
};

// Clears every field; the name becomes empty.
void InitUudecodeState(UudecodeState* s);

// Decodes one chunk into `out` and returns the number of bytes written, or -1:
// - "begin" directly followed by a letter or digit (as in "beginning"): the
//   state is unchanged and the rest of the chunk is not looked at;
// - the bytes written reach `capacity` while input remains: stage, position,
//   carry and atLineStart keep what they held before the call, and the bytes
//   written by this call are to be discarded.
// A null input, a length of 0 or the stage UuDone returns 0 and changes nothing.
// A chunk writes at most UudecodedBound(length) bytes.
[[nodiscard]]
int DecodeUuencode(const char* in, size_t length, char* out, int capacity, UudecodeState* s);

// Each data line writes at most three bytes for four data characters, and
// needs a length character besides.
constexpr size_t UudecodedBound(size_t length) { return length / 4 * 3 + length % 4 * 3 / 4; }

}  // namespace zel

#endif  // ZEL_DECODING_UUDECODE_H_
