// zelhost.exe: the command-line host's options and trace on Windows, with
// the pass run by zelmail.dll through COM. The component is created by its
// CLSID, so the DLL must have been registered (regsvr32 zelmail.dll); the
// options become the answers of an IZelMailTestCallback, exactly as the
// Linux host's sink gives them.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "component/ansi_text.h"
#include "component/zelmail_com.h"
#include "host/host_run.h"
#include "host/windows/sink_callback.h"

namespace zel::host {

namespace {

std::string HexCode(HRESULT hr) {
  char text[16];
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// A BSTR owned for the duration of a call.
class OwnedBstr {
 public:
  explicit OwnedBstr(const char* text) {
    if (text != nullptr) value_ = AnsiToBstr(text);
  }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { ::SysFreeString(value_); }
  BSTR Get() const { return value_; }

 private:
  BSTR value_ = nullptr;
};

class ComApartment {
 public:
  ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  HRESULT Result() const { return hr_; }

 private:
  HRESULT hr_;
};

class ComponentRef {
 public:
  ~ComponentRef() {
    if (object != nullptr) object->Release();
  }
  IZelMailTest* object = nullptr;
};

// The pass run by zelmail.dll: a single-threaded apartment (the custom
// interfaces have no proxy), the component created by its CLSID, and the
// option sink behind an IZelMailTestCallback.
class ComponentPass : public MessagePass {
 public:
  bool Start(std::string& subject, std::string& error) override {
    if (FAILED(apartment_.Result())) {
      error = "cannot start COM: " + HexCode(apartment_.Result());
      return false;
    }
    HRESULT hr = ::CoCreateInstance(CLSID_ZelMailTest, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZelMailTest,
                                    reinterpret_cast<void**>(&component_.object));
    if (FAILED(hr)) {
      subject = "zelmail.dll";
      error = "cannot create ZelMailTest (is the module registered?): " + HexCode(hr);
      return false;
    }
    return true;
  }

  int Process(MailSink* sink, const char* input, const char* output, std::intptr_t, bool flag,
              std::string& detail) override {
    detail.clear();
    if (sink != nullptr) {
      callback_.emplace(*sink);
      component_.object->SetCallback(&*callback_);
    }
    OwnedBstr inputName(input);
    OwnedBstr outputName(output);
    HRESULT hr = component_.object->ProcessMessage(inputName.Get(), outputName.Get(),
                                                   flag ? VARIANT_TRUE : VARIANT_FALSE);
    if (hr == S_MAIL_CLEAN) return 0;
    if (hr == S_MAIL_MODIFIED) return 1;
    if (hr == S_MAIL_UNCERTIFIED) return 2;
    detail = HexCode(hr);
    return -1;
  }

  std::optional<std::string> Header(const std::string& name) override {
    OwnedBstr headerName(name.c_str());
    BSTR value = nullptr;
    if (component_.object->GetHeader(headerName.Get(), &value) != S_OK) return std::nullopt;
    AnsiText line(value);
    ::SysFreeString(value);
    return std::string(line.Get() != nullptr ? line.Get() : "");
  }

 private:
  // Declared in this order so that the callback outlives the component that
  // holds it, and the apartment outlives both. The component calls the
  // callback only inside ProcessMessage, so the sink behind it need not
  // outlive Process.
  ComApartment apartment_;
  std::optional<SinkCallback> callback_;
  ComponentRef component_;
};

}  // namespace

}  // namespace zel::host

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zel::host::ComponentPass pass;
  return zel::host::RunHost(args, "zelhost", pass);
}
