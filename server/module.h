// The process-wide state of the in-process server, set up at process attach
// and torn down at process detach, and the table of creatable classes that
// DllGetClassObject and the registration exports walk.
#ifndef ZEL_SERVER_MODULE_H_
#define ZEL_SERVER_MODULE_H_

#include <windows.h>

#include <comcat.h>

#include "server/class_factory.h"

namespace zel {

struct ClassTableEntry {
  const CLSID* clsid;  // null ends the table
  HRESULT (*updateRegistry)(BOOL registering);
  HRESULT (*createClassObject)(CreationFunction create, REFIID iid, void** out);
  CreationFunction create;
  IUnknown* classObject;  // the cached class factory, one reference; null until asked for
  const char* (*description)();  // a class with a description is not registered
  const CATID* (*categories)();  // none: no component categories
  void (*startStop)(bool starting);
};

struct ServerModule {
  HINSTANCE instance;
  ClassTableEntry* classTable;
  volatile LONG lockCount;
  CRITICAL_SECTION classTableLock;  // serialises building cached class objects
};

extern ServerModule serverModule;

}  // namespace zel

#endif  // ZEL_SERVER_MODULE_H_
