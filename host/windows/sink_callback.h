// The host's IZelMailTestCallback over a MailSink: every call the component
// makes is converted from UTF-16 to the ANSI code page and answered by the
// sink, so the COM host gives the same answers as the engine's direct host.
// It lives on the stack of whoever runs the pass; reference counts are not
// kept, since the component never adds or releases references to it.
#ifndef ZEL_HOST_WINDOWS_SINK_CALLBACK_H_
#define ZEL_HOST_WINDOWS_SINK_CALLBACK_H_

#include "component/zelmail_com.h"
#include "engine/mail_sink.h"

namespace zel::host {

class SinkCallback final : public IZelMailTestCallback {
 public:
  explicit SinkCallback(MailSink& sink) : sink_(sink) {}
  SinkCallback(const SinkCallback&) = delete;
  SinkCallback& operator=(const SinkCallback&) = delete;
  virtual ~SinkCallback() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE OnMessageStart(VARIANT_BOOL flag) override;
  HRESULT STDMETHODCALLTYPE OnExtractedFile(LPCWSTR path, LPCWSTR name, VARIANT_BOOL html,
                                            LPCWSTR headers) override;
  HRESULT STDMETHODCALLTYPE AllowExtraction() override;
  HRESULT STDMETHODCALLTYPE AllowCertification() override;
  HRESULT STDMETHODCALLTYPE GetCertificationText(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetAuxiliaryText(BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetCertificationCharset(BSTR* charset) override;
  HRESULT STDMETHODCALLTYPE GetCheckedMark(BSTR* mark) override;
  HRESULT STDMETHODCALLTYPE OnMessageHeaders(LPCWSTR headers) override;
  HRESULT STDMETHODCALLTYPE OnMessageCharset(LPCWSTR charset) override;

 private:
  MailSink& sink_;
};

}  // namespace zel::host

#endif  // ZEL_HOST_WINDOWS_SINK_CALLBACK_H_
