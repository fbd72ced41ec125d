#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

#include "platform/fault_injection.h"

namespace zel::platform {

bool FillRandomBytes(void* buffer, std::size_t size) {
  if (ShouldFail(FaultSite::kRandom)) return false;
  unsigned char* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    // Blocks only until the kernel's pool is first initialised, at boot.
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zel::platform
