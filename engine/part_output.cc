/*
 * Writes the text around part bodies and keeps the state that joins them. NoteLineEnd leaves in
 * pass.lineOpen whether a body stopped in mid-line, and EndOpenLine uses it up before the next
 * delimiter, so it has to run ahead of WriteDelimiter.
 */
#include "engine/part_output.h"

namespace zel {

int WritePartHeaders(OutputStream& output, const PartContext& part) {
  if (!part.contentType) return -1;
  // Formatted before the first write, so that a failure leaves the output untouched.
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

void NoteLineEnd(Pass& pass, InputStream& input, std::int64_t bodyStart) {
  // The leaf read its body to the end: only the last byte is looked at again.
  input.SetState(kGood);
  const std::int64_t end = input.TellRead();
  char c = '\n';
  // An empty body leaves the line feed in place and counts as ended, since the header section
  // closed its own line.
  if (end > bodyStart) {
    input.SeekRead(end - 1);
    if (!input.ReadChar(c)) c = '\n';
  }
  pass.lineOpen = c != '\n';
}

OutputStream& EndOpenLine(Pass& pass, OutputStream& output) {
  if (pass.lineOpen) output.WriteText("\r\n");
  pass.lineOpen = false;
  return output;
}

void ReportCut(Pass& pass, CutKind kind, const PartContext& part, std::int64_t offset) {
  // Counted even without a reporter: ProcessMultipart compares this count to decide whether a
  // signed body part may go out as it was read.
  ++pass.reshaped;
  if (pass.reporter == nullptr) return;
  CutReport report;
  report.kind = kind;
  report.offset = offset;
  try {
    report.part = pass.partPath;
    if (part.contentTypeLine) report.contentType = *part.contentTypeLine;
  } catch (const std::bad_alloc&) {
    // The report goes out with what it could hold.
  }
  pass.reporter->OnCut(report);
}

OutputStream& WriteDelimiter(OutputStream& output, const std::string& boundary, bool closing) {
  // Boundary b1 gives --b1, or --b1-- when closing.
  output.WriteText("--").WriteText(boundary.c_str());
  if (closing) output.WriteText("--");
  return output.WriteText("\r\n");
}

}  // namespace zel
