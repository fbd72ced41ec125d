// Wall-clock time for boundaries and seeding. Systems: POSIX
// (posix/system_clock.cc) and Windows (win32/system_clock.cc).
#ifndef ZEL_PLATFORM_SYSTEM_CLOCK_H_
#define ZEL_PLATFORM_SYSTEM_CLOCK_H_

#include <cstdint>

namespace zel::platform {

// Seconds since 1970-01-01 UTC, truncated to 32 bits.
std::uint32_t NowSeconds();

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_SYSTEM_CLOCK_H_
