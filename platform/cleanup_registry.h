// The paths of the files this process must delete if a signal ends it: every
// live temporary and scratch file. A fixed table with no allocation, safe to
// read from a signal handler while other threads register and unregister.
// This is process-wide state on purpose: a signal handler has nothing else.
// Systems: all (portable); only POSIX reads it from a signal handler.
#ifndef ZEL_PLATFORM_CLEANUP_REGISTRY_H_
#define ZEL_PLATFORM_CLEANUP_REGISTRY_H_

namespace zel::platform {

// Room for the files of the deepest nesting and the host's own, with spare.
constexpr int kCleanupSlots = 256;
// Longer paths are not registered (and so not removed by a signal handler).
constexpr int kCleanupPathMax = 4096;

// Returns the slot that now holds `path`, or -1 when the table is full or the
// path too long.
int RegisterCleanupPath(const char* path);
void UnregisterCleanupPath(int slot);

// Deletes every registered file; async-signal-safe. Returns how many it deleted.
int RemoveRegisteredFiles();

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_CLEANUP_REGISTRY_H_
