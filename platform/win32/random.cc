#include "platform/random.h"

#include <windows.h>
// RtlGenRandom is SystemFunction036 in advapi32, which the module imports
// already; it takes at most a ULONG per call.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

#include "platform/fault_injection.h"

namespace zel::platform {

bool FillRandomBytes(void* buffer, std::size_t size) {
  if (ShouldFail(FaultSite::kRandom)) return false;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ULONG chunk = size > 0x10000u ? 0x10000u : static_cast<ULONG>(size);
    if (!SystemFunction036(p, chunk)) return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace zel::platform
