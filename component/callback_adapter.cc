/*
 * Passes the engine's questions to the host's COM callback and reduces each HRESULT to a bool. In
 * texts are widened into locals that outlive the host's call. Out texts share ReadOutText, which
 * gets the slot to call as a lambda and narrows the returned BSTR into the caller's string. The
 * borrowed callback pointer is the only state.
 */
#include "component/callback_adapter.h"

#include "component/ansi_text.h"

namespace zel {
namespace {

// VARIANT_TRUE is -1, not 1: a plain cast of true would give 1, which a host comparing against
// VARIANT_TRUE takes for false.
VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// An out text: the host may store a BSTR, which is ours to free whatever it
// answered; its text counts only with a success code.
template <typename Call>
bool ReadOutText(IZelMailTestCallback* callback, std::string& out, Call call) {
  // Without a callback the caller's string keeps its old content; past this test it is emptied,
  // even if the host then fails.
  if (callback == nullptr) return false;
  out.clear();
  BSTR text = nullptr;
  HRESULT hr = call(&text);
  struct FreeOnExit {
    BSTR text;
    ~FreeOnExit() { ::SysFreeString(text); }
  } owner{text};
  // Success with a null BSTR still returns true, leaving out empty. Text after an embedded NUL is
  // lost in the conversion.
  if (SUCCEEDED(hr) && text != nullptr) {
    AnsiText ansi(text);
    out = ansi.Get();  // may throw; the BSTR is still freed
  }
  return SUCCEEDED(hr);
}

}  // namespace

bool CallbackAdapter::OnMessageStart(bool flag) {
  if (callback == nullptr) return true;
  return SUCCEEDED(callback->OnMessageStart(ToVariantBool(flag)));
}

bool CallbackAdapter::OnExtractedFile(const char* path, const char* name, bool html,
                                      const char* headers) {
  if (callback == nullptr) return false;
  // All three conversions finish before the host is called, so one that throws leaves it uncalled.
  WideText wideHeaders(headers);
  WideText wideName(name);
  WideText widePath(path);
  return SUCCEEDED(callback->OnExtractedFile(widePath.Get(), wideName.Get(), ToVariantBool(html),
                                             wideHeaders.Get()));
}

bool CallbackAdapter::AllowExtraction() {
  return callback != nullptr && SUCCEEDED(callback->AllowExtraction());
}

bool CallbackAdapter::AllowCertification() {
  return callback != nullptr && SUCCEEDED(callback->AllowCertification());
}

bool CallbackAdapter::GetCertificationText(std::string& text) {
  // The lambda dereferences callback unchecked; ReadOutText runs it only after its own null test.
  return ReadOutText(callback, text, [this](BSTR* out) { return callback->GetCertificationText(out); });
}

bool CallbackAdapter::GetAuxiliaryText(std::string& text) {
  return ReadOutText(callback, text, [this](BSTR* out) { return callback->GetAuxiliaryText(out); });
}

bool CallbackAdapter::GetCertificationCharset(std::string& charset) {
  return ReadOutText(callback, charset,
                     [this](BSTR* out) { return callback->GetCertificationCharset(out); });
}

bool CallbackAdapter::GetCheckedMark(std::string& mark) {
  return ReadOutText(callback, mark, [this](BSTR* out) { return callback->GetCheckedMark(out); });
}

bool CallbackAdapter::OnMessageHeaders(const char* headers) {
  if (callback == nullptr) return false;
  WideText wide(headers);
  return SUCCEEDED(callback->OnMessageHeaders(wide.Get()));
}

bool CallbackAdapter::OnMessageCharset(const char* charset) {
  if (callback == nullptr) return false;
  WideText wide(charset);
  return SUCCEEDED(callback->OnMessageCharset(wide.Get()));
}

}  // namespace zel
