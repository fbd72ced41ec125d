// The clamd client and the quarantine are written for POSIX systems; on
// Windows the options are accepted and any use of them fails the pass with
// a clear reason, so nothing is let through unscanned or unstored.
#include "host/clamd_client.h"
#include "host/quarantine.h"

namespace zel::host {

ScanResult ScanWithClamd(const std::string&, const std::string&, int) {
  ScanResult result;
  result.reason = "--clamd is not available on Windows";
  return result;
}

std::string PingClamd(const std::string&, int) { return "--clamd is not available on Windows"; }

bool StoreInQuarantine(const std::string&, const std::string&, const std::string&,
                       std::string& storedPath, std::string& error) {
  storedPath.clear();
  error = "--quarantine is not available on Windows";
  return false;
}

}  // namespace zel::host
