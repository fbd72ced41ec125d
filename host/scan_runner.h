// Running the --scan command on one extracted item. The command is a list of
// words (no shell is involved); the item's path is appended as the last
// argument. The scanner's standard input is the null device and its standard
// output goes to the host's standard error, so it can never mix with a
// message written to standard output. One implementation per system.
#ifndef ZEL_HOST_SCAN_RUNNER_H_
#define ZEL_HOST_SCAN_RUNNER_H_

#include <string>
#include <vector>

namespace zel::host {

enum class ScanVerdict {
  kKeep,    // the command exited with 0
  kDrop,    // the command exited with 1
  kFailed,  // anything else: another status, a signal, a command that cannot start
};

struct ScanResult {
  ScanVerdict verdict = ScanVerdict::kFailed;
  // For kFailed: what happened, e.g. "exited with status 2"; for kDrop: what
  // the scanner found, when it names it (clamd does).
  std::string reason;
};

// Runs `command` with `path` as its last argument and waits for it.
ScanResult RunScanCommand(const std::vector<std::string>& command, const std::string& path);

}  // namespace zel::host

#endif  // ZEL_HOST_SCAN_RUNNER_H_
