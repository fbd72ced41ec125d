/*
 * Each ShouldFail call advances one count shared by all sites and its own site's count; the call
 * whose number equals the target fails, once per ArmFault.
 */
#include "platform/fault_injection.h"

#if defined(ZEL_FAULT_INJECTION)
namespace zel::platform {
namespace {
// Test-build only: one pass at a time runs under a fault plan.
std::uint64_t counted = 0;
std::uint64_t target = 0;
std::uint64_t perSite[kFaultSiteCount] = {};
bool fired = false;
FaultSite firedSite = FaultSite::kOpen;
}  // namespace

bool ShouldFail(FaultSite site) {
  ++perSite[static_cast<int>(site)];
  // The count is at least 1 here, so target 0 matches no call; with target 3, two calls pass and
  // the third fails.
  if (++counted != target) return false;
  fired = true;
  firedSite = site;
  return true;
}

void ArmFault(std::uint64_t failAt) {
  counted = 0;
  target = failAt;
  for (std::uint64_t& n : perSite) n = 0;
  fired = false;
}

std::uint64_t FaultCallsCounted() { return counted; }

std::uint64_t FaultCallsCounted(FaultSite site) { return perSite[static_cast<int>(site)]; }

bool FaultFired(FaultSite* site) {
  if (fired && site != nullptr) *site = firedSite;
  return fired;
}

}  // namespace zel::platform
#endif
