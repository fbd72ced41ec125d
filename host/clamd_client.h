// Scanning one extracted item with the clamd daemon over its own protocol:
// "zINSTREAM", the item's bytes in chunks that each carry a 4-byte big-endian
// length, a zero-length chunk, then one answer ending in a NUL byte. One
// connection per item, so nothing is shared between passes or threads.
// "stream: OK" keeps the item and "stream: NAME FOUND" drops it; anything else
// (an ERROR answer, a refused, broken or silent connection, an answer cut
// short) is a failed scan. Implemented for POSIX sockets in
// posix/clamd_client.cc; on Windows every scan fails with a reason.
#ifndef ZEL_HOST_CLAMD_CLIENT_H_
#define ZEL_HOST_CLAMD_CLIENT_H_

#include <string>

#include "host/scan_runner.h"

namespace zel::host {

struct ClamdAddress {
  std::string socketPath;  // a unix socket, or empty for HOST:PORT
  std::string host;
  std::string port;
};

// A path (anything holding a "/") is a unix socket; otherwise HOST:PORT, with
// an IPv6 host in brackets. False with `error` when it is neither.
bool ParseClamdAddress(const std::string& text, ClamdAddress& address, std::string& error);

// Scans the file at `path`. `timeoutMilliseconds` bounds the whole exchange:
// connecting, sending and waiting for the answer.
ScanResult ScanWithClamd(const std::string& address, const std::string& path,
                         int timeoutMilliseconds);

// Asks clamd at `address` whether it answers (zPING, "PONG"): "" when it
// does, else why not, naming the address. For a daemon starting up, which
// may start before clamd; a scan still decides each item alone.
std::string PingClamd(const std::string& address, int timeoutMilliseconds);

}  // namespace zel::host

#endif  // ZEL_HOST_CLAMD_CLIENT_H_
