// Text for a log line or a terminal that may carry a sender's bytes (an
// item's name, a header, a scanner's answer): control bytes are shown as
// escapes, so none reaches a terminal or a log reader raw, and the text stays
// one line. C0 controls and DEL always; the C1 controls (0x80 to 0x9F) as
// single bytes, since a log that is not checked for UTF-8 hands them on as
// controls, and as the two-byte UTF-8 spelling of U+0080 to U+009F. Other
// bytes, valid UTF-8 or not, are kept.
#ifndef ZEL_HOST_LOG_TEXT_H_
#define ZEL_HOST_LOG_TEXT_H_

#include <string>

namespace zel::host {

std::string EscapeLogText(const std::string& text);

}  // namespace zel::host

#endif  // ZEL_HOST_LOG_TEXT_H_
