// A small pseudo-random generator yielding 0 to 32767, the same sequence on
// every system for the same seed. Its state belongs to whoever holds it; there
// is no process-wide generator.
#ifndef ZEL_PLATFORM_RANDOM_H_
#define ZEL_PLATFORM_RANDOM_H_

#include <cstdint>

namespace zel::platform {

struct RandomGenerator {
  std::uint32_t state = 1;

  void Seed(std::uint32_t seed) { state = seed; }
  int Next();  // 0 to 32767
};

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_RANDOM_H_
