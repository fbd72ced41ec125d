// The table-driven QueryInterface that the class factory and the component
// share, and the module lock count that tells whether the library may be
// unloaded. The count changes only by interlocked steps, so every function
// here is safe from any thread.
#ifndef ZEL_COMPONENT_INTERFACE_TABLE_H_
#define ZEL_COMPONENT_INTERFACE_TABLE_H_

#include <windows.h>

namespace zel {

enum InterfaceKind : DWORD {
  InterfaceEnd = 0,      // ends the table
  InterfaceAtOffset = 1,  // the interface pointer lies at the offset
};

struct InterfaceTableEntry {
  const IID* iid;
  LONG offset;  // from the start of the object
  DWORD kind;
};

// IID_IUnknown gets the first row's interface, whatever that row names.
// Takes a reference through the interface it returns.
HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID iid,
                                void** out);

// One more, or one fewer, reason for the library to stay loaded: a live
// component object, a class factory held beyond the cache, a LockServer lock.
// The module that hosts the component keeps the count and defines these
// (server/module.cc), so the component never reaches up into it.
void LockModule();
void UnlockModule();

}  // namespace zel

#endif  // ZEL_COMPONENT_INTERFACE_TABLE_H_
