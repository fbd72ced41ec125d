// Why a pass failed, for the host to tell its user: the kind of failure and
// one line naming the file or folder, or the limit, and the system's reason.
#ifndef ZEL_ENGINE_PASS_FAILURE_H_
#define ZEL_ENGINE_PASS_FAILURE_H_

#include <string>

namespace zel {

enum class FailureKind { kNone, kInput, kOutput, kTempFile, kLimit, kMemory, kHost, kDecode };

struct PassFailure {
  FailureKind kind = FailureKind::kNone;
  std::string detail;
};

// Records the first failure of a pass; later ones are its consequences.
inline void RecordFailure(PassFailure& failure, FailureKind kind, std::string detail) {
  if (failure.kind != FailureKind::kNone) return;
  failure.kind = kind;
  failure.detail = std::move(detail);
}

}  // namespace zel

#endif  // ZEL_ENGINE_PASS_FAILURE_H_
