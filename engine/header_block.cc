#include "engine/header_block.h"

#include <cstring>
#include <new>

#include "stream/stream.h"

namespace zel {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A line that begins with CR or LF is the empty line that ends the section.
bool IsSectionEnd(const std::string& block, std::size_t lineStart) {
  char first = block[lineStart];
  return first == '\r' || first == '\n';
}

// Whether the stored line at `lineStart` can belong to a header section: a
// continuation (it begins with a blank or TAB; a line of blanks only is one),
// or a field. A mailbox's "From " line may open the section.
bool BelongsToSection(const std::string& block, std::size_t lineStart, bool firstLine) {
  const char first = block[lineStart];
  if (first == ' ' || first == '\t') return true;
  if (firstLine && block.compare(lineStart, 5, "From ") == 0) return true;
  return BeginsHeaderField(block.data() + lineStart, block.size() - lineStart);
}

struct HeaderSpan {
  std::size_t begin;
  std::size_t end;  // the LF that ends the header's last line, or the block's length
};

// Looks at the lines that begin at or after `from`, itself a line start.
bool LocateHeader(const HeaderBlock& block, const char* name, HeaderSpan& span,
                  std::size_t from = 0) {
  if (name == nullptr || *name == '\0') return false;
  const std::size_t nameLength = std::strlen(name);
  const std::size_t length = block.size();
  std::size_t pos = from;
  while (pos < length) {
    bool match = length - pos >= nameLength;
    for (std::size_t i = 0; match && i < nameLength; ++i) {
      match = LowerAscii(block[pos + i]) == LowerAscii(name[i]);
    }
    std::size_t lf = block.find('\n', pos);
    if (match) {
      // Folded continuation lines begin with a space or a TAB.
      while (lf != std::string::npos && lf + 1 < length &&
             (block[lf + 1] == ' ' || block[lf + 1] == '\t')) {
        lf = block.find('\n', lf + 1);
      }
      span.begin = pos;
      span.end = lf == std::string::npos ? length : lf;
      return true;
    }
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  return false;
}

// Removes every header of that name whose first line starts at or after
// `from`, a line start, in one pass over the block: what stays moves up
// over what goes.
void RemoveHeaders(HeaderBlock& block, const char* name, std::size_t from) {
  std::size_t kept = from;  // what stays ends here
  std::size_t pos = from;   // the next line to look at
  // Moves [pos, end) up to the end of what stays.
  auto keep = [&](std::size_t end) {
    if (kept != pos && end > pos) std::memmove(&block[kept], block.data() + pos, end - pos);
    kept += end - pos;
  };
  HeaderSpan span;
  while (LocateHeader(block, name, span, pos)) {
    keep(span.begin);
    pos = span.end < block.size() ? span.end + 1 : span.end;
  }
  keep(block.size());
  block.resize(kept);
}

std::string Unfold(const HeaderBlock& block, const HeaderSpan& span, bool tabsToSpaces) {
  std::string out;
  out.reserve(span.end - span.begin);
  // Each run between line ends goes in one copy: a line ends at its LF, and
  // a CR anywhere in it is left out.
  const char* p = block.data() + span.begin;
  const char* const end = block.data() + span.end;
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* lineEnd = lf != nullptr ? static_cast<const char*>(lf) : end;
    while (p < lineEnd) {
      const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(lineEnd - p));
      const char* runEnd = cr != nullptr ? static_cast<const char*>(cr) : lineEnd;
      out.append(p, runEnd);
      p = runEnd < lineEnd ? runEnd + 1 : lineEnd;
    }
    if (lineEnd < end) ++p;
  }
  if (tabsToSpaces) {
    for (std::size_t tab = out.find('\t'); tab != std::string::npos; tab = out.find('\t', tab + 1)) {
      out[tab] = ' ';
    }
  }
  return out;
}

// Reads the section into `block`; false once it passes `maxBytes`. May
// throw std::bad_alloc.
bool ReadSection(InputStream& input, HeaderBlock& block, std::uint64_t maxBytes) {
  std::size_t lineStart = 0;
  std::int64_t lineOffset = input.TellRead();  // where the current line begins in the input
  bool sectionEnded = false;
  char c;
  // A line that cannot belong ends the section before it: the input goes
  // back to its start, the first byte of the body.
  auto endBefore = [&]() {
    block.resize(lineStart);
    input.SetState(kGood);
    input.SeekRead(lineOffset);
  };
  while (!sectionEnded) {
    if (block.size() > maxBytes) return false;
    if (block.size() == lineStart) {
      // A whole line in the buffer whose only CR ends it goes in one step;
      // what the byte loop below would store is the same.
      std::size_t available = 0;
      const char* data = input.Peek(available);
      const char* lf = static_cast<const char*>(std::memchr(data, '\n', available));
      if (lf != nullptr && lf > data && *data != '\r') {
        const std::size_t length = static_cast<std::size_t>(lf - data) + 1;
        const char* cr = static_cast<const char*>(std::memchr(data, '\r', length));
        if ((cr == nullptr || cr == lf - 1) && block.size() + length <= maxBytes) {
          block.append(data, length);
          input.Skip(length);
          if (!BelongsToSection(block, lineStart, lineStart == 0)) {
            endBefore();
            sectionEnded = true;
          } else {
            lineStart = block.size();
            lineOffset = input.TellRead();
          }
          continue;
        }
      }
    }
    if (!input.ReadChar(c)) {
      // The input ended inside a line: keep that line as if it had its line end.
      if (block.size() > lineStart) {
        block += '\n';
        if (IsSectionEnd(block, lineStart)) {
          block.resize(lineStart);
        } else if (!BelongsToSection(block, lineStart, lineStart == 0)) {
          endBefore();
        }
      }
      break;
    }
    bool lineEnded = false;
    if (c == '\r') {
      char next;
      if (!input.ReadChar(next)) {
        block += '\n';
        lineEnded = true;
      } else {
        bool haveNext = true;
        if (next == '\r') haveNext = input.ReadChar(next);  // CR CR: drop the second CR
        if (!haveNext) {
          block += '\n';
          lineEnded = true;
        } else {
          input.PutBackChar(next);
          if (next == '\n') {
            block += '\r';  // the LF ends the line on the next read
          } else {
            block += '\n';
            lineEnded = true;
          }
        }
      }
    } else {
      block += c;
      lineEnded = c == '\n';
    }
    if (lineEnded) {
      if (IsSectionEnd(block, lineStart)) {
        block.resize(lineStart);
        sectionEnded = true;
      } else if (!BelongsToSection(block, lineStart, lineStart == 0)) {
        endBefore();
        sectionEnded = true;
      } else {
        lineStart = block.size();
        lineOffset = input.TellRead();
      }
    }
  }
  // The block is text: it ends at its first NUL byte.
  std::size_t nul = block.find('\0');
  if (nul != std::string::npos) block.resize(nul);
  block.shrink_to_fit();
  return block.size() <= maxBytes;
}

}  // namespace

bool BeginsHeaderField(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (i < size && data[i] != ':' && data[i] > ' ' && data[i] < 0x7F) ++i;
  while (i < size && (data[i] == ' ' || data[i] == '\t')) ++i;
  return i < size && data[i] == ':';
}

std::optional<HeaderBlock> ReadHeaderBlock(InputStream& input) {
  // A section too large for memory is no header block; this one never throws.
  try {
    bool tooLarge = false;
    return ReadHeaderBlock(input, UINT64_MAX, tooLarge);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<HeaderBlock> ReadHeaderBlock(InputStream& input, std::uint64_t maxBytes,
                                           bool& tooLarge) {
  tooLarge = false;
  if (input.State() != kGood) return std::nullopt;
  HeaderBlock block;
  if (ReadSection(input, block, maxBytes)) return block;
  tooLarge = true;
  return std::nullopt;
}

std::optional<std::string> FindHeader(const HeaderBlock& block, const char* name) {
  HeaderSpan span;
  if (!LocateHeader(block, name, span)) return std::nullopt;
  try {
    return Unfold(block, span, false);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // callers take a missing copy for an absent header
  }
}

std::optional<std::string> ExtractHeader(HeaderBlock& block, const char* name) {
  HeaderSpan span;
  if (!LocateHeader(block, name, span)) return std::nullopt;
  std::string header;
  try {
    header = Unfold(block, span, true);
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // the block stays as it was
  }
  // Every further line of that name goes too: readers disagree on which of
  // several they take, so the output keeps only the one the walk uses.
  RemoveHeaders(block, name, span.begin);
  return header;
}

void KeepFirstHeader(HeaderBlock& block, const char* name) {
  HeaderSpan span;
  if (!LocateHeader(block, name, span)) return;
  RemoveHeaders(block, name, span.end < block.size() ? span.end + 1 : span.end);
}

bool HasRepeatedHeader(const HeaderBlock& block, const char* name) {
  HeaderSpan span;
  if (!LocateHeader(block, name, span)) return false;
  const std::size_t tail = span.end < block.size() ? span.end + 1 : span.end;
  return LocateHeader(block, name, span, tail);
}

}  // namespace zel
