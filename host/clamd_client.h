// Scanning one extracted item with the clamd daemon over its own protocol:
// "zINSTREAM", the item's bytes in chunks that each carry a 4-byte big-endian
// length, a zero-length chunk, then one answer ending in a NUL byte. One
// connection per item, so nothing is shared between passes or threads.
// "stream: OK" keeps the item and "stream: NAME FOUND" drops it; anything else
// (an ERROR answer, a refused, broken or silent connection, an answer cut
// short) is a failed scan. A session scanner carries every scan of one
// message over one connection instead. Implemented for POSIX sockets in
// posix/clamd_client.cc; on Windows every scan fails with a reason.
#ifndef ZEL_HOST_CLAMD_CLIENT_H_
#define ZEL_HOST_CLAMD_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/scan_runner.h"

namespace zel::host {

struct ClamdAddress {
  std::string socketPath;  // a unix socket, or empty for HOST:PORT
  std::string host;
  std::string port;
};

// A path (anything holding a "/") is a unix socket; otherwise HOST:PORT, with
// an IPv6 host in brackets. False with `error` when it is neither.
[[nodiscard]]
bool ParseClamdAddress(const std::string& text, ClamdAddress& address, std::string& error);

// Scans the file at `path`. `timeoutMilliseconds` bounds the whole exchange:
// connecting, sending and waiting for the answer.
[[nodiscard]] ScanResult ScanWithClamd(const std::string& address, const std::string& path,
                                       int timeoutMilliseconds);

// Asks clamd at `address` whether it answers (zPING, "PONG"): "" when it
// does, else why not, naming the address. For a daemon starting up, which
// may start before clamd; a scan still decides each item alone.
[[nodiscard]] std::string PingClamd(const std::string& address, int timeoutMilliseconds);

// Several clamd servers (--clamd given more than once), used in turn: each
// message starts on the next server that is not resting, and a server whose
// connection fails rests for a while (logged once through `log`) while the
// others carry on. A single server never rests. Thread-safe.
class ClamdPool {
 public:
  static constexpr int kRestSeconds = 30;
  ClamdPool(std::vector<std::string> addresses, std::function<void(const std::string&)> log);
  // The next server in turn that is not resting; -1 when every one is.
  int Next();
  void MarkFailed(int index, const std::string& why);
  const std::string& Address(int index) const { return addresses_[static_cast<std::size_t>(index)]; }
  std::size_t Size() const { return addresses_.size(); }

 private:
  std::mutex mutex_;
  std::vector<std::string> addresses_;
  std::vector<std::chrono::steady_clock::time_point> restUntil_;
  std::size_t next_ = 0;
  std::function<void(const std::string&)> log_;
};

std::shared_ptr<ClamdPool> MakeClamdPool(const std::vector<std::string>& addresses,
                                         std::function<void(const std::string&)> log = {});

// A scanner for the items and the message of one message: every scan goes
// over one connection to one server of `pool` (a zIDSESSION session, opened
// at the first scan and ended with the scanner). When the server cannot be
// reached or the connection breaks, it rests and the scan goes to the next;
// clamd's own answers (OK, FOUND, an ERROR) are final. `timeoutMilliseconds`
// bounds each scan. For one thread at a time; copies share the session.
std::function<ScanResult(const std::string& path)> ClamdSessionScanner(
    std::shared_ptr<ClamdPool> pool, int timeoutMilliseconds);

}  // namespace zel::host

#endif  // ZEL_HOST_CLAMD_CLIENT_H_
