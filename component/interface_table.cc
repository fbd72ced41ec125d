/*
 * Answers QueryInterface by finding the IID's row and adding its offset to the object's address; a
 * miss leaves the out pointer null.
 */
#include "component/interface_table.h"

namespace zel {

HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID iid,
                                void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  LONG offset = 0;
  if (IsEqualIID(iid, IID_IUnknown)) {
    offset = table[0].offset;
  } else {
    // The kind is tested before iid is dereferenced, because the end row can hold a null iid.
    const InterfaceTableEntry* row = table;
    while (row->kind != InterfaceEnd && !IsEqualIID(*row->iid, iid)) ++row;
    if (row->kind == InterfaceEnd) return E_NOINTERFACE;
    offset = row->offset;
  }
  auto* unknown = reinterpret_cast<IUnknown*>(static_cast<char*>(object) + offset);
  unknown->AddRef();
  *out = unknown;
  return S_OK;
}

}  // namespace zel
