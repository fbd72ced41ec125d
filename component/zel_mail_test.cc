#include "component/zel_mail_test.h"

#include <new>

#include "component/ansi_text.h"
#include "component/callback_adapter.h"
#include "engine/mail_processor.h"
#include "component/interface_table.h"
#include "component/member_offer.h"

namespace zel {
namespace {

constexpr HRESULT kProcessAborted = HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED);

const InterfaceTableEntry kZelMailTestInterfaces[] = {
    {&IID_IZelMailTest, 0, InterfaceAtOffset},
    {nullptr, 0, InterfaceEnd},
};

// The three IZelMailTest methods and the state behind them; the IUnknown
// methods belong to the plain and the delegating variant.
class ZelMailTestBase : public IZelMailTest {
 public:
  HRESULT STDMETHODCALLTYPE SetCallback(IZelMailTestCallback* callback) override;
  HRESULT STDMETHODCALLTYPE ProcessMessage(BSTR input, BSTR output, VARIANT_BOOL flag) override;
  HRESULT STDMETHODCALLTYPE GetHeader(BSTR name, BSTR* value) override;

 protected:
  ZelMailTestBase() { LockModule(); }
  ~ZelMailTestBase() { UnlockModule(); }  // then the sinks go, then the engine

  MailProcessor engine;
  CallbackAdapter adapter;
  MemberOfferingSink members;  // over the adapter
};

HRESULT ZelMailTestBase::SetCallback(IZelMailTestCallback* callback) {
  if (callback == nullptr) return E_POINTER;
  adapter.callback = callback;
  members.inner = &adapter;
  engine.sink = &members;
  return S_OK;
}

HRESULT ZelMailTestBase::ProcessMessage(BSTR input, BSTR output, VARIANT_BOOL flag) {
  if (input == nullptr) return E_POINTER;
  try {
    AnsiText outputPath(output);
    AnsiText inputPath(input);
    members.offerMembers = OfferMembersSetting();
    members.limits = engine.limits;
    switch (engine.Process(inputPath.Get(), outputPath.Get(), flag == VARIANT_TRUE)) {
      case RewriteClean:
        return S_MAIL_CLEAN;
      case RewriteModified:
        return S_MAIL_MODIFIED;
      case RewriteUncertified:
        return S_MAIL_UNCERTIFIED;
      default:
        // The engine has removed its temporary files by now, whatever failed.
        // Memory that ran out and a host's exception keep the code hosts have
        // always been given for an exception in the pass.
        if (engine.failure.kind == FailureKind::kMemory || engine.failure.kind == FailureKind::kHost) {
          return kProcessAborted;
        }
        return E_FAIL;
    }
  } catch (...) {
    // Only the path conversions can throw: the engine lets nothing through.
    return kProcessAborted;
  }
}

HRESULT ZelMailTestBase::GetHeader(BSTR name, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  try {
    AnsiText headerName(name);
    std::optional<std::string> header = engine.GetHeader(headerName.Get());
    if (!header) return E_FAIL;
    *value = AnsiToBstr(header->c_str());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

class PlainZelMailTest final : public ZelMailTestBase {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(this, kZelMailTestInterfaces, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(::InterlockedIncrement(&referenceCount));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG count = ::InterlockedDecrement(&referenceCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 private:
  LONG referenceCount = 0;
};

// The inner object of an aggregate: its IUnknown is the outer object's.
class DelegatingZelMailTest final : public ZelMailTestBase {
 public:
  explicit DelegatingZelMailTest(IUnknown* outer) : outerUnknown(outer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    HRESULT hr = outerUnknown->QueryInterface(iid, out);
    if (FAILED(hr) && outerUnknown != static_cast<IUnknown*>(this)) {
      hr = QueryInterfaceFromTable(this, kZelMailTestInterfaces, iid, out);
    }
    return hr;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return outerUnknown->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return outerUnknown->Release(); }

 private:
  IUnknown* outerUnknown;  // not counted: the outer object owns the aggregate
};

// What the outer object holds: the non-delegating unknown with its own count.
class AggregatedZelMailTest final : public IUnknown {
 public:
  explicit AggregatedZelMailTest(IUnknown* outer) : inner(outer) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      if (out == nullptr) return E_POINTER;
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return QueryInterfaceFromTable(&inner, kZelMailTestInterfaces, iid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(::InterlockedIncrement(&referenceCount));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG count = ::InterlockedDecrement(&referenceCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 private:
  LONG referenceCount = 0;
  DelegatingZelMailTest inner;
};

}  // namespace

HRESULT CreatePlainZelMailTest(REFIID iid, void** out) {
  auto* object = new (std::nothrow) PlainZelMailTest;
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(iid, out);
  if (hr != S_OK) delete object;
  return hr;
}

HRESULT CreateAggregatedZelMailTest(IUnknown* outer, REFIID iid, void** out) {
  auto* object = new (std::nothrow) AggregatedZelMailTest(outer);
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(iid, out);
  if (hr != S_OK) delete object;
  return hr;
}

}  // namespace zel
