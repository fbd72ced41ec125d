/*
 * Lets a COM component put its questions to a plain C++ MailSink. Each callback method turns its
 * wide strings into ANSI, asks the sink method of the same name and returns the yes or no as an
 * HRESULT. Guarded wraps those calls to turn exceptions into failure codes, and OutText does the
 * same for answers that carry text.
 */
#include "host/windows/sink_callback.h"

#include <new>
#include <string>

#include "component/ansi_text.h"

namespace zel::host {

namespace {

// Yes is S_OK, no is a failure code: the component counts every success
// code, S_FALSE included, as yes.
HRESULT Answer(bool yes) { return yes ? S_OK : E_FAIL; }

// Nothing may escape across the COM boundary.
template <typename Call>
HRESULT Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Writes `*out` only for a yes with some text. After a no or an empty text it keeps the value it
// had, so a caller that reads it must have set it to null first. A BSTR stored there is the
// caller's to free.
template <typename Ask>
HRESULT OutText(BSTR* out, Ask ask) {
  if (out == nullptr) return E_POINTER;
  return Guarded([&] {
    std::string text;
    bool yes = ask(text);
    if (yes && !text.empty()) {
      *out = AnsiToBstr(text.c_str());
      if (*out == nullptr) return E_OUTOFMEMORY;
    }
    return Answer(yes);
  });
}

}  // namespace

// No reference is counted here: ComponentPass holds the object in an optional, and that member
// decides how long it lives.
HRESULT SinkCallback::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IZelMailTestCallback)) {
    *out = static_cast<IZelMailTestCallback*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT SinkCallback::OnMessageStart(VARIANT_BOOL flag) {
  // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE and any other value counts as
  // true.
  return Guarded([&] { return Answer(sink_.OnMessageStart(flag != VARIANT_FALSE)); });
}

HRESULT SinkCallback::OnExtractedFile(LPCWSTR path, LPCWSTR name, VARIANT_BOOL html,
                                      LPCWSTR headers) {
  // The conversions happen inside the guarded call, so what they throw is caught as well. The
  // converted strings are locals: a sink that needs them after it returns must copy them.
  return Guarded([&] {
    AnsiText ansiPath(path);
    AnsiText ansiName(name);
    AnsiText ansiHeaders(headers);
    return Answer(sink_.OnExtractedFile(ansiPath.Get(), ansiName.Get(), html != VARIANT_FALSE,
                                        ansiHeaders.Get()));
  });
}

HRESULT SinkCallback::AllowExtraction() {
  return Guarded([&] { return Answer(sink_.AllowExtraction()); });
}

HRESULT SinkCallback::AllowCertification() {
  return Guarded([&] { return Answer(sink_.AllowCertification()); });
}

HRESULT SinkCallback::GetCertificationText(BSTR* text) {
  return OutText(text, [&](std::string& s) { return sink_.GetCertificationText(s); });
}

HRESULT SinkCallback::GetAuxiliaryText(BSTR* text) {
  return OutText(text, [&](std::string& s) { return sink_.GetAuxiliaryText(s); });
}

HRESULT SinkCallback::GetCertificationCharset(BSTR* charset) {
  return OutText(charset, [&](std::string& s) { return sink_.GetCertificationCharset(s); });
}

HRESULT SinkCallback::GetCheckedMark(BSTR* mark) {
  return OutText(mark, [&](std::string& s) { return sink_.GetCheckedMark(s); });
}

HRESULT SinkCallback::OnMessageHeaders(LPCWSTR headers) {
  return Guarded([&] {
    AnsiText text(headers);
    return Answer(sink_.OnMessageHeaders(text.Get()));
  });
}

HRESULT SinkCallback::OnMessageCharset(LPCWSTR charset) {
  return Guarded([&] {
    AnsiText text(charset);
    return Answer(sink_.OnMessageCharset(text.Get()));
  });
}

}  // namespace zel::host
