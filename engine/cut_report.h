// What the engine tells its host when it cuts or relabels content on its own
// (not at the host's word): a part in a transfer encoding it cannot read, a
// multipart that no delimiter opens, a Content-Type without a usable type, an
// item's name shortened for the host.
// (Parts nested past the limit fail the whole pass instead.) Like a parser's warning callback: the pass goes on,
// and the host decides what to say. Apart from MailSink, whose operations map
// slot by slot onto the COM callback.
#ifndef ZEL_ENGINE_CUT_REPORT_H_
#define ZEL_ENGINE_CUT_REPORT_H_

#include <cstdint>
#include <string>

namespace zel {

enum class CutKind {
  kUnknownEncoding,       // cut: the host cannot be shown its content
  kUndelimitedMultipart,  // relabelled text/plain and offered whole
  kUnusableContentType,   // relabelled application/octet-stream and offered
  kNameShortened,         // an item's name past the limit, offered as its start and end
  kChecksumMismatch,      // a yEnc block whose size or CRC is not the one it declares, offered as decoded
};

struct CutReport {
  CutKind kind = CutKind::kUnknownEncoding;
  // The part's place: "" for the top level, "2.1" for the first body part of
  // the second one (an attached message's own body adds no number).
  std::string part;
  std::string contentType;  // the part's Content-Type line as read, or empty
  // Where the part's body starts in the stream it was read from: the message
  // for the top level, the body part between its delimiters below it.
  std::int64_t offset = 0;
};

class CutReporter {
 public:
  virtual ~CutReporter() {}
  virtual void OnCut(const CutReport& report) = 0;
};

// "unknown-encoding", "undelimited-multipart", "unusable-content-type",
// "name-shortened", "checksum-mismatch".
const char* CutKindName(CutKind kind);

}  // namespace zel

#endif  // ZEL_ENGINE_CUT_REPORT_H_
