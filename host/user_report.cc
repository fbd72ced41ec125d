/*
 * Puts events into words for the user. ReportLine joins program, subject and text into one escaped
 * line; CutNotice turns a cut reported by the engine into a sentence, hands it to its callback and
 * then passes the same report to the trace.
 */
#include "host/user_report.h"

#include "host/log_text.h"

namespace zel::host {

std::string ReportLine(const std::string& programName, const std::string& subject,
                       const std::string& text) {
  std::string line = programName + ": ";
  if (!subject.empty()) line += subject + ": ";
  line += text;
  // Escaping covers the joined line, so control bytes in the subject are caught too; the newline
  // comes after it and stays a real line end.
  return EscapeLogText(line) + "\n";
}

void CutNotice::OnCut(const CutReport& report) {
  std::string text;
  switch (report.kind) {
    case CutKind::kUnknownEncoding:
      text = "cut a part in an unknown transfer encoding";
      break;
    case CutKind::kUndelimitedMultipart:
      text = "a multipart that no delimiter opens was offered whole and written as text/plain";
      break;
    case CutKind::kUnusableContentType:
      text = "a part without a usable Content-Type was offered as application/octet-stream";
      break;
    case CutKind::kNameShortened:
      text = "an item's name over the name limit was offered as its start and its last 255 bytes";
      break;
    case CutKind::kChecksumMismatch:
      text = "a yEnc block whose size or CRC is not the one its lines give was offered as decoded";
      break;
  }
  // An empty part stands for the body itself. Part "2" of type "image/png" ends the text with "
  // (part 2, image/png)".
  text += report.part.empty() ? " (the message body" : " (part " + report.part;
  if (!report.contentType.empty()) text += ", " + report.contentType;
  text += ")";
  report_(text);
  if (trace_ != nullptr) trace_->Cut(report);
}

}  // namespace zel::host
