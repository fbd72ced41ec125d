#include "engine/body_part_scanner.h"

#include <algorithm>
#include <cstring>

#include "engine/content_type.h"
#include "engine/header_block.h"

namespace zel {
namespace {

bool IsBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool HasText(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (!IsBlankOrLineEnd(*p)) return true;
  }
  return false;
}

// A line that a reader scanning text for files could take for the start of
// one: a uuencode begin line ("begin" and a mode), a yEnc one, or a
// Content- field that opens a part's header section.
bool OpensFileForReaders(const char* begin, const char* end) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  if (n >= 7 && std::memcmp(begin, "begin ", 6) == 0 && begin[6] >= '0' && begin[6] <= '7') return true;
  if (n >= 8 && std::memcmp(begin, "=ybegin ", 8) == 0) return true;
  return n >= 8 && EqualsIgnoreCase(std::string(begin, 8).c_str(), "content-") && BeginsHeaderField(begin, n);
}

}  // namespace

namespace {

// Bytes of a read cut at the line buffer's size.
constexpr std::size_t kCutRead = kLineBufferSize - 1;
// The state's fields for a long delimiter candidate: how many cut reads of
// it were held back, and how many of those were given since it turned out
// to be an ordinary line.
constexpr unsigned kHeldShift = 3;
constexpr unsigned kGivenShift = 17;
constexpr unsigned kCountMask = (1u << 14) - 1;

// Whether `piece` (`length` bytes) is what is left of a delimiter line once
// `matched` bytes of the boundary and the closing "--" after it were taken:
// the rest of the boundary, then blanks and the end of the piece, a TAB or a
// CR; or "--" for the closing one. `prefix`: were the line to go on after
// the piece, it could still be a delimiter line (or a closing one).
void Classify(const char* piece, std::size_t length, const std::string& boundary, std::size_t matched,
              bool& delimiter, bool& closing, bool& prefix) {
  delimiter = closing = prefix = false;
  const std::size_t size = boundary.size();
  if (matched > size) {
    // One dash after the boundary so far: a second one closes.
    if (length > 0 && piece[0] == '-') delimiter = closing = true;
    return;
  }
  const std::size_t left = size - matched;
  if (std::memcmp(piece, boundary.data() + matched, std::min(left, length)) != 0) return;
  if (length < left) {
    prefix = true;
    return;
  }
  // Transport padding: blanks may follow the boundary before the line end.
  std::size_t padded = left;
  while (padded < length && piece[padded] == ' ') ++padded;
  if (padded == length || piece[padded] == '\t' || piece[padded] == '\r') {
    delimiter = true;
    prefix = length == left;  // "--" may still follow
  } else if (piece[left] == '-') {
    if (left + 1 == length) {
      prefix = true;
    } else if (piece[left + 1] == '-') {
      delimiter = true;
      closing = true;
    }
  }
}

// Reads on to the end of a line whose read was cut at the buffer's size.
void SkipRestOfLine(InputStream& input, char* line) {
  for (;;) {
    input.ReadLineInPlace(line);
    const unsigned readState = input.State();
    if (input.Count() == 0 || (readState & kFail) == 0 || (readState & (kEof | kBad)) != 0) return;
    input.SetState(readState & ~static_cast<unsigned>(kFail));
  }
}

}  // namespace

// A line is read with ReadLine; a bare CR inside it (one followed by more
// text) ends a line of its own, so a read may be examined as several pieces.
// Only a piece that begins a line can be a delimiter line: "--", the
// boundary (case significant), then blanks, then the end of the piece, a TAB
// or a CR; or "--" for the closing delimiter. Anything else after the
// boundary makes an ordinary line.
//
// A delimiter line longer than a read (a boundary of over a thousand bytes)
// is matched read by read: while its reads are all boundary they are held
// back, counted in the state. When the line turns out to be a delimiter, the
// next part's filter is told it was read (openedNext); otherwise the held
// bytes, which are "--" and the boundary's start, are given from the
// boundary, and the read that did not match is read again as the rest of
// the line. Each line is thus read at most twice, and never sought back
// further than one read.
std::size_t BodyPartLines::Next(InputStream& input, char* line, char* out,
                                std::size_t capacity, unsigned& state, bool& ended) {
  bool preamble = (state & kInPart) == 0 && !opened_;
  bool lineStart = (state & kMidLine) == 0;
  bool giving = (state & kGiving) != 0;
  unsigned held = (state >> kHeldShift) & kCountMask;
  unsigned given = (state >> kGivenShift) & kCountMask;
  std::size_t written = 0;
  auto end = [&](int partResult) {
    result = partResult;
    ended = true;
    return written;
  };

  // Whole reads while a whole read's bytes still fit.
  while (capacity - written >= kLineBufferSize) {
    if (giving) {
      // "--", the boundary and a dash, as the held reads read them.
      for (std::size_t i = 0, at = given * kCutRead; i < kCutRead; ++i, ++at) {
        out[written++] = at < 2 || at - 2 >= boundary_.size() ? '-' : boundary_[at - 2];
      }
      if (++given == held) {
        giving = false;
        held = given = 0;
      }
      continue;
    }
    if (!preamble && lineStart && crLf_) {
      written += CopyPlainLines(input, out + written, capacity - written);
      if (capacity - written < kLineBufferSize) break;
    }
    const char* data = input.ReadLineInPlace(line);
    const std::size_t count = input.Count();
    const unsigned readState = input.State();
    if (count == 0 && held > 0 && held * kCutRead - 2 == boundary_.size()) {
      // The input ended right after a long delimiter.
      held = 0;
      if (preamble) {
        preamble = false;
        continue;
      }
      openedNext = true;
      return end(0);
    }
    if (count == 0 && held > 0) {
      // The input ended inside a long line that was no delimiter.
      giving = !preamble;
      if (preamble) {
        sawText = true;
        sawFileLine = true;
        held = 0;
      }
      continue;
    }
    if (count == 0) return end(((readState & kEof) != 0 && !preamble) ? 0 : -1);
    // A read error inside a held line: the part cannot be read to its end.
    if (held > 0 && (readState & kBad) != 0) return end(-1);
    const bool lineFeedTaken = (readState & (kEof | kFail | kBad)) == 0;
    // The read ended at the end of the input, without a line feed.
    const bool finalRead = (readState & kEof) != 0;
    bool partial = (readState & (kFail | kBad)) != 0;
    if (partial) input.SetState(readState & ~static_cast<unsigned>(kFail));
    const char* stored = data + (lineFeedTaken ? count - 1 : count);  // end of the stored bytes
    // A whole read cut at the buffer's size, which a long delimiter line may go on after.
    const bool cutRead = partial && (readState & kBad) == 0 && static_cast<std::size_t>(stored - data) == kCutRead;

    const char* rest = data;  // the part of the read still to examine
    while (rest != nullptr) {
      const char* piece = rest;
      rest = nullptr;
      // A CR followed by more text (other than another CR) ends the piece.
      const char* pieceEnd = stored;
      const char* cr = static_cast<const char*>(std::memchr(piece, '\r', stored - piece));
      if (cr != nullptr && cr + 1 < stored && cr[1] != '\r') {
        if (!preamble) reshaped = true;
        pieceEnd = cr;
        partial = false;  // every piece of a read split at a CR counts as a complete line
        rest = cr + 1;
      }
      const std::size_t pieceLength = static_cast<std::size_t>(pieceEnd - piece);
      // The last piece of the input's last line gets no line feed it never had.
      const bool addLineFeed = !partial && !(finalRead && rest == nullptr);

      // A long line held back so far goes on in this read's first piece.
      const bool continued = held > 0;
      if (continued || (lineStart && pieceLength >= 2 && piece[0] == '-' && piece[1] == '-')) {
        lineStart = !partial;
        bool delimiter = false;
        bool closing = false;
        bool prefix = false;
        if (continued) {
          Classify(piece, pieceLength, boundary_, held * kCutRead - 2, delimiter, closing, prefix);
        } else {
          Classify(piece + 2, pieceLength - 2, boundary_, 0, delimiter, closing, prefix);
        }
        if (prefix && cutRead && piece == data && pieceEnd == stored && held < kCountMask) {
          ++held;  // all boundary so far: held back until the line decides
          continue;
        }
        if (continued && !delimiter) {
          if (preamble) {
            // The held bytes were text of the preamble; this read goes on as its line.
            sawText = true;
            sawFileLine = true;
            held = 0;
            if (HasText(piece, pieceEnd)) sawText = true;
            continue;
          }
          // Given from the boundary, then this read again as the rest of the line.
          input.SetState(kGood);
          input.SeekRead(input.TellRead() - static_cast<std::int64_t>(count));
          giving = true;
          lineStart = false;
          break;
        }
        if (continued) held = 0;
        if (closing && preamble) {
          // A closing delimiter before any opening one opens no body part, and
          // the body it ends is not blank.
          sawText = true;
          sawFileLine = true;
          return end(-1);
        }
        if (closing) return end(0);
        if (delimiter && preamble) {
          preamble = false;
          // A delimiter line longer than the read ends with it.
          if (partial) SkipRestOfLine(input, line);
          lineStart = true;
          continue;
        }
        if (delimiter && continued) {
          // A long delimiter line is not read again: the next part starts after it.
          if (rest != nullptr) {
            input.SetState(kGood);
            input.SeekRead(input.TellRead() - static_cast<std::int64_t>(count) + (rest - data));
          } else if (partial) {
            SkipRestOfLine(input, line);
          }
          openedNext = true;
          return end(0);
        }
        if (delimiter) {
          // Leave the input at this delimiter line: the next part opens with it.
          input.SetState(kGood);
          input.SeekRead(input.TellRead() - static_cast<std::int64_t>(count) + (piece - data));
          return end(0);
        }
        if (preamble) {
          if (HasText(piece, pieceEnd)) sawText = true;
          // The boundary again, with more after it: a lenient reader's delimiter.
          if (pieceLength >= 2 + boundary_.size() &&
              std::memcmp(piece + 2, boundary_.data(), boundary_.size()) == 0) {
            sawFileLine = true;
          }
          continue;
        }
        // Text up to the first NUL, as the line is a string here.
        const char* nul = static_cast<const char*>(std::memchr(piece, '\0', pieceLength));
        if (nul != nullptr) reshaped = true;
        const std::size_t n = nul != nullptr ? static_cast<std::size_t>(nul - piece) : pieceLength;
        std::memcpy(out + written, piece, n);
        written += n;
        if (addLineFeed) out[written++] = '\n';
        continue;
      }

      if (preamble) {
        if (HasText(piece, pieceEnd)) sawText = true;
        if (lineStart && OpensFileForReaders(piece, pieceEnd)) sawFileLine = true;
      } else {
        std::memcpy(out + written, piece, pieceLength);
        written += pieceLength;
        if (addLineFeed) out[written++] = '\n';
      }
      lineStart = !partial;
    }
  }
  state = (preamble ? 0 : kInPart) | (lineStart ? 0 : kMidLine) | (giving ? kGiving : 0) |
          (held << kHeldShift) | (given << kGivenShift);
  return written;
}

// A line inside a part that does not begin with '-' and whose only CR is the
// one before its line feed is given as it is: the read and the pieces below
// would give the same bytes. Most of a part is such lines.
std::size_t BodyPartLines::CopyPlainLines(InputStream& input, char* out, std::size_t room) {
  std::size_t available = 0;
  const char* begin = input.Peek(available);
  const char* const end = begin + available;
  const char* p = begin;
  while (room - static_cast<std::size_t>(p - begin) >= kLineBufferSize && p < end && *p != '-') {
    // The line feed must come where ReadLine would still take it whole.
    const std::size_t reach = std::min(static_cast<std::size_t>(end - p), kLineBufferSize - 1);
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', reach));
    if (cr == nullptr) {
      if (reach == kLineBufferSize - 1) crLf_ = false;
      break;
    }
    if (std::memchr(p, '\n', static_cast<std::size_t>(cr - p)) != nullptr) {
      crLf_ = false;  // a line with a bare line feed: not worth looking ahead
      break;
    }
    if (cr + 1 >= end || cr[1] != '\n') break;
    p = cr + 2;
  }
  const std::size_t n = static_cast<std::size_t>(p - begin);
  std::memcpy(out, begin, n);
  input.Skip(n);
  return n;
}

int CopyBodyPart(InputStream& input, OutputStream& target, const std::string& boundary,
                 char* line, bool* sawText, bool* reshaped, bool* sawFileLine, bool* opened) {
  BodyPartLines lines(boundary, opened != nullptr && *opened);
  char out[8 * kLineBufferSize];
  unsigned state = 0;
  bool ended = false;
  while (!ended) {
    const std::size_t n = lines.Next(input, line, out, sizeof out, state, ended);
    if (n > 0) target.WriteBytes(out, n);
  }
  if (lines.sawText) *sawText = true;
  if (reshaped != nullptr && lines.reshaped) *reshaped = true;
  if (sawFileLine != nullptr && lines.sawFileLine) *sawFileLine = true;
  if (opened != nullptr) *opened = lines.openedNext;
  return lines.result;
}

bool OpensBodyPart(InputStream& input, const std::string& boundary, char* line) {
  const std::int64_t start = input.TellRead();
  BodyPartLines lines(boundary);
  char out[kLineBufferSize];
  unsigned state = 0;
  bool ended = false;
  while (!ended && (state & BodyPartLines::kInPart) == 0) {
    lines.Next(input, line, out, sizeof out, state, ended);
  }
  input.SetState(kGood);
  input.SeekRead(start);
  return !ended || lines.result == 0;
}

}  // namespace zel
