// Countable failure points for robustness tests. In a normal build every query
// answers "no fault" and costs nothing; a build with ZEL_FAULT_INJECTION counts
// each platform call and makes the n-th one fail on request. Systems: all.
#ifndef ZEL_PLATFORM_FAULT_INJECTION_H_
#define ZEL_PLATFORM_FAULT_INJECTION_H_

#include <cstdint>

namespace zel::platform {

enum class FaultSite {
  kOpen, kRead, kWrite, kFlush, kTruncate, kTempFile, kSeek, kRandom, kWriteBack, kSpillFile,
  kSync, kLink,
};
constexpr int kFaultSiteCount = 12;

#if defined(ZEL_FAULT_INJECTION)
// True when this call is the one chosen to fail. Counts every call.
bool ShouldFail(FaultSite site);
// Arms the counter: the call numbered `failAt` (1-based, all sites together)
// fails; 0 disarms. Either way the counts start again from zero.
void ArmFault(std::uint64_t failAt);
// Calls counted since the last ArmFault: of every site, or of one.
std::uint64_t FaultCallsCounted();
std::uint64_t FaultCallsCounted(FaultSite site);
// Whether the armed call has been reached (and failed) since the last
// ArmFault; if so, and `site` is not null, which kind of call it was.
bool FaultFired(FaultSite* site);
#else
inline bool ShouldFail(FaultSite) { return false; }
#endif

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_FAULT_INJECTION_H_
