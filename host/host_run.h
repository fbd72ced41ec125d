// One run of the command-line host: parse the options, check the input, run
// the pass with the option sink, publish the output and print the asked-for
// headers. Returns the exit status (0 clean, 1 modified, 2 uncertified,
// 3 failed, 64 usage error). Portable: the system-specific steps sit behind
// host/output_file.h, host/scan_runner.h and host/sha256.h.
#ifndef ZEL_HOST_HOST_RUN_H_
#define ZEL_HOST_HOST_RUN_H_

#include <string>
#include <vector>

namespace zel::host {

enum ExitStatus : int {
  ExitClean = 0,
  ExitModified = 1,
  ExitUncertified = 2,
  ExitFailed = 3,
  ExitUsage = 64,
};

// `args` excludes the program name; `programName` prefixes every message.
int RunHost(const std::vector<std::string>& args, const std::string& programName);

}  // namespace zel::host

#endif  // ZEL_HOST_HOST_RUN_H_
