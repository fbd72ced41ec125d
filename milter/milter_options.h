// The command line of zelmail-milter: the answer options zelmail has, parsed
// by the same code, and the daemon's own (where to listen, what to answer
// when a pass fails, where the log goes).
#ifndef ZEL_MILTER_MILTER_OPTIONS_H_
#define ZEL_MILTER_MILTER_OPTIONS_H_

#include <memory>
#include <string>
#include <vector>

#include "host/clamd_client.h"
#include "host/options.h"

namespace zel::milter {

// What the MTA is told when a pass cannot finish.
enum class FailureAction { kTempfail, kAccept, kReject };

// What becomes of a message in which the scanner found something.
enum class InfectedAction { kStrip, kReject, kHold, kDiscard };

struct MilterOptions {
  host::HostOptions host;
  std::string socket;  // libmilter's inet:PORT@HOST, inet6:PORT@HOST or unix:PATH
  FailureAction onFailure = FailureAction::kTempfail;  // tempfail or accept
  FailureAction onLimit = FailureAction::kReject;      // reject or tempfail
  InfectedAction onInfected = InfectedAction::kStrip;
  bool verdictHeaders = true;  // X-Virus-Scanned and X-Virus-Status
  bool syslog = false;
  std::string syslogSocket = "/dev/log";  // the datagram socket syslog lines go to
  std::string hostName = "localhost";     // named in X-Virus-Scanned; set by the daemon
  // --release-key FILE: messages released from the quarantine with a pass
  // made under this key go through untouched (host/release_token.h).
  std::string releaseKeyPath;
  // The --clamd servers shared by every connection (set by the daemon);
  // none: each message makes its own.
  std::shared_ptr<host::ClamdPool> clamdPool;
};

struct MilterParseResult {
  host::ParseStatus status = host::ParseStatus::kUsageError;
  MilterOptions options;
  std::string error;
};

[[nodiscard]] MilterParseResult ParseMilterOptions(const std::vector<std::string>& args);

std::string MilterHelpText();

}  // namespace zel::milter

#endif  // ZEL_MILTER_MILTER_OPTIONS_H_
