// The creatable object ZelMailTest: one message engine and one callback
// adapter behind IZelMailTest. Built plain, or as the inner object of an
// aggregate whose IUnknown methods go to the outer object. Every live object
// holds one module lock. The methods take no locks: the class is
// apartment-threaded.
#ifndef ZEL_COMPONENT_ZEL_MAIL_TEST_H_
#define ZEL_COMPONENT_ZEL_MAIL_TEST_H_

#include "component/zelmail_com.h"

namespace zel {

// The plain object, asked for `iid`; E_NOINTERFACE (and nothing left alive)
// for an interface it lacks.
HRESULT CreatePlainZelMailTest(REFIID iid, void** out);

// The aggregatable object for an outer unknown; the class factory lets only
// IID_IUnknown through, which yields the non-delegating unknown.
HRESULT CreateAggregatedZelMailTest(IUnknown* outer, REFIID iid, void** out);

}  // namespace zel

#endif  // ZEL_COMPONENT_ZEL_MAIL_TEST_H_
