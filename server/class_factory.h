// The IClassFactory that DllGetClassObject hands out. The class table's cache
// holds one reference, which does not keep the library loaded; every further
// reference does (a module lock while the count is 2 or more).
#ifndef ZEL_SERVER_CLASS_FACTORY_H_
#define ZEL_SERVER_CLASS_FACTORY_H_

#include <windows.h>

namespace zel {

// Builds an object of one class: (outer unknown or null, IID, out pointer).
using CreationFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

HRESULT CreateClassFactory(CreationFunction create, REFIID iid, void** out);

}  // namespace zel

#endif  // ZEL_SERVER_CLASS_FACTORY_H_
