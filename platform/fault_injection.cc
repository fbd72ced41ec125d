#include "platform/fault_injection.h"

#if defined(ZEL_FAULT_INJECTION)
namespace zel::platform {
namespace {
// Test-build only: one pass at a time runs under a fault plan.
std::uint64_t counted = 0;
std::uint64_t target = 0;
}  // namespace

bool ShouldFail(FaultSite) { return ++counted == target; }

void ArmFault(std::uint64_t failAt) {
  counted = 0;
  target = failAt;
}

std::uint64_t FaultCallsCounted() { return counted; }

}  // namespace zel::platform
#endif
