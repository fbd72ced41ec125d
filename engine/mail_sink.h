// The questions the engine asks its host during a pass. The order of the ten
// operations is part of the interface: the COM callback adapter maps it slot
// by slot onto the host's callback. Strings handed in are NUL-terminated,
// borrowed for the duration of the call, and null where absent. An out text is
// owned by the caller; the operation replaces its content.
#ifndef ZEL_ENGINE_MAIL_SINK_H_
#define ZEL_ENGINE_MAIL_SINK_H_

#include <string>

namespace zel {

class MailSink {
 public:
  virtual ~MailSink() {}

  // 1. First call of every pass; the result is ignored.
  virtual bool OnMessageStart(bool flag) = 0;
  // 2. An extracted item, decoded into the temporary file `path`, which is
  // deleted as soon as the call returns. `html` is set only for an unnamed
  // HTML body offered as "message.htm". `headers` is the part's header block,
  // null for a uuencoded block. True drops the item.
  [[nodiscard]] virtual bool OnExtractedFile(const char* path, const char* name, bool html,
                                             const char* headers) = 0;
  // 3. False: the attachment is neither extracted nor offered, and is written through.
  [[nodiscard]] virtual bool AllowExtraction() = 0;
  // 4. True: the certification step runs.
  [[nodiscard]] virtual bool AllowCertification() = 0;
  // 5. True: the certification part and `text` are written.
  [[nodiscard]] virtual bool GetCertificationText(std::string& text) = 0;
  // 6. Never called by the engine.
  virtual bool GetAuxiliaryText(std::string& text) = 0;
  // 7. A non-empty charset becomes the certification part's charset parameter.
  virtual bool GetCertificationCharset(std::string& charset) = 0;
  // 8. Whatever text it leaves is the checked mark of this pass.
  virtual bool GetCheckedMark(std::string& mark) = 0;
  // 9. The top header block as read, before any header is taken out.
  virtual bool OnMessageHeaders(const char* headers) = 0;
  // 10. The top Content-Type's charset parameter, when present.
  virtual bool OnMessageCharset(const char* charset) = 0;

  // Not one of the ten (the COM callback has no slot for it): the declared
  // Content-Type line of the part whose item the next OnExtractedFile
  // offers, taken out of the header block that call receives. Not called for
  // a uuencoded block. By default ignored.
  virtual void OnItemContentType(const char* contentTypeLine) { (void)contentTypeLine; }
};

}  // namespace zel

#endif  // ZEL_ENGINE_MAIL_SINK_H_
