/*
 * Gives the system's UTC time as 32-bit Unix seconds.
 */
#include "platform/system_clock.h"

#include <windows.h>

namespace zel::platform {

std::uint32_t NowSeconds() {
  FILETIME ft;
  ::GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  // Copied by halves, since a FILETIME need not have the alignment of a 64-bit integer.
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // 100-nanosecond ticks since 1601 to seconds since 1970.
  constexpr std::uint64_t kTicksPerSecond = 10000000ull;
  constexpr std::uint64_t kEpochDifference = 11644473600ull;
  return static_cast<std::uint32_t>(t.QuadPart / kTicksPerSecond - kEpochDifference);
}

}  // namespace zel::platform
