// The registration exports: every selected class of the class table runs
// its registry updater. No type library, no component categories.
#include "server/module.h"

namespace zel {
namespace {

bool Selected(const ClassTableEntry& row) {
  return row.description == nullptr || row.description() == nullptr;
}

HRESULT RegisterClasses() {
  for (ClassTableEntry* row = serverModule.classTable; row->clsid != nullptr; ++row) {
    if (!Selected(*row)) continue;
    HRESULT hr = row->updateRegistry(TRUE);
    if (FAILED(hr)) return hr;
    if (row->categories != nullptr) row->categories();  // none to register
  }
  return S_OK;
}

HRESULT UnregisterClasses() {
  for (ClassTableEntry* row = serverModule.classTable; row->clsid != nullptr; ++row) {
    if (!Selected(*row)) continue;
    row->updateRegistry(FALSE);
    if (row->categories != nullptr) row->categories();
  }
  return S_OK;
}

}  // namespace
}  // namespace zel

STDAPI DllRegisterServer() { return zel::RegisterClasses(); }

// Succeeds even when the script failed part-way: what it removed stays removed.
STDAPI DllUnregisterServer() { return zel::UnregisterClasses(); }
