// The one definition of every GUID of the component's header.
#include <initguid.h>

#include "component/zelmail_com.h"
