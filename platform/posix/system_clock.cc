/*
 * Narrows the system's time to 32 unsigned bits, wrapping in 2106.
 */
#include "platform/system_clock.h"

#include <ctime>

namespace zel::platform {

std::uint32_t NowSeconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }

}  // namespace zel::platform
