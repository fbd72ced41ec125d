// Streaming yEnc decoder: a block of text from its "=ybegin" line (which
// names the file and may give its size) through an optional "=ypart" line and
// the data lines to its "=yend" line (its size and CRC-32), as Usenet posters
// and some mailers write binaries into plain text.
//
// Data bytes are the file's bytes plus 42, modulo 256; "=" escapes the next
// byte, which carries 64 more; line ends are not data. A line beginning with
// "=y" is a control line. The caller owns the YencState, initialises it once
// per block and feeds the block's bytes in order, in chunks of any size.
#ifndef ZEL_DECODING_YDECODE_H_
#define ZEL_DECODING_YDECODE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

enum : int32_t { YencSeekBegin = 0, YencDecodeLines = 1, YencDone = 2 };

struct YencState {
  int32_t stage;        // YencSeekBegin until a begin line with a name; YencDone after "=yend"
  bool atLineStart;     // the next byte starts a line
  bool inControl;       // the current line is a control line, being collected
  bool escape;          // the last data byte was "="
  bool lineEquals;      // the line so far is "=": a control line if "y" follows
  bool rejected;        // the first line was no begin line: not a block
  bool ended;           // the "=yend" line came
  std::string control;  // the control line so far (bounded, see ShortenName)
  std::string name;     // the begin line's name= value, complete once stage >= YencDecodeLines
  std::size_t maxNameBytes;  // names keep at most this many bytes, start and end
  bool nameShortened;        // bytes of the name were left out
  bool multipart;            // an "=ypart" line came: the block is one part of a file
  std::uint64_t size;        // bytes decoded
  std::uint32_t crc;         // CRC-32 of the bytes decoded, running (not yet inverted)
  // What the begin and end lines declare; -1 where they say nothing.
  std::int64_t beginSize;
  std::int64_t endSize;
  std::int64_t endCrc;  // "pcrc32" of a part, "crc32" of a whole file
};

// Clears every field; maxNameBytes becomes 4096.
void InitYencState(YencState* s);

// Decodes one chunk into `out`, which holds at least `length` bytes, and
// returns the number of bytes written. In YencSeekBegin the chunk must start
// the begin line: a first line that is not "=ybegin " with a name= sets
// `rejected` (not a block). In YencDone, or rejected, nothing is taken.
std::size_t DecodeYenc(const char* in, std::size_t length, char* out, YencState* s);

// For a block that ended (YencDone): whether its size and CRC are those its
// lines declare. A block without its end line never checks out.
[[nodiscard]] bool YencChecksOut(const YencState& s);

}  // namespace zel

#endif  // ZEL_DECODING_YDECODE_H_
