#include "engine/body_part_scanner.h"

#include <cstring>

namespace zel {
namespace {

bool IsBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool HasText(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (!IsBlankOrLineEnd(*p)) return true;
  }
  return false;
}

}  // namespace

// A line is read with ReadLine; a bare CR inside it (one followed by more
// text) ends a line of its own, so a read may be examined as several pieces.
// Only a piece that begins a line can be a delimiter line: "--", the
// boundary (case significant), then blanks, then the end of the piece, a TAB
// or a CR; or "--" for the closing delimiter. Anything else after the
// boundary makes an ordinary line.
// With no target, stops (returning 0) at the delimiter that opens a body part.
static int ScanBodyPart(InputStream& input, OutputStream* target, const std::string& boundary,
                 char* line, bool* sawText) {
  const std::size_t boundaryLength = boundary.size();
  bool preamble = true;
  bool lineStart = true;
  bool partial = false;
  bool finalRead = false;  // the read ended at the end of the input, without a line feed
  std::int64_t readMark = 0;
  const char* rest = nullptr;  // the part of the current read still to examine
  const char* stored = line;   // end of the bytes the current read stored

  for (;;) {
    const char* piece;
    if (rest == nullptr) {
      readMark = input.TellRead();
      input.ReadLine(line);
      const std::size_t count = input.Count();
      const unsigned state = input.State();
      if (count == 0) return ((state & kEof) != 0 && !preamble) ? 0 : -1;
      const bool lineFeedTaken = (state & (kEof | kFail | kBad)) == 0;
      finalRead = (state & kEof) != 0;
      partial = (state & (kFail | kBad)) != 0;
      if (partial) input.SetState(state & ~static_cast<unsigned>(kFail));
      stored = line + (lineFeedTaken ? count - 1 : count);
      piece = line;
    } else {
      piece = rest;
      rest = nullptr;
    }

    // A CR followed by more text (other than another CR) ends the piece.
    const char* pieceEnd = stored;
    const char* cr = static_cast<const char*>(std::memchr(piece, '\r', stored - piece));
    if (cr != nullptr && cr + 1 < stored && cr[1] != '\r') {
      pieceEnd = cr;
      partial = false;  // every piece of a read split at a CR counts as a complete line
      rest = cr + 1;
    }
    const std::size_t pieceLength = static_cast<std::size_t>(pieceEnd - piece);
    // The last piece of the input's last line gets no line feed it never had.
    const bool addLineFeed = !partial && !(finalRead && rest == nullptr);

    if (lineStart && pieceLength >= 2 && piece[0] == '-' && piece[1] == '-') {
      lineStart = !partial;
      bool delimiter = false;
      bool closing = false;
      if (pieceLength >= 2 + boundaryLength &&
          std::memcmp(piece + 2, boundary.data(), boundaryLength) == 0) {
        const std::size_t after = 2 + boundaryLength;
        // Transport padding: blanks may follow the boundary before the line end.
        std::size_t padded = after;
        while (padded < pieceLength && piece[padded] == ' ') ++padded;
        if (padded == pieceLength || piece[padded] == '\t' || piece[padded] == '\r') {
          delimiter = true;
        } else if (after + 1 < pieceLength && piece[after] == '-' && piece[after + 1] == '-') {
          delimiter = true;
          closing = true;
        }
      }
      if (closing && preamble) {
        // A closing delimiter before any opening one opens no body part, and
        // the body it ends is not blank.
        *sawText = true;
        return -1;
      }
      if (closing) return 0;
      if (delimiter && preamble) {
        if (target == nullptr) return 0;
        preamble = false;
        continue;
      }
      if (delimiter) {
        // Leave the input at this delimiter line: the next call opens with it.
        input.SetState(kGood);
        input.SeekRead(readMark + (piece - line));
        return 0;
      }
      if (preamble) {
        if (HasText(piece, pieceEnd)) *sawText = true;
        continue;
      }
      // Text up to the first NUL, as the line is a string here.
      const char* nul = static_cast<const char*>(std::memchr(piece, '\0', pieceLength));
      target->WriteBytes(piece, nul != nullptr ? static_cast<std::size_t>(nul - piece) : pieceLength);
      if (addLineFeed) target->PutChar('\n');
      continue;
    }

    if (preamble) {
      if (HasText(piece, pieceEnd)) *sawText = true;
    } else {
      target->WriteBytes(piece, pieceLength);
      if (addLineFeed) target->PutChar('\n');
    }
    lineStart = !partial;
  }
}

int CopyBodyPart(InputStream& input, OutputStream& target, const std::string& boundary,
                 char* line, bool* sawText) {
  return ScanBodyPart(input, &target, boundary, line, sawText);
}

bool OpensBodyPart(InputStream& input, const std::string& boundary, char* line) {
  const std::int64_t start = input.TellRead();
  bool sawText = false;
  const bool opens = ScanBodyPart(input, nullptr, boundary, line, &sawText) == 0;
  input.SetState(kGood);
  input.SeekRead(start);
  return opens;
}

}  // namespace zel
