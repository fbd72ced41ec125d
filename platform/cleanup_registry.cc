#include "platform/cleanup_registry.h"

#include <atomic>
#include <cstring>

#include "platform/file.h"

namespace zel::platform {
namespace {

enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };

// Process-wide so that a signal handler can reach it; lock-free atomics only.
// No initializer: static storage starts at zero (kFree) anyway, and a run-time
// initializer would write to every slot's page, a MiB of resident memory.
struct Slot {
  std::atomic<int> state;
  char path[kCleanupPathMax];
};
Slot slots[kCleanupSlots];
std::atomic<int> creating{0};
std::atomic<bool> stopping{false};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

}  // namespace

int RegisterCleanupPath(const char* path) {
  if (path == nullptr) return -1;
  const std::size_t length = std::strlen(path);
  if (length >= static_cast<std::size_t>(kCleanupPathMax)) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(kLive);
    return i;
  }
  return -1;
}

void UnregisterCleanupPath(int slot) {
  if (slot >= 0 && slot < kCleanupSlots) slots[slot].state.store(kFree);
}

bool BeginCreation() {
  creating.fetch_add(1);
  if (!stopping.load()) return true;
  creating.fetch_sub(1);
  return false;
}

void EndCreation() { creating.fetch_sub(1); }

void StopCreations() { stopping.store(true); }

int CreationsUnderWay() { return creating.load(); }

int RemoveRegisteredFiles() {
  int removed = 0;
  for (Slot& slot : slots) {
    if (slot.state.load() == kLive && RemoveFile(slot.path)) ++removed;
  }
  return removed;
}

}  // namespace zel::platform
