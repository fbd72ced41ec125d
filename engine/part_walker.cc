#include "engine/part_walker.h"

#include <utility>

#include "decoding/decode_stream.h"
#include "engine/attachment.h"
#include "engine/drop_notice.h"
#include "engine/body_part_scanner.h"
#include "engine/part_input.h"
#include "engine/part_output.h"
#include "engine/pass_temp_file.h"
#include "engine/text_part.h"
#include "platform/file.h"
#include "platform/temp_file.h"
#include "stream/scratch_buffer.h"
#include "stream/window.h"

namespace zel {

// Reads the header section of an attached message at `input` and walks it.
PartResult WalkAttachedMessage(Pass& pass, InputStream& input, OutputStream& output, int depth);

namespace {

// A scratch copy that could not be written or read back: the memory ran out
// and no spill file could be made, written or read.
void FailScratch(Pass& pass) {
  if (pass.scratch.diskLimitReached) {
    FailTempDiskLimit(pass);
    return;
  }
  pass.Fail(FailureKind::kTempFile,
            platform::TempDirectory() + ": scratch copy failed: " + platform::LastErrorText());
}

constexpr const char* kDefaultTextType = "Content-Type: text/plain; charset=us-ascii";
constexpr const char* kDefaultDigestType = "Content-Type: message/rfc822";

// A delivery or disposition report holds status fields, not a message: it is
// never walked as one, where the engine's own header lines would not belong.
bool IsStatusReport(const ContentType& ct) {
  if (!EqualsIgnoreCase(ct.type.c_str(), "message")) return false;
  for (const char* subtype : {"delivery-status", "disposition-notification", "global-delivery-status",
                              "global-disposition-notification", "feedback-report"}) {
    if (EqualsIgnoreCase(ct.subtype.c_str(), subtype)) return true;
  }
  return false;
}

// A part that readers show as text, as opposed to one they save as a file.
// A status report is text unless it looks like a file to them: a name, an
// attachment disposition, or an encoding they decode first.
bool IsPlainTextPart(const PartContext& part) {
  const ContentType& ct = *part.contentType;
  const bool report = IsStatusReport(ct);
  if (report && part.hasEncoding &&
      (part.encoding == EncodingBase64 || part.encoding == EncodingQuotedPrintable ||
       part.encoding == EncodingUuencode)) {
    return false;
  }
  if (!report &&
      (!EqualsIgnoreCase(ct.type.c_str(), "text") || !EqualsIgnoreCase(ct.subtype.c_str(), "plain"))) {
    return false;
  }
  if (part.attachmentInBlock ||
      (part.dispositionLine && part.dispositionLine->find("attachment") != std::string::npos)) {
    return false;
  }
  return GetParam(ct, "name") == nullptr && FindParam(part.dispositionParams, "filename") == nullptr;
}

// Reads the header block of a body part copied to `input` and dispatches it.
PartResult DispatchBodyPart(Pass& pass, InputStream& input, OutputStream& output, bool inDigest,
                            int depth) {
  const std::int64_t start = input.TellRead();
  std::optional<HeaderBlock> block = ReadPartHeaders(pass, input);
  if (!block) return PartResult::kFailed;
  CheckSection(pass, input, start, *block);
  PartContext part;
  TakeBodyPartHeaders(std::move(*block), part);
  if (!part.contentTypeLine) part.contentTypeLine = inDigest ? kDefaultDigestType : kDefaultTextType;
  return DispatchPart(pass, input, output, part, depth);
}

// The least transfer encoding that carries these bytes as they are.
TransferEncoding EncodingFor(InputStream& input, char* chunk, std::size_t size) {
  TransferEncoding code = Encoding7Bit;
  std::size_t lineLength = 0;
  char previous = '\n';
  while (input.Good()) {
    const std::size_t n = input.ReadBlock(chunk, size);
    for (std::size_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      const bool bareCr = previous == '\r' && c != '\n';
      if (c == '\0' || bareCr || (c == '\n' && previous != '\r') || ++lineLength > 998) {
        return EncodingBinary;
      }
      if (c == '\n') lineLength = 0;
      if ((static_cast<unsigned char>(c) & 0x80) != 0) code = Encoding8Bit;
      previous = c;
    }
  }
  return previous == '\r' ? EncodingBinary : code;
}

// An attached message in base64, quoted-printable or uuencode: readers decode
// it and show the message inside, so it is decoded, walked as the message it
// is and written back decoded.
PartResult ProcessEncodedMessage(Pass& pass, InputStream& input, OutputStream& output,
                                 PartContext& part, int depth) {
  ScratchBuffer scratch(pass.scratch);
  OutputStream decoded;
  if (!decoded.Open(scratch)) {
    pass.Fail(FailureKind::kMemory, "no memory for a scratch copy's buffer");
    return PartResult::kFailed;
  }
  if (DecodePart(pass, input, decoded, part.encoding) != 0) return PartResult::kFailed;
  decoded.Close();
  if (decoded.HadError()) {
    FailScratch(pass);
    return PartResult::kFailed;
  }

  PartResult result = PartResult::kFailed;
  InputStream message;
  if (!OpenPart(pass, message, scratch)) return PartResult::kFailed;
  part.encoding = EncodingFor(message, pass.line, kLineBufferSize);
  part.hasEncoding = true;
  message.SetState(kGood);
  message.SeekRead(0);
  if (WritePartHeaders(output, part) == 0) result = WalkAttachedMessage(pass, message, output, depth);
  if (message.HadError()) FailScratch(pass);
  return result;
}

// A multipart in which no delimiter opens a body part: readers show its body
// as one whole, so it is offered as one item and written back as plain text,
// where no reader looks for parts the host did not see.
PartResult ProcessUndelimitedMultipart(Pass& pass, InputStream& input, OutputStream& output,
                                       PartContext& part) {
  std::optional<ContentType> text = CreateContentType("text", "plain");
  if (!text) return PartResult::kFailed;
  if (const char* mark = GetParam(*part.contentType, "x-zel-checked")) {
    if (!AddParam(*text, "x-zel-checked", mark)) return PartResult::kFailed;
  }
  bool html = false;
  const std::string name = DisplayName(part, html);
  // The name makes the next pass offer the same item again.
  if (!AddParam(*text, "name", name.c_str())) return PartResult::kFailed;
  part.contentType = std::move(text);
  pass.modified = true;
  ReportCut(pass, CutKind::kUndelimitedMultipart, part, input.TellRead());
  const std::int64_t bodyStart = input.TellRead();
  const PartResult result = ProcessAttachment(pass, input, output, part);
  if (result == PartResult::kWritten) NoteLineEnd(pass, input, bodyStart);
  return result;
}

// Writes the body part that `source` holds as it was read, after the
// rewritten one was cut back out; the delimiter that follows starts a line.
bool CopyAsRead(Pass& pass, InputSource& source, OutputStream& output) {
  if (!source.Seek(0)) return false;
  InputStream body;
  if (!OpenPart(pass, body, source)) return false;
  char last = '\n';
  while (body.Good()) {
    const std::size_t n = body.ReadBlock(pass.line, kLineBufferSize);
    if (n > 0) {
      output.WriteBytes(pass.line, n);
      last = pass.line[n - 1];
    }
  }
  pass.lineOpen = last != '\n';
  return !body.HadError();
}

}  // namespace

PartResult DispatchPart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part,
                        int depth) {
  PartResult result = PartResult::kFailed;
  // Bounded before anything of the part is parsed or written, so that no
  // message can exhaust the stack.
  if (depth > pass.limits.nestingDepth) {
    pass.Fail(FailureKind::kLimit, "parts nested deeper than the limit of " +
                                       std::to_string(pass.limits.nestingDepth) + " levels");
  } else {
    if (!part.contentTypeLine) part.contentTypeLine = FindHeader(part.headerBlock, "Content-Type:");
    if (part.contentTypeLine) {
      part.contentType = ParseContentType(part.contentTypeLine->c_str());
      if (!part.contentType) {
        part.contentType = ParseContentTypeAsData(part.contentTypeLine->c_str());
        if (part.contentType) ReportCut(pass, CutKind::kUnusableContentType, part, input.TellRead());
      }
    }
    if (part.dispositionLine) {
      if (std::optional<std::string> line = NormalizeParamLine(*part.dispositionLine, part.dispositionParams)) {
        part.dispositionLine = std::move(line);
      }
    }
  }
  if (part.contentType) {
    ContentType& ct = *part.contentType;
    bool marked = true;
    if (!pass.checkedMark.empty()) {
      // The mark becomes the first parameter of every part that is written.
      RemoveParam(ct, "x-zel-checked");
      marked = PrependParam(ct, "x-zel-checked", pass.checkedMark.c_str());
    }
    if (marked) {
      if (EqualsIgnoreCase(ct.type.c_str(), "multipart")) {
        result = ProcessMultipart(pass, input, output, part, depth);
      } else if (EqualsIgnoreCase(ct.type.c_str(), "message") && !IsStatusReport(ct)) {
        result = ProcessAttachedMessage(pass, input, output, part, depth);
      } else {
        const std::int64_t bodyStart = input.TellRead();
        result = IsPlainTextPart(part) ? ProcessTextPart(pass, input, output, part)
                                       : ProcessAttachment(pass, input, output, part);
        if (result == PartResult::kWritten) NoteLineEnd(pass, input, bodyStart);
      }
    }
  }
  part.contentType.reset();
  part.contentTypeLine.reset();
  part.dispositionLine.reset();
  return result;
}

PartResult ProcessMultipart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part,
                            int depth) {
  const std::optional<std::string> boundary = UsableBoundary(*part.contentType);
  if (!boundary) return ProcessUndelimitedMultipart(pass, input, output, part);
  const bool inDigest = EqualsIgnoreCase(part.contentType->subtype.c_str(), "digest");
  // The body parts of a multipart/signed are what its signature covers: each
  // goes out as it was read, unmarked, unless the walk dropped, cut or
  // reshaped something in it. The outermost one copies; the copy holds any
  // signed part inside it.
  const bool keepSigned =
      !pass.inSignedParts && EqualsIgnoreCase(part.contentType->subtype.c_str(), "signed");
  const bool checking = pass.checkSections || pass.inSignedParts || keepSigned;
  const std::int64_t bodyStart = input.TellRead();

  PartResult result = PartResult::kFailed;
  bool firstPart = true;
  bool anyWritten = false;
  PartResult lastCut = PartResult::kDropped;
  int partNumber = 0;
  // The previous part ended after a long delimiter line rather than at it.
  bool opened = false;
  for (;;) {
    // A failed pass is over: nothing more is offered or written.
    if (pass.Failed()) break;
    std::int64_t mark = output.TellWrite();
    // In place where the multipart can be read again by seeking back;
    // otherwise (or when asked to) from a scratch copy.
    const bool inPlace = !pass.copyBodyParts && input.Rereadable();
    BodyPartLines lines(*boundary, opened);
    Window window(input, lines);
    ScratchBuffer scratch(pass.scratch);
    bool sawText = false;
    bool linesReshaped = false;
    bool sawFileLine = false;
    int found = 0;
    if (inPlace) {
      window.Begin();
      found = window.Ended() ? lines.result : 0;
      sawText = lines.sawText;
      sawFileLine = lines.sawFileLine;
    } else {
      OutputStream copy;
      if (!copy.Open(scratch)) {
        pass.Fail(FailureKind::kMemory, "no memory for a scratch copy's buffer");
        break;
      }
      found = CopyBodyPart(input, copy, *boundary, pass.line, &sawText, &linesReshaped, &sawFileLine,
                           &opened);
      copy.Close();
      if (copy.HadError()) {
        FailScratch(pass);
        break;
      }
    }
    if (found == -1) {
      if (firstPart) {
        // No delimiter opens a body part: readers take the body whole. A
        // blank body is written back as it is.
        input.SetState(kGood);
        input.SeekRead(bodyStart);
        if (sawText) return ProcessUndelimitedMultipart(pass, input, output, part);
        if (WritePartHeaders(output, part) == -1) return PartResult::kFailed;
        const bool copied = DecodePart(pass, input, output, EncodingBinary) == 0;
        NoteLineEnd(pass, input, bodyStart);
        return copied ? PartResult::kWritten : PartResult::kFailed;
      }
      // What follows the closing delimiter (read as the preamble of a part
      // that never opens) is left out of the output: kept as read, it must
      // hold nothing a reader could take for a file.
      if (checking && sawFileLine) ++pass.reshaped;
      // When every body part was cut or dropped, the multipart goes too:
      // one left with its closing delimiter alone would read differently.
      result = anyWritten ? PartResult::kWritten : lastCut;
      if (!anyWritten) return result;
      break;
    }
    if (firstPart) {
      if (WritePartHeaders(output, part) == -1) return PartResult::kFailed;
      firstPart = false;
      // A preamble is left out of the output; the same holds for it.
      if (checking && sawFileLine) ++pass.reshaped;
      // The headers stay whatever becomes of the part: cutting goes back to here.
      mark = output.TellWrite();
    }

    EndOpenLine(pass, output);
    WriteDelimiter(output, *boundary, false);
    InputStream body;
    if (!OpenPart(pass, body, inPlace ? static_cast<InputSource&>(window) : scratch)) break;
    const std::size_t pathLength = pass.partPath.size();
    pass.partPath += (pathLength == 0 ? "" : ".") + std::to_string(++partNumber);
    const std::int64_t partStart = output.TellWrite();
    const bool modifiedBefore = pass.modified;
    const std::uint64_t reshapedBefore = pass.reshaped;
    if (keepSigned) {
      pass.modified = false;
      pass.inSignedParts = true;
    }
    const std::size_t droppedBefore = pass.droppedNames.size();
    PartResult partResult = DispatchBodyPart(pass, body, output, inDigest, depth + 1);
    pass.partPath.resize(pathLength);
    if (inPlace && lines.reshaped) linesReshaped = true;
    if (checking && linesReshaped) ++pass.reshaped;
    const bool unchanged = !pass.modified && pass.reshaped == reshapedBefore;
    if (keepSigned) {
      pass.inSignedParts = false;
      pass.modified = pass.modified || modifiedBefore;
    }
    if (body.HadError()) {
      if (inPlace) {
        FailRead(pass, body, "cannot read a body part");
      } else {
        FailScratch(pass);
      }
    }
    body.Close();
    if (inPlace && (!window.SkipToEnd() || lines.result == -1)) {
      // The multipart could not be read to the end of this part: as without
      // a further part, nothing of it stays.
      FailRead(pass, input, "cannot read a multipart to the end of a body part");
      output.TruncateAt(mark);
      break;
    }

    if (keepSigned && partResult == PartResult::kWritten && unchanged && !pass.Failed()) {
      output.TruncateAt(partStart);
      const bool copied = CopyAsRead(pass, inPlace ? static_cast<InputSource&>(window) : scratch, output);
      if (!copied || (inPlace && (!window.SkipToEnd() || lines.result == -1))) {
        if (inPlace) {
          FailRead(pass, input, "cannot read a signed body part again");
        } else {
          FailScratch(pass);
        }
        output.TruncateAt(mark);
        break;
      }
    }

    if (inPlace) opened = lines.openedNext;

    // The host's notice takes the place of what it dropped, after the same delimiter.
    if (partResult == PartResult::kDropped && !pass.Failed()) {
      output.TruncateAt(partStart);
      if (WriteDropNotice(pass, output, droppedBefore)) partResult = PartResult::kWritten;
    }
    if (partResult != PartResult::kWritten) {
      output.TruncateAt(mark);
      // Content cut for a failure rather than by the host's answer.
      if (partResult == PartResult::kFailed) pass.modified = true;
      lastCut = partResult;
    } else {
      anyWritten = true;
    }
    result = partResult;
  }
  if (part.closeAtEnd) WriteDelimiter(EndOpenLine(pass, output), *boundary, true);
  return result;
}

PartResult ProcessAttachedMessage(Pass& pass, InputStream& input, OutputStream& output,
                                  PartContext& part, int depth) {
  if (part.encoding == EncodingBase64 || part.encoding == EncodingQuotedPrintable ||
      part.encoding == EncodingUuencode) {
    return ProcessEncodedMessage(pass, input, output, part, depth);
  }
  if (WritePartHeaders(output, part) == -1) return PartResult::kFailed;
  return WalkAttachedMessage(pass, input, output, depth);
}

PartResult WalkAttachedMessage(Pass& pass, InputStream& input, OutputStream& output, int depth) {
  const std::int64_t start = input.TellRead();
  std::optional<HeaderBlock> block = ReadPartHeaders(pass, input);
  if (!block) return pass.Failed() ? PartResult::kFailed : PartResult::kWritten;
  CheckSection(pass, input, start, *block);
  PartContext inner;
  inner.contentTypeLine = ExtractHeader(*block, "Content-Type:");
  if (!inner.contentTypeLine) inner.contentTypeLine = kDefaultTextType;
  TakeTransferEncoding(*block, inner);
  KeepFirstHeader(*block, "Content-Disposition:");
  KeepFirstHeader(*block, "MIME-Version:");
  inner.headerBlock = std::move(*block);
  if (std::optional<std::string> disposition = FindHeader(inner.headerBlock, "Content-Disposition:")) {
    NormalizeParamLine(*disposition, inner.dispositionParams);
    inner.attachmentInBlock = disposition->find("attachment") != std::string::npos;
  }
  return DispatchPart(pass, input, output, inner, depth + 1);
}

}  // namespace zel
