// What a process that makes temporary files does when it is told to stop.
// SIGTERM, SIGINT and SIGHUP stop the running child's process group (when
// `childProcessGroup` names one), delete every file in the cleanup registry
// and end the process with status 128 plus the signal number. SIGXFSZ is
// ignored, so that a write past the file-size limit fails with EFBIG and the
// pass fails, instead of the process dying with its files left behind.
// SIGKILL cannot be caught: its leftovers carry the prefix and the process id.
// Systems: POSIX only (posix/signal_cleanup.cc); a Windows build has no such
// signals and does not build it.
#ifndef ZEL_PLATFORM_SIGNAL_CLEANUP_H_
#define ZEL_PLATFORM_SIGNAL_CLEANUP_H_

namespace zel::platform {

// `childProcessGroup` is called from the handler: it must be async-signal-safe
// (an atomic load) and return 0 when no child runs.
void InstallSignalCleanup(int (*childProcessGroup)());

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_SIGNAL_CLEANUP_H_
