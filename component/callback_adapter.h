// The engine's MailSink over the host's IZelMailTestCallback: each operation
// converts its strings between the ANSI code page and UTF-16, calls the
// callback slot of the same position (sink slot k is COM slot k + 2) and
// turns the HRESULT into a bool, true for every success code (S_FALSE too).
// The callback is borrowed: the adapter never adds or releases a reference.
#ifndef ZEL_COMPONENT_CALLBACK_ADAPTER_H_
#define ZEL_COMPONENT_CALLBACK_ADAPTER_H_

#include <string>

#include "component/zelmail_com.h"
#include "engine/mail_sink.h"

namespace zel {

class CallbackAdapter final : public MailSink {
 public:
  // With no callback, OnMessageStart answers true and every other operation
  // false, touching nothing.
  IZelMailTestCallback* callback = nullptr;

  bool OnMessageStart(bool flag) override;
  bool OnExtractedFile(const char* path, const char* name, bool html,
                       const char* headers) override;
  bool AllowExtraction() override;
  bool AllowCertification() override;
  bool GetCertificationText(std::string& text) override;
  bool GetAuxiliaryText(std::string& text) override;
  bool GetCertificationCharset(std::string& charset) override;
  bool GetCheckedMark(std::string& mark) override;
  bool OnMessageHeaders(const char* headers) override;
  bool OnMessageCharset(const char* charset) override;
};

}  // namespace zel

#endif  // ZEL_COMPONENT_CALLBACK_ADAPTER_H_
