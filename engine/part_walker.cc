#include "engine/part_walker.h"

#include "engine/attachment.h"
#include "engine/body_part_scanner.h"
#include "engine/text_part.h"
#include "platform/file.h"
#include "platform/temp_file.h"

namespace zel {
namespace {

constexpr const char* kDefaultTextType = "Content-Type: text/plain; charset=us-ascii";
constexpr const char* kDefaultDigestType = "Content-Type: message/rfc822";

void TakeTransferEncoding(HeaderBlock& block, PartContext& part) {
  if (auto line = ExtractHeader(block, "Content-Transfer-Encoding:")) {
    part.hasEncoding = true;
    part.encoding = ParseTransferEncoding(line->c_str());
  }
}

bool IsPlainTextPart(const PartContext& part) {
  const ContentType& ct = *part.contentType;
  if (!EqualsIgnoreCase(ct.type.c_str(), "text") || !EqualsIgnoreCase(ct.subtype.c_str(), "plain")) {
    return false;
  }
  if (part.dispositionLine && part.dispositionLine->find("attachment") != std::string::npos) {
    return false;
  }
  return GetParam(ct, "name") == nullptr;
}

// Reads the header block of a body part copied to `input` and dispatches it.
int DispatchBodyPart(Pass& pass, InputStream& input, OutputStream& output, bool inDigest,
                     int depth) {
  std::optional<HeaderBlock> block = ReadHeaderBlock(input);
  if (!block) return PartFailed;
  PartContext part;
  TakeTransferEncoding(*block, part);
  part.contentTypeLine = ExtractHeader(*block, "Content-Type:");
  if (!part.contentTypeLine) part.contentTypeLine = inDigest ? kDefaultDigestType : kDefaultTextType;
  part.dispositionLine = ExtractHeader(*block, "Content-Disposition:");
  part.headerBlock = std::move(*block);
  return DispatchPart(pass, input, output, part, depth);
}

}  // namespace

int DispatchPart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part,
                 int depth) {
  int result = PartFailed;
  if (depth <= kMaxNestingDepth) {
    if (!part.contentTypeLine) part.contentTypeLine = FindHeader(part.headerBlock, "Content-Type:");
    if (part.contentTypeLine) part.contentType = ParseContentType(part.contentTypeLine->c_str());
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
      } else if (EqualsIgnoreCase(ct.type.c_str(), "message")) {
        result = ProcessAttachedMessage(pass, input, output, part, depth);
      } else if (IsPlainTextPart(part)) {
        result = ProcessTextPart(pass, input, output, part);
      } else {
        result = ProcessAttachment(pass, input, output, part);
      }
    }
  }
  part.contentType.reset();
  part.contentTypeLine.reset();
  part.dispositionLine.reset();
  return result;
}

int WritePartHeaders(OutputStream& output, const PartContext& part) {
  if (!part.contentType) return -1;
  std::optional<std::string> line = FormatContentType(*part.contentType);
  if (!line) return -1;
  if (!part.headersWritten) output.WriteText(part.headerBlock.c_str());
  output.WriteText(line->c_str()).WriteText("\r\n");
  if (!part.headersWritten && part.hasEncoding &&
      !EqualsIgnoreCase(part.contentType->type.c_str(), "multipart")) {
    if (std::optional<std::string> encoding = FormatTransferEncoding(part.encoding)) {
      output.WriteText(encoding->c_str()).WriteText("\r\n");
    }
  }
  if (part.dispositionLine) output.WriteText(part.dispositionLine->c_str()).WriteText("\r\n");
  output.WriteText("\r\n");
  return 0;
}

int ProcessMultipart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part,
                     int depth) {
  const char* boundaryParam = GetParam(*part.contentType, "boundary");
  if (boundaryParam == nullptr) return PartFailed;
  const std::string boundary = boundaryParam;
  const bool inDigest = EqualsIgnoreCase(part.contentType->subtype.c_str(), "digest");
  if (WritePartHeaders(output, part) == -1) return PartFailed;

  int result = PartFailed;
  bool firstPart = true;
  for (;;) {
    const std::int64_t mark = output.TellWrite();
    const std::string path = MakeTempFileName();
    if (path.empty()) {
      pass.failed = true;
      break;
    }
    OutputStream copy;
    if (!copy.Open(path.c_str())) pass.failed = true;
    bool sawText = false;
    const int copied = CopyBodyPart(input, copy, boundary, pass.line, &sawText);
    copy.Close();
    if (copy.HadError()) pass.failed = true;
    if (copied == -1) {
      platform::RemoveFile(path.c_str());
      // Text with no delimiter line of its boundary at all is lost: say so.
      if (firstPart && sawText) pass.modified = true;
      result = PartWritten;
      break;
    }
    firstPart = false;

    WriteDelimiter(output, boundary, false);
    InputStream body;
    if (!body.Open(path.c_str())) pass.failed = true;
    const int partResult = DispatchBodyPart(pass, body, output, inDigest, depth + 1);
    if (body.HadError()) pass.failed = true;
    body.Close();
    platform::RemoveFile(path.c_str());

    if (partResult != PartWritten) {
      output.TruncateAt(mark);
      // Content cut for a failure rather than by the host's answer.
      if (partResult == PartFailed) pass.modified = true;
    }
    result = partResult;
  }
  if (part.closeAtEnd) WriteDelimiter(output, boundary, true);
  return result;
}

int ProcessAttachedMessage(Pass& pass, InputStream& input, OutputStream& output,
                           PartContext& part, int depth) {
  if (WritePartHeaders(output, part) == -1) return PartFailed;
  std::optional<HeaderBlock> block = ReadHeaderBlock(input);
  if (!block) return PartWritten;
  PartContext inner;
  inner.contentTypeLine = ExtractHeader(*block, "Content-Type:");
  if (!inner.contentTypeLine) inner.contentTypeLine = kDefaultTextType;
  TakeTransferEncoding(*block, inner);
  inner.headerBlock = std::move(*block);
  return DispatchPart(pass, input, output, inner, depth + 1);
}

OutputStream& WriteDelimiter(OutputStream& output, const std::string& boundary, bool closing) {
  output.WriteText("--").WriteText(boundary.c_str());
  if (closing) output.WriteText("--");
  return output.WriteText("\r\n");
}

std::string MakeTempFileName() { return platform::CreateTempFile("zel"); }

}  // namespace zel
