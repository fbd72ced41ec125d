// Running the --scan command on one extracted item. The command is a list of
// words (no shell is involved); the item's path is appended as the last
// argument. The scanner's standard input is the null device and its standard
// output goes to the host's standard error, so it can never mix with a
// message written to standard output. A command that has not finished after
// its time is killed, with everything it started. One implementation per
// system.
#ifndef ZEL_HOST_SCAN_RUNNER_H_
#define ZEL_HOST_SCAN_RUNNER_H_

#include <string>
#include <vector>

namespace zel::host {

enum class ScanVerdict {
  kKeep,    // the command exited with 0
  kDrop,    // the command exited with 1
  kFailed,  // anything else: another status, a signal, a command that cannot start
  kTimedOut,  // still running after its time, and killed
};

struct ScanResult {
  ScanVerdict verdict = ScanVerdict::kFailed;
  // For kFailed: what happened, e.g. "exited with status 2"; for kDrop: what
  // the scanner found, when it names it (clamd does).
  std::string reason;
};

// Runs `command` with `path` as its last argument and waits for it, at most
// `timeoutSeconds` (at least 1). The item's type by content, when known, is
// in the command's environment as ZEL_ITEM_TYPE (empty when unknown).
[[nodiscard]] ScanResult RunScanCommand(const std::vector<std::string>& command,
                                        const std::string& path, int timeoutSeconds,
                                        const std::string& itemType = std::string());

// For a signal handler that ends the run: the process group of the scan
// command now running (the command and whatever it started), or 0 when none
// runs. The command leads a group of its own from before it runs until it has
// been waited for, and the value is set while the termination signals are
// blocked, so a handler never misses a running command. Lock-free and
// async-signal-safe; the handler stops it with kill(-group, SIGKILL). Always
// 0 on systems without process groups. With several scans at once (the
// milter's threads), one of them.
int RunningScanProcessGroup();

// For a daemon on its way out: kills the process group of every scan command
// now running, on any thread, and makes every later RunScanCommand fail
// without starting one. Async-signal-safe.
void StopRunningScans();

}  // namespace zel::host

#endif  // ZEL_HOST_SCAN_RUNNER_H_
