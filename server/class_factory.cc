/*
 * Wraps a creation function in a COM class factory whose reference count also drives the module
 * lock. CreateClassFactory builds the object with a count of zero and lets QueryInterface take the
 * first reference; after that AddRef and Release lock or unlock the module as the count crosses
 * between one and two.
 */
#include "server/class_factory.h"

#include <new>

#include "component/interface_table.h"

namespace zel {
namespace {

const InterfaceTableEntry kClassFactoryInterfaces[] = {
    {&IID_IClassFactory, 0, InterfaceAtOffset},
    {nullptr, 0, InterfaceEnd},
};

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(CreationFunction create) : create(create) {
    ::InitializeCriticalSection(&countLock);
  }
  ~ClassFactory() { ::DeleteCriticalSection(&countLock); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFromTable(this, kClassFactoryInterfaces, iid, out);
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    ::EnterCriticalSection(&countLock);
    LONG count = ::InterlockedIncrement(&referenceCount);
    if (count == 2) LockModule();
    ::LeaveCriticalSection(&countLock);
    return static_cast<ULONG>(count);
  }

  ULONG STDMETHODCALLTYPE Release() override {
    ::EnterCriticalSection(&countLock);
    LONG count = ::InterlockedDecrement(&referenceCount);
    ::LeaveCriticalSection(&countLock);
    // Done outside the critical section because the destructor deletes it. Going from 2 to 1 gives
    // back the lock that AddRef took.
    if (count == 0) delete this;
    else if (count == 1) UnlockModule();
    return static_cast<ULONG>(count);
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // COM lets an aggregating outer object ask for nothing but IUnknown.
    if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return create(outer, iid, out);
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) LockModule();
    else UnlockModule();
    return S_OK;
  }

 private:
  volatile LONG referenceCount = 0;
  CreationFunction create;
  CRITICAL_SECTION countLock;
};

}  // namespace

HRESULT CreateClassFactory(CreationFunction create, REFIID iid, void** out) {
  auto* factory = new (std::nothrow) ClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(iid, out);
  // After a failed query the count is still zero, so no Release would free the factory.
  if (hr != S_OK) delete factory;
  return hr;
}

}  // namespace zel
