// The command line of zelmail-milter: the answer options zelmail has, parsed
// by the same code, and the daemon's own (where to listen, what to answer
// when a pass fails, where the log goes).
#ifndef ZEL_MILTER_MILTER_OPTIONS_H_
#define ZEL_MILTER_MILTER_OPTIONS_H_

#include <string>
#include <vector>

#include "host/options.h"

namespace zel::milter {

// What the MTA is told when a pass cannot finish.
enum class FailureAction { kTempfail, kAccept, kReject };

struct MilterOptions {
  host::HostOptions host;
  std::string socket;  // libmilter's inet:PORT@HOST, inet6:PORT@HOST or unix:PATH
  FailureAction onFailure = FailureAction::kTempfail;  // tempfail or accept
  FailureAction onLimit = FailureAction::kReject;      // reject or tempfail
  bool syslog = false;
};

struct MilterParseResult {
  host::ParseStatus status = host::ParseStatus::kUsageError;
  MilterOptions options;
  std::string error;
};

MilterParseResult ParseMilterOptions(const std::vector<std::string>& args);

std::string MilterHelpText();

}  // namespace zel::milter

#endif  // ZEL_MILTER_MILTER_OPTIONS_H_
