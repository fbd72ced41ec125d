// Unpredictable bytes from the operating system's cryptographic generator
// (getrandom on Linux, RtlGenRandom on Windows), for whatever a sender must
// not be able to guess, such as a new boundary. There is no fallback to a
// weaker source: a generator that fails makes the caller fail. Systems: POSIX
// (posix/random.cc) and Windows (win32/random.cc).
#ifndef ZEL_PLATFORM_RANDOM_H_
#define ZEL_PLATFORM_RANDOM_H_

#include <cstddef>

namespace zel::platform {

// Fills all `size` bytes, or returns false.
[[nodiscard]] bool FillRandomBytes(void* buffer, std::size_t size);

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_RANDOM_H_
