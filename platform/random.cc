#include "platform/random.h"

namespace zel::platform {

// The classic linear congruential step; the high bits have the best period.
int RandomGenerator::Next() {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7fff);
}

}  // namespace zel::platform
