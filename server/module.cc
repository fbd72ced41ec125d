/*
 * Holds the server's process-wide state and the exports through which COM obtains factories and
 * asks about unloading. AttachProcess fills serverModule first; DllGetClassObject then looks up
 * the class row, builds its factory on first demand and caches it, and DetachProcess releases that
 * cache. Factory references beyond the cached one raise lockCount, which DllCanUnloadNow reads.
 */
#include "server/module.h"

#include <new>

#include "component/interface_table.h"
#include "component/zel_mail_test.h"
#include "component/zelmail_com.h"
#include "server/class_factory.h"
#include "server/win32_registry.h"

namespace zel {
namespace {

constexpr WORD kRegistryScriptId = 101;

HRESULT UpdateClassRegistration(BOOL registering) {
  return ApplyRegistryScript(serverModule.instance, kRegistryScriptId, registering != FALSE);
}

// A null outer gives a plain object, any other an aggregated one. Running out of memory becomes a
// result code, since a C++ exception must not cross the COM boundary.
HRESULT CreateZelMailTest(IUnknown* outer, REFIID iid, void** out) {
  try {
    return outer == nullptr ? CreatePlainZelMailTest(iid, out)
                            : CreateAggregatedZelMailTest(outer, iid, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// A null description keeps the class selected for registration.
const char* NoDescription() { return nullptr; }
const CATID* NoCategories() { return nullptr; }
void NothingToStartOrStop(bool) {}

ClassTableEntry classTable[] = {
    {&CLSID_ZelMailTest, UpdateClassRegistration, CreateClassFactory, CreateZelMailTest, nullptr,
     NoDescription, NoCategories, NothingToStartOrStop},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

void AttachProcess(HINSTANCE instance) {
  serverModule.instance = instance;
  serverModule.classTable = classTable;
  serverModule.lockCount = 0;
  ::InitializeCriticalSection(&serverModule.classTableLock);
  for (ClassTableEntry* row = classTable; row->clsid != nullptr; ++row) row->startStop(true);
  ::DisableThreadLibraryCalls(instance);
}

void DetachProcess() {
  for (ClassTableEntry* row = classTable; row->clsid != nullptr; ++row) {
    // Drops the cache's own reference; clearing the pointer afterwards keeps the row from naming a
    // released factory.
    if (row->classObject != nullptr) row->classObject->Release();
    row->classObject = nullptr;
    row->startStop(false);
  }
  ::DeleteCriticalSection(&serverModule.classTableLock);
}

}  // namespace

ServerModule serverModule;

void LockModule() { ::InterlockedIncrement(&serverModule.lockCount); }

void UnlockModule() { ::InterlockedDecrement(&serverModule.lockCount); }

}  // namespace zel

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) zel::AttachProcess(instance);
  else if (reason == DLL_PROCESS_DETACH) zel::DetachProcess();
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
  using zel::serverModule;
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  HRESULT hr = S_OK;
  for (zel::ClassTableEntry* row = serverModule.classTable; row->clsid != nullptr; ++row) {
    if (row->createClassObject == nullptr || !IsEqualCLSID(*row->clsid, clsid)) continue;
    if (row->classObject == nullptr) {
      // Tested again under the lock, so that two threads build one factory.
      ::EnterCriticalSection(&serverModule.classTableLock);
      if (row->classObject == nullptr) {
        // This reference belongs to the cache and brings the factory's count to 1, which takes no
        // module lock.
        hr = row->createClassObject(row->create, IID_IUnknown,
                                    reinterpret_cast<void**>(&row->classObject));
      }
      ::LeaveCriticalSection(&serverModule.classTableLock);
    }
    // The caller gets its own reference here: for a first caller the count goes from 1 to 2, which
    // locks the module.
    if (row->classObject != nullptr) hr = row->classObject->QueryInterface(iid, out);
    break;
  }
  // When no row matches, hr is still S_OK and must not pass for success.
  if (*out == nullptr && hr == S_OK) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

// Unloading is safe once nothing holds the library: the cached class factory
// alone does not count.
STDAPI DllCanUnloadNow() { return zel::serverModule.lockCount == 0 ? S_OK : S_FALSE; }
