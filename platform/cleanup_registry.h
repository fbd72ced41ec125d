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
[[nodiscard]] int RegisterCleanupPath(const char* path);
void UnregisterCleanupPath(int slot);

// A file being made is not registered yet: whoever makes one brackets the
// making and the registering with these, so that a signal handler on
// another thread (a batch runs several) never misses it. BeginCreation is
// false once StopCreations ran: the process is ending, make nothing.
[[nodiscard]] bool BeginCreation();
void EndCreation();
// For the handler, before RemoveRegisteredFiles: no creation begins from now
// on; it waits while CreationsUnderWay() is not 0 (briefly: it may have
// interrupted one on its own thread). Async-signal-safe.
void StopCreations();
int CreationsUnderWay();

// Deletes every registered file; async-signal-safe. Returns how many it deleted.
int RemoveRegisteredFiles();

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_CLEANUP_REGISTRY_H_
