#include "engine/text_part.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "decoding/uudecode.h"
#include "decoding/ydecode.h"
#include "engine/attachment.h"
#include "engine/mime_tokenizer.h"
#include "engine/part_input.h"
#include "engine/part_output.h"
#include "engine/pass_temp_file.h"
#include "platform/file.h"
#include "stream/window.h"

namespace zel {
namespace {

// A 1024-byte read yields at most three quarters of its length, however its
// data lines are separated.
constexpr int kDecodeBufferSize = 1024;

bool IsLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool BeginsWithBeginIgnoreCase(const char* line) {
  static constexpr char kBegin[] = "begin";
  for (int i = 0; i < 5; ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kBegin[i]) return false;
  }
  return true;
}

// One ReadLine as the text handler sees it.
struct TextRead {
  std::int64_t mark = 0;   // input position before the read
  std::size_t count = 0;   // bytes consumed, line feed included
  std::size_t stored = 0;  // bytes stored in the line buffer
  bool partial = false;    // a line cut at the buffer size
  bool lineFeed = false;   // the read consumed a line feed
};

TextRead ReadText(InputStream& input, char* line) {
  TextRead read;
  read.mark = input.TellRead();
  input.ReadLine(line);
  read.count = input.Count();
  const unsigned state = input.State();
  read.partial = read.count > 0 && (state & (kFail | kBad)) != 0;
  if (read.partial) input.SetState(state & ~static_cast<unsigned>(kFail));
  read.lineFeed = read.count > 0 && (state & (kEof | kFail | kBad)) == 0;
  read.stored = read.lineFeed ? read.count - 1 : read.count;
  return read;
}

// The read as it stood in the input: the stored bytes and the consumed line
// feed, which takes the place of the terminating NUL for the decoder's call.
std::size_t AsInput(char* line, const TextRead& read) {
  if (read.lineFeed) line[read.stored] = '\n';
  return read.stored + (read.lineFeed ? 1 : 0);
}

// Whether a read that starts a line could open a block of its own: it starts
// with "begin" in any case, is long enough, and a fresh uudecoder would find
// its lower-case "begin" (with at least 7 bytes to the end of the read) not
// directly followed by a letter or digit.
bool OpensBlock(const char* data, std::size_t size) {
  if (size < 8 || !BeginsWithBeginIgnoreCase(data)) return false;
  for (std::size_t i = 0; i + 7 <= size; ++i) {
    if (std::memcmp(data + i, "begin", 5) == 0) return !IsLetterOrDigit(data[i + 5]);
  }
  return false;
}

void CopyAsText(OutputStream& output, const char* line, const TextRead& read) {
  output.WriteText(line);
  if (!read.partial) output.PutChar('\n');
}

// A block's item file, made only once there is something to put in it or
// the block turns out complete: a begin line that opens no block costs no
// file.
class BlockFile {
 public:
  explicit BlockFile(Pass& pass) : file_(pass) {}
  // False when the file could not be made (the pass failed).
  bool Open() {
    if (!opened_) {
      opened_ = true;
      made_ = file_.Create(target_);
    }
    return made_;
  }
  bool Write(const char* data, std::size_t size) {
    if (!Open()) return false;
    target_.WriteBytes(data, size);
    return true;
  }
  // Closes the file, if one was made; false when it failed (the pass failed).
  bool Finish() { return !opened_ || (made_ && file_.Finish(target_)); }
  const std::string& Path() const { return file_.Path(); }

 private:
  PassTempFile file_;
  OutputStream target_;
  bool opened_ = false;
  bool made_ = false;
};

struct BlockOutcome {
  // The decoder reached its end state after a data line or at an end line:
  // a begin line with neither is text.
  bool complete = false;
  bool failed = false;          // the item file could not be made
  std::int64_t resumeAt = -1;   // position after the block's last read
  bool endsMidLine = false;     // the block's last read was a cut line
};

// Decodes the block whose begin line is in `line` into `target`. The input is
// left after the block's last read or at a begin line that ended the block.
BlockOutcome DecodeBlock(InputStream& input, char* line, const TextRead& beginRead,
                         BlockFile& target, UudecodeState& state) {
  char decoded[kDecodeBufferSize];
  BlockOutcome outcome;
  TextRead read = beginRead;
  bool firstRead = true;
  bool content = false;  // a data line decoded, or the end line
  for (;;) {
    const std::size_t size = AsInput(line, read);
    const int k = DecodeUuencode(line, size, decoded, kDecodeBufferSize, &state);
    if (k > 0 && !target.Write(decoded, static_cast<std::size_t>(k))) {
      outcome.failed = true;
      return outcome;
    }
    // An attempt belongs to its own line: no searching on through the text.
    if (firstRead && state.stage == UuSeekBegin) return outcome;
    firstRead = false;
    if (k < 0) return outcome;
    content = content || k > 0;
    outcome.endsMidLine = read.partial;
    if (state.stage == UuDone) {
      content = true;
      break;
    }

    bool previousPartial = read.partial;
    do {
      read = ReadText(input, line);
    } while (read.lineFeed && read.stored == 0);  // empty lines are passed over
    if (read.count == 0) {
      // A block that runs to the end of the text without its end line is complete.
      if (state.stage == UuDecodeLines && content) state.stage = UuDone;
      break;
    }
    if (!previousPartial && OpensBlock(line, AsInput(line, read))) {
      // The next block's begin line ends this one.
      if (state.stage != UuDecodeLines || !content) return outcome;
      state.stage = UuDone;
      input.SetState(kGood);
      input.SeekRead(read.mark);
      outcome.complete = true;
      outcome.resumeAt = read.mark;
      outcome.endsMidLine = false;
      return outcome;
    }
  }
  outcome.complete = state.stage == UuDone;
  outcome.resumeAt = input.TellRead();
  return outcome;
}

// Whether a read that starts a line could open a yEnc block: "=ybegin" and a blank.
bool OpensYencBlock(const char* data, std::size_t size) {
  return size >= 8 && std::memcmp(data, "=ybegin ", 8) == 0;
}

// Decodes the yEnc block whose begin line is in `line` into `target`, as
// DecodeBlock does: to its end line, to the next begin line (which is left
// in the input), or to the end of the text. Complete once the begin line
// named a file.
BlockOutcome DecodeYencBlock(InputStream& input, char* line, const TextRead& beginRead,
                             BlockFile& target, YencState& state) {
  // A read is at most a line buffer and its line feed; it decodes to no more.
  char decoded[kLineBufferSize + 1];
  BlockOutcome outcome;
  TextRead read = beginRead;
  for (;;) {
    const std::size_t size = AsInput(line, read);
    const std::size_t k = DecodeYenc(line, size, decoded, &state);
    if (k > 0 && !target.Write(decoded, k)) {
      outcome.failed = true;
      return outcome;
    }
    if (state.rejected) return outcome;
    outcome.endsMidLine = read.partial;
    if (state.stage == YencDone) break;
    const bool previousPartial = read.partial;
    read = ReadText(input, line);
    if (read.count == 0) break;  // the text ended first: offered, and reported
    if (!previousPartial && state.stage == YencDecodeLines && OpensYencBlock(line, read.stored)) {
      input.SetState(kGood);
      input.SeekRead(read.mark);
      outcome.complete = true;
      outcome.resumeAt = read.mark;
      outcome.endsMidLine = false;
      return outcome;
    }
  }
  outcome.complete = state.stage != YencSeekBegin;
  outcome.resumeAt = input.TellRead();
  return outcome;
}

// A yEnc block whose lines declare another size or CRC than its bytes have
// (or that has no end line) is offered as decoded; the host is told, and the
// content is not changed by it.
void ReportYencMismatch(Pass& pass, const PartContext& part, std::int64_t offset) {
  if (pass.reporter == nullptr) return;
  CutReport report;
  report.kind = CutKind::kChecksumMismatch;
  report.offset = offset;
  try {
    report.part = pass.partPath;
    if (part.contentTypeLine) report.contentType = *part.contentTypeLine;
  } catch (const std::bad_alloc&) {
    // The report goes out with what it could hold.
  }
  pass.reporter->OnCut(report);
}

// Whether a line begins one of the fields that make a header section the
// start of a part.
bool BeginsPartField(const char* line, std::size_t size) {
  for (const char* name : {"Content-Type:", "Content-Transfer-Encoding:", "Content-Disposition:"}) {
    if (size >= std::strlen(name) && HasPrefixIgnoreCase(line, name)) return true;
  }
  return false;
}

// The body of a part embedded in the text, as a window of it: its lines up
// to the next part's field line or the end of the text, as far as readers
// decode it (a "--" line inside base64 is skipped over like any other byte
// outside the alphabet). The input is left at that line. Bodies never
// overlap, so that a text full of parts costs one reading of each.
class EmbeddedBodyLines : public WindowFilter {
 public:
  // `base64`: the body ends after the line whose "=" pads the data, where
  // readers stop decoding.
  explicit EmbeddedBodyLines(bool base64) : base64_(base64) {}

  std::size_t Next(InputStream& input, char* line, char* out, std::size_t capacity,
                   unsigned& state, bool& ended) override {
    std::size_t written = 0;
    while (capacity - written >= kLineBufferSize) {
      const bool atLineStart = (state & kMidLine) == 0;
      const TextRead read = (state & kPadded) != 0 && atLineStart ? TextRead{} : ReadText(input, line);
      if (read.count == 0 || (atLineStart && BeginsPartField(line, read.stored))) {
        if (read.count != 0) {
          input.SetState(kGood);
          input.SeekRead(read.mark);
        }
        ended = true;
        return written;
      }
      std::memcpy(out + written, line, read.stored);
      written += read.stored;
      if (read.lineFeed) out[written++] = '\n';
      state = (read.partial ? kMidLine : 0) | (state & kPadded);
      if (base64_ && std::memchr(line, '=', read.stored) != nullptr) state |= kPadded;
    }
    return written;
  }

 private:
  static constexpr unsigned kMidLine = 1;
  static constexpr unsigned kPadded = 2;
  const bool base64_;
};

// Where an embedded part's header section, its data and its body end in
// the text.
struct EmbeddedPart {
  std::int64_t headerEnd = 0;
  std::int64_t dataEnd = 0;  // the section itself, which a drop takes out
  std::int64_t bodyEnd = 0;  // what readers decode into the item
};

// Whether readers that take the part for one of its own save it as a file:
// it names a file or is not text, and its body is encoded (quoted-printable
// only with a name). Quoted or pasted header lines (forwards, digests,
// bounces, patches, a letter quoting a log line) are text to every reader.
bool SavedAsFile(const PartContext& part) {
  const bool named = PartFileName(part).has_value();
  if (!named && EqualsIgnoreCase(part.contentType->type.c_str(), "text")) return false;
  if (part.encoding == EncodingBase64 || part.encoding == EncodingUuencode) return true;
  return named && part.encoding == EncodingQuotedPrintable;
}

bool IsBase64Line(const char* line, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = line[i];
    if (!IsLetterOrDigit(c) && c != '+' && c != '/' && c != '=' && c != ' ' && c != '\t' && c != '\r') {
      return false;
    }
  }
  return true;
}

bool IsBlankLine(const char* line, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\r') return false;
  }
  return true;
}

// Where the encoded data of a body from `bodyStart` to `bodyEnd` ends: its
// first run of lines that are not blank (base64: of the alphabet; uuencode:
// up to its end line), with the blank lines before it. The text after it,
// which readers would decode too, is the letter's and stays.
std::int64_t DataEnd(InputStream& input, char* line, std::int64_t bodyStart, std::int64_t bodyEnd,
                     TransferEncoding encoding) {
  input.SetState(kGood);
  input.SeekRead(bodyStart);
  std::int64_t end = bodyStart;
  bool data = false;
  bool midLine = false;
  while (input.TellRead() < bodyEnd) {
    const TextRead read = ReadText(input, line);
    if (read.count == 0) break;
    const bool lineEnds = !read.partial;
    if (!midLine && lineEnds && IsBlankLine(line, read.stored)) {
      if (data) break;
    } else {
      if (encoding == EncodingBase64 && !IsBase64Line(line, read.stored)) break;
      data = true;
    }
    midLine = !lineEnds;
    if (lineEnds) end = input.TellRead();
    if (encoding == EncodingUuencode && lineEnds && read.stored >= 3 && std::strncmp(line, "end", 3) == 0) break;
  }
  input.SetState(kGood);
  return end < bodyEnd ? end : bodyEnd;
}

// Whether the header section whose first line (a field) `input` stands at
// could describe a part readers save: its first Content-Transfer-Encoding
// line names base64, uuencode or quoted-printable, or is too unusual to
// judge from its line alone (folded, split at a bare CR, unknown). Only a
// section with such a line can be one, so most sections in a text (quoted
// and pasted header lines) cost a scan of their lines rather than a read of
// the section. `end` receives where the section's lines end as far as read.
bool MayDescribeSavedPart(InputStream& input, char* line, std::uint64_t maxBytes, std::int64_t& end) {
  const std::int64_t start = input.TellRead();
  bool unsure = false;
  bool encodingSeen = false;
  bool encodingLine = false;  // the line before was the encoding's
  TransferEncoding encoding = Encoding7Bit;
  bool midLine = false;
  for (;;) {
    const TextRead read = ReadText(input, line);
    end = read.mark;
    if (read.count == 0) break;
    const char* cr = static_cast<const char*>(std::memchr(line, '\r', read.stored));
    if (cr != nullptr && cr + 1 < line + read.stored) unsure = true;
    if (!midLine) {
      if (read.stored == 0 || line[0] == '\r') break;  // the empty line that ends the section
      const bool continuation = line[0] == ' ' || line[0] == '\t';
      if (!continuation && !BeginsHeaderField(line, read.stored)) break;
      if (continuation && encodingLine) unsure = true;
      encodingLine = false;
      if (!continuation && !encodingSeen && HasPrefixIgnoreCase(line, "Content-Transfer-Encoding:")) {
        encodingSeen = true;
        encodingLine = true;
        if (read.partial) unsure = true;
        if (read.stored > 0 && line[read.stored - 1] == '\r') line[read.stored - 1] = '\0';
        encoding = ParseTransferEncoding(line);
      }
    }
    midLine = read.partial;
    end = input.TellRead();
    // A section too large for a header is text.
    if (static_cast<std::uint64_t>(end - start) > maxBytes) return false;
  }
  input.SetState(kGood);
  return unsure || encoding == EncodingBase64 || encoding == EncodingUuencode ||
         encoding == EncodingQuotedPrintable || encoding == EncodingNone;
}

// Readers that take a header section inside plain text for the start of a
// part of its own find files there: `input` stands at a header field line
// that starts a line. When the section holds a Content-Type,
// Content-Transfer-Encoding or Content-Disposition field and its part is
// saved as a file, the body is decoded into an item and offered. Returns as
// OfferItem (kKept also when there is no such part); `where` tells where the
// section and the body end.
OfferResult OfferEmbeddedPart(Pass& pass, InputStream& input, EmbeddedPart& where) {
  bool tooLarge = false;
  std::optional<HeaderBlock> block = ReadHeaderBlock(input, pass.limits.headerSectionBytes, tooLarge);
  input.SetState(kGood);
  where.headerEnd = input.TellRead();
  // A section too large for a header is text.
  if (!block) return OfferResult::kKept;
  PartContext part;
  TakeBodyPartHeaders(std::move(*block), part);
  if (!part.hasEncoding && !part.contentTypeLine && !part.dispositionLine) {
    return OfferResult::kKept;
  }
  part.contentType = part.contentTypeLine ? ReadPartContentType(part.contentTypeLine->c_str())
                                          : CreateContentType("text", "plain");
  if (!part.contentType) return OfferResult::kKept;
  if (part.dispositionLine) NormalizeParamLine(*part.dispositionLine, part.dispositionParams);
  if (!SavedAsFile(part)) return OfferResult::kKept;

  bool html = false;
  const std::string name = DisplayName(part, html);
  EmbeddedBodyLines lines(part.encoding == EncodingBase64);
  Window window(input, lines);
  InputStream body;
  if (!OpenPart(pass, body, window)) return OfferResult::kFailed;
  const OfferResult offered = ExtractAndOffer(pass, body, name.c_str(), html, part);
  body.Close();
  if (!window.SkipToEnd()) {
    FailRead(pass, input, "cannot read a part in the text to its end");
    return OfferResult::kFailed;
  }
  input.SetState(kGood);
  where.bodyEnd = input.TellRead();
  where.dataEnd = DataEnd(input, pass.line, where.headerEnd, where.bodyEnd, part.encoding);
  return offered;
}

}  // namespace

PartResult ProcessTextPart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part) {
  if (WritePartHeaders(output, part) == -1) return PartResult::kFailed;
  const char* certification = GetParam(*part.contentType, "x-zel");
  // An earlier pass's certification goes; a new one takes its place.
  if (certification != nullptr && EqualsIgnoreCase(certification, "cert")) {
    ++pass.reshaped;
    return PartResult::kDropped;
  }

  PartResult result = PartResult::kWritten;
  std::optional<std::string> description;
  if (std::optional<std::string> fileName = GetDescriptionFileName(part, description)) {
    const std::int64_t bodyStart = input.TellRead();
    const OfferResult offered = ExtractAndOffer(pass, input, fileName->c_str(), false, part);
    input.SetState(kGood);
    input.SeekRead(bodyStart);
    if (offered == OfferResult::kDropped) {
      pass.modified = true;
      return PartResult::kDropped;
    }
    // The text is still written; the part fails with the item it could not offer.
    if (offered == OfferResult::kFailed) result = PartResult::kFailed;
  }

  char* line = pass.line;
  bool lineStart = true;
  // Reads that start before this position are copied as text without opening
  // a block: the begin line of a failed attempt, or the whole of a block that
  // was judged and kept, so that nothing is offered twice.
  std::int64_t textUntil = 0;
  // Header field lines that start before this position were judged as part
  // of a header section already.
  std::int64_t sectionsUntil = 0;
  for (;;) {
    TextRead read = ReadText(input, line);
    if (read.count == 0) return result;
    const bool judged = read.mark < textUntil || !lineStart;
    if (!judged && read.mark >= sectionsUntil && BeginsHeaderField(line, read.stored)) {
      input.SetState(kGood);
      input.SeekRead(read.mark);
      std::int64_t sectionEnd = 0;
      if (!MayDescribeSavedPart(input, line, pass.limits.headerSectionBytes, sectionEnd)) {
        // Header lines of no part: text, not looked at again.
        sectionsUntil = sectionEnd;
        input.SetState(kGood);
        input.SeekRead(read.mark);
        continue;
      }
      input.SeekRead(read.mark);
      EmbeddedPart embedded;
      const OfferResult offered = OfferEmbeddedPart(pass, input, embedded);
      if (offered == OfferResult::kFailed) return PartResult::kFailed;
      if (offered == OfferResult::kDropped) {
        // The header lines and the data go; the text goes on at the line after.
        pass.modified = true;
        input.SeekRead(embedded.dataEnd);
        continue;
      }
      // Kept or no part: copied as text, and the body is looked at for
      // further parts; the data of a kept part is not offered again as blocks.
      sectionsUntil = embedded.headerEnd;
      if (embedded.dataEnd > textUntil) textUntil = embedded.dataEnd;
      input.SeekRead(read.mark);
      continue;
    }
    if (!judged && OpensYencBlock(line, read.stored)) {
      BlockFile file(pass);
      YencState state;
      InitYencState(&state);
      state.maxNameBytes = pass.limits.nameBytes;
      BlockOutcome block = DecodeYencBlock(input, line, read, file, state);
      if (block.failed) return PartResult::kFailed;
      if (block.complete && !file.Open()) return PartResult::kFailed;
      if (!file.Finish()) return PartResult::kFailed;
      if (!block.complete) {
        // No name on its begin line: text.
        input.SetState(kGood);
        input.SeekRead(read.mark);
        textUntil = read.mark + 1;
        continue;
      }
      if (!YencChecksOut(state)) ReportYencMismatch(pass, part, read.mark);
      const OfferResult offered =
          OfferItem(pass, file.Path(), state.name.empty() ? "attach.bin" : state.name, false,
                    nullptr, state.nameShortened);
      if (offered == OfferResult::kFailed) return PartResult::kFailed;
      input.SetState(kGood);
      if (offered == OfferResult::kDropped) {
        // The block's lines go; the text goes on after them.
        pass.modified = true;
        input.SeekRead(block.resumeAt);
        lineStart = !block.endsMidLine;
      } else {
        input.SeekRead(read.mark);
        textUntil = block.resumeAt;
      }
      continue;
    }
    // A read that a fresh decoder would not take past its search for the begin
    // line fails at once: it is text, and needs no temporary file.
    if (judged || !OpensBlock(line, read.count)) {
      CopyAsText(output, line, read);
      lineStart = !read.partial;
      continue;
    }

    // The begin line as read, for a failed attempt to copy as text without
    // reading it again (the decoder's call changes the buffer).
    char beginLine[kLineBufferSize];
    std::memcpy(beginLine, line, read.stored + 1);
    BlockFile file(pass);
    UudecodeState state;
    InitUudecodeState(&state);
    state.maxNameBytes = pass.limits.nameBytes;
    BlockOutcome block = DecodeBlock(input, line, read, file, state);
    if (block.failed) return PartResult::kFailed;
    // An empty block is an empty item.
    if (block.complete && state.hasName && !file.Open()) return PartResult::kFailed;
    if (!file.Finish()) return PartResult::kFailed;

    bool dropped = false;
    if (block.complete && state.hasName) {
      const OfferResult offered =
          OfferItem(pass, file.Path(), state.name.empty() ? "attach.bin" : state.name, false,
                    nullptr, state.nameShortened);
      if (offered == OfferResult::kFailed) return PartResult::kFailed;
      if (offered == OfferResult::kDropped) {
        dropped = true;
        pass.modified = true;
      }
    }

    if (dropped) {
      // Go on after the block, or at the begin line that ended it.
      input.SetState(kGood);
      input.SeekRead(block.resumeAt);
      lineStart = !block.endsMidLine;
      continue;
    }
    input.SetState(kGood);
    if (!block.complete) {
      // The begin line is text; the text goes on at the line after it.
      CopyAsText(output, beginLine, read);
      lineStart = !read.partial;
      input.SeekRead(read.mark + static_cast<std::int64_t>(read.count));
      continue;
    }
    input.SeekRead(read.mark);
    textUntil = block.resumeAt;
  }
}

}  // namespace zel
