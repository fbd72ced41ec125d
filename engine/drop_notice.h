// A notice in place of what the host dropped: where the engine cuts a body
// part because the host dropped an item in it, a host that gives the pass a
// NoticeWriter gets a short inline text/plain part written there instead,
// which tells the reader what was removed. Without one (the default) a
// dropped item leaves no trace. Apart from MailSink, whose operations map
// slot by slot onto the COM callback; the component sets none.
#ifndef ZEL_ENGINE_DROP_NOTICE_H_
#define ZEL_ENGINE_DROP_NOTICE_H_

#include <string>
#include <vector>

namespace zel {

class OutputStream;
struct Pass;

class NoticeWriter {
 public:
  virtual ~NoticeWriter() {}
  // The notice's text for the items dropped with one body part (their names
  // as offered, in the order the host dropped them); false: no notice.
  [[nodiscard]] virtual bool NoticeText(const std::vector<std::string>& names, std::string& text) = 0;
};

// Writes the notice part (header lines, the empty line, the text with CR LF
// line ends) for the items the host dropped since `droppedBefore` of
// pass.droppedNames. False, with nothing written, when there is no writer,
// no such item or no text.
[[nodiscard]] bool WriteDropNotice(Pass& pass, OutputStream& output, std::size_t droppedBefore);

}  // namespace zel

#endif  // ZEL_ENGINE_DROP_NOTICE_H_
