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

ClamdPool::ClamdPool(std::vector<std::string> addresses, std::function<void(const std::string&)> log)
    : addresses_(std::move(addresses)), log_(std::move(log)) {}
int ClamdPool::Next() { return -1; }
void ClamdPool::MarkFailed(int, const std::string&) {}

std::shared_ptr<ClamdPool> MakeClamdPool(const std::vector<std::string>& addresses,
                                         std::function<void(const std::string&)> log) {
  return std::make_shared<ClamdPool>(addresses, std::move(log));
}

std::function<ScanResult(const std::string&)> ClamdSessionScanner(std::shared_ptr<ClamdPool>, int) {
  return [](const std::string&) {
    ScanResult result;
    result.reason = "--clamd is not available on Windows";
    return result;
  };
}

bool StoreInQuarantine(const std::string&, const std::string&, const std::string&,
                       std::string& storedPath, std::string& error) {
  storedPath.clear();
  error = "--quarantine is not available on Windows";
  return false;
}

}  // namespace zel::host
