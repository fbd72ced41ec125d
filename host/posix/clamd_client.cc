/*
 * Asks clamd servers whether a file is to be kept or dropped, over a Unix socket or TCP. An
 * address text is parsed and connected to, then the file is streamed as length-prefixed chunks and
 * the one-line answer is turned into a ScanResult. A scan can have a connection of its own or
 * share a session with later scans. The session scanner takes its servers from a shared,
 * mutex-guarded pool that hands them out in turn and rests the ones that failed. Sockets are
 * non-blocking, so waiting for them happens in one poll loop that watches the deadline.
 */
#include "host/clamd_client.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/owned_file.h"

namespace zel::host {

namespace {

using Clock = std::chrono::steady_clock;

// File bytes per chunk, not counting the 4-byte length in front of them.
constexpr std::size_t kChunkBytes = 64 * 1024;
// clamd's answers are one short line; more than this is not an answer.
constexpr std::size_t kMaxAnswerBytes = 4096;

// One exchange with a deadline; every wait is bounded by what is left of it.
class Connection {
 public:
  explicit Connection(Clock::time_point deadline) : deadline_(deadline) {}
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  bool Open(const ClamdAddress& address, std::string& error);
  bool SendAll(const void* data, std::size_t size, std::string& error);
  // Reads up to the NUL that ends the answer; false on a timeout, an error or
  // an end of stream before the NUL.
  bool ReadAnswer(std::string& answer, std::string& error);

 private:
  // Waits for `events`; false with `error` on a timeout or a poll error.
  bool Wait(short events, std::string& error);
  bool ConnectTo(const sockaddr* addr, socklen_t length, int family, std::string& error);

  int Socket() const { return static_cast<int>(socket_.Get()); }

  // An absolute time, not a span: connecting, sending and reading all draw on the same allowance
  // until SetDeadline replaces it.
  Clock::time_point deadline_;
  platform::OwnedFile socket_;
};

// True means only that poll reported something, which may be an error or a hang-up; the caller's
// next socket call finds out which. The time left is worked out anew on each round, so signals
// that interrupt poll cannot stretch the deadline.
bool Connection::Wait(short events, std::string& error) {
  for (;;) {
    // The cast drops fractions: with 0.9 ms left the count is 0 and the wait ends as a timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      error = "no answer in time";
      return false;
    }
    pollfd p{Socket(), events, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      error = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

// Starts a non-blocking connect and waits for its outcome within the deadline. Each call puts a
// new socket in socket_, so Open can call it again for the next address after a failure.
bool Connection::ConnectTo(const sockaddr* addr, socklen_t length, int family,
                           std::string& error) {
  socket_.Reset(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_.IsOpen()) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (::connect(Socket(), addr, length) == 0) return true;
  if (errno != EINPROGRESS && errno != EAGAIN) {
    error = std::string("cannot connect: ") + std::strerror(errno);
    return false;
  }
  if (!Wait(POLLOUT, error)) {
    // This compares with the exact text Wait sets, so the two strings must be changed together.
    if (error == "no answer in time") error = "cannot connect: timed out";
    return false;
  }
  // A writable socket only shows that the connect has ended; SO_ERROR tells whether it succeeded.
  // Without this check a refused connection would pass for an open one.
  int soError = 0;
  socklen_t soLength = sizeof soError;
  if (::getsockopt(Socket(), SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0) {
    soError = errno;
  }
  if (soError != 0) {
    error = std::string("cannot connect: ") + std::strerror(soError);
    return false;
  }
  return true;
}

// A non-empty socketPath takes precedence over host and port. `error` may hold the text of an
// earlier failed address even when this returns true, so it means something only after false.
bool Connection::Open(const ClamdAddress& address, std::string& error) {
  if (!address.socketPath.empty()) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The >= keeps room for the terminating NUL that the copy below includes.
    if (address.socketPath.size() >= sizeof un.sun_path) {
      error = "socket path too long";
      return false;
    }
    std::memcpy(un.sun_path, address.socketPath.c_str(), address.socketPath.size() + 1);
    return ConnectTo(reinterpret_cast<const sockaddr*>(&un), sizeof un, AF_UNIX, error);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // The port has to be a number; no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  if (status != 0) {
    error = "cannot resolve " + address.host + ": " + ::gai_strerror(status);
    return false;
  }
  bool ok = false;
  // Tries the resolved addresses in order until one connects. They share one deadline, and if none
  // connects `error` keeps the reason of the last one tried.
  for (addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
    ok = ConnectTo(a->ai_addr, a->ai_addrlen, a->ai_family, error);
  }
  ::freeaddrinfo(found);
  return ok;
}

// Sends first and waits only when the socket buffer is full. A partial send moves the pointer on:
// if 40000 of 65540 bytes go out, the next round offers the remaining 25540.
bool Connection::SendAll(const void* data, std::size_t size, std::string& error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a connection closed by the other end into an EPIPE error instead of a
    // SIGPIPE that could end the process.
    ssize_t sent = ::send(Socket(), p, size, MSG_NOSIGNAL);
    if (sent > 0) {
      p += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(POLLOUT, error)) return false;
      continue;
    }
    error = std::string("connection broken while sending: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Appends to `answer`, so the caller passes it in empty. Bytes received after the NUL in the same
// read are dropped, which means a request must not be sent before the previous answer has been
// read.
bool Connection::ReadAnswer(std::string& answer, std::string& error) {
  char buffer[512];
  for (;;) {
    ssize_t got = ::recv(Socket(), buffer, sizeof buffer, 0);
    if (got > 0) {
      const char* end = static_cast<const char*>(std::memchr(buffer, '\0', got));
      answer.append(buffer, end != nullptr ? end - buffer : got);
      if (end != nullptr) return true;
      // Checked only while the NUL is still missing, so a stream that never ends its answer cannot
      // grow the string without bound.
      if (answer.size() > kMaxAnswerBytes) {
        error = "answer too long";
        return false;
      }
      continue;
    }
    if (got == 0) {
      error = answer.empty() ? "connection closed without an answer"
                             : "answer cut short: \"" + answer + "\"";
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(POLLIN, error)) return false;
      continue;
    }
    error = std::string("connection broken while reading: ") + std::strerror(errno);
    return false;
  }
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Turns "stream: OK" into keep and "stream: NAME FOUND" into drop with NAME as the reason. Any
// other text leaves the verdict at its default and is quoted in the reason. A session's request
// number must be removed beforehand, or the prefix would not match.
ScanResult Judge(const std::string& answer) {
  ScanResult result;
  std::string text = answer;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const std::string prefix = "stream: ";
  // Without the prefix `rest` is empty and matches neither verdict, so a bare "OK" is not taken as
  // keep.
  std::string rest = text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : "";
  if (rest == "OK") {
    result.verdict = ScanVerdict::kKeep;
  } else if (EndsWith(rest, " FOUND") && rest.size() > 6) {
    result.verdict = ScanVerdict::kDrop;
    // Cuts off the 6 characters of " FOUND": "Eicar FOUND" has 11, which leaves "Eicar".
    result.reason = rest.substr(0, rest.size() - 6);
  } else {
    result.reason = "clamd answered \"" + text + "\"";
  }
  return result;
}

}  // namespace

// Any '/' makes the text a socket path; otherwise it is split at the last colon. `address` is
// cleared first and may be half filled after a failure, so use it only when this returns true.
bool ParseClamdAddress(const std::string& text, ClamdAddress& address, std::string& error) {
  address = ClamdAddress();
  if (text.find('/') != std::string::npos) {
    address.socketPath = text;
    return true;
  }
  // The last colon, because an IPv6 host has colons of its own: "[::1]:3310" gives host "[::1]",
  // whose brackets are removed below, and port "3310".
  std::string::size_type colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() || colon == 0) {
    error = "clamd address \"" + text + "\" is neither a socket path nor HOST:PORT";
    return false;
  }
  address.host = text.substr(0, colon);
  address.port = text.substr(colon + 1);
  if (address.host.size() >= 2 && address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  if (address.port.find_first_not_of("0123456789") != std::string::npos) {
    error = "clamd address \"" + text + "\" has no numeric port";
    return false;
  }
  return true;
}

namespace {

// Sends "zINSTREAM" and the file at `path` in chunks over `connection`, then
// reads the answer; `connectionFailed` says whether the connection failed
// rather than clamd answering.
ScanResult StreamFile(Connection& connection, const std::string& addressText,
                      const std::string& path, bool& connectionFailed) {
  ScanResult result;
  connectionFailed = false;
  platform::OwnedFile file(platform::OpenFile(path.c_str(), platform::OpenMode::kRead));
  if (!file.IsOpen()) {
    // An unreadable item is not the server's fault: connectionFailed stays false, so the session
    // scanner returns this result without trying another server.
    result.reason = "cannot read item: " + platform::LastErrorText();
    return result;
  }
  std::string error;
  // The first 4 bytes are for the length, so that length and data go out in one SendAll call.
  std::vector<unsigned char> chunk(4 + kChunkBytes);
  bool sent = connection.SendAll("zINSTREAM", 10, error);  // with its NUL
  while (sent) {
    const std::int64_t got = platform::ReadFile(file.Get(), chunk.data() + 4, kChunkBytes);
    if (got < 0) {
      result.reason = "cannot read item: " + platform::LastErrorText();
      // Leaves the stream without its closing zero-length chunk, so this connection cannot carry
      // another request.
      return result;
    }
    auto n = static_cast<std::uint32_t>(got);
    // The length goes in network byte order: a full chunk of 65536 bytes is sent as 0, 1, 0, 0.
    chunk[0] = static_cast<unsigned char>(n >> 24);
    chunk[1] = static_cast<unsigned char>(n >> 16);
    chunk[2] = static_cast<unsigned char>(n >> 8);
    chunk[3] = static_cast<unsigned char>(n);
    sent = connection.SendAll(chunk.data(), 4 + n, error);
    // The end of the file reads as 0 bytes, and the zero length just sent is what tells clamd the
    // stream is complete. Leaving the loop before that send would keep clamd waiting for more.
    if (n == 0) break;
  }
  // clamd answers and closes early when it refuses the stream (a size limit):
  // its answer says more than the broken pipe does.
  std::string answer;
  std::string readError;
  if (!connection.ReadAnswer(answer, readError)) {
    connectionFailed = true;
    result.reason = "clamd at " + addressText + ": " + (sent ? readError : error);
    return result;
  }
  // In a session every answer carries the number of its request: "1: stream: OK".
  std::string::size_type digits = answer.find_first_not_of("0123456789");
  // For "1: stream: OK" `digits` is 1, and erasing 3 characters leaves "stream: OK". Answers
  // outside a session have no number and pass unchanged.
  if (digits != std::string::npos && digits > 0 && answer.compare(digits, 2, ": ") == 0) {
    answer.erase(0, digits + 2);
  }
  result = Judge(answer);
  // A keep or drop verdict does not count when the file was not sent in full, so it becomes a
  // connection failure. A refusal in clamd's own words is kept, with connectionFailed still false.
  if (!sent && result.verdict != ScanVerdict::kFailed) {
    result = ScanResult();
    connectionFailed = true;
    result.reason = "clamd at " + addressText + ": " + error;
  }
  return result;
}

}  // namespace

// One deadline covers connecting, sending and reading: if connecting uses 5 s of a 30 s timeout,
// 25 s are left for the rest.
ScanResult ScanWithClamd(const std::string& addressText, const std::string& path,
                         int timeoutMilliseconds) {
  ScanResult result;
  ClamdAddress address;
  if (!ParseClamdAddress(addressText, address, result.reason)) return result;
  Connection connection(Clock::now() + std::chrono::milliseconds(timeoutMilliseconds));
  std::string error;
  if (!connection.Open(address, error)) {
    result.reason = "clamd at " + addressText + ": " + error;
    return result;
  }
  bool connectionFailed = false;
  return StreamFile(connection, addressText, path, connectionFailed);
}

// Several scans over one connection: "zIDSESSION", a zINSTREAM per scan, "zEND".
class ClamdSession {
 public:
  ClamdSession(std::string address, int timeoutMilliseconds)
      : address_(std::move(address)), timeout_(timeoutMilliseconds),
        connection_(Clock::now() + std::chrono::milliseconds(timeoutMilliseconds)) {}
  // Says goodbye only on a session still in step with clamd. The deadline of the last scan may
  // have passed by now, so a new one is set, of at most a second so that destruction is not held
  // up for long.
  ~ClamdSession() {
    if (!open_) return;
    std::string ignored;
    connection_.SetDeadline(Clock::now() + std::chrono::milliseconds(std::min(timeout_, 1000)));
    connection_.SendAll("zEND", 5, ignored);
  }
  ClamdSession(const ClamdSession&) = delete;
  ClamdSession& operator=(const ClamdSession&) = delete;

  // `connectionFailed`: the server could not be reached or the connection
  // broke, rather than clamd answering; the session is over either way
  // unless the answer was OK or FOUND.
  ScanResult Scan(const std::string& path, bool& connectionFailed) {
    ScanResult result;
    // Each scan gets the full timeout; the first one also has to connect within it.
    connection_.SetDeadline(Clock::now() + std::chrono::milliseconds(timeout_));
    if (!open_) {
      ClamdAddress address;
      std::string error;
      // Set before the address is parsed, so an address that cannot be parsed counts as a failed
      // server too and the session scanner moves on to the next.
      connectionFailed = true;
      if (!ParseClamdAddress(address_, address, result.reason)) return result;
      if (!connection_.Open(address, error) || !connection_.SendAll("zIDSESSION", 11, error)) {
        result.reason = "clamd at " + address_ + ": " + error;
        return result;
      }
      open_ = true;
    }
    result = StreamFile(connection_, address_, path, connectionFailed);
    // After a failure the stream may have stopped halfway or clamd may have closed the connection,
    // so the session is not used again.
    if (result.verdict == ScanVerdict::kFailed) open_ = false;
    return result;
  }

  // False before the first scan as well, so it is worth asking only after Scan.
  bool Usable() const { return open_; }

 private:
  std::string address_;
  int timeout_;
  Connection connection_;
  bool open_ = false;
};

// restUntil_ is sized from the member addresses_, not from the moved parameter, so addresses_ must
// be declared before restUntil_ in the class.
ClamdPool::ClamdPool(std::vector<std::string> addresses, std::function<void(const std::string&)> log)
    : addresses_(std::move(addresses)), restUntil_(addresses_.size()), log_(std::move(log)) {}

// Round robin over all users of the pool: with 3 servers and next_ at 4, index 1 is tried first
// and next_ becomes 5. Returns -1 when every server is resting or the list is empty.
int ClamdPool::Next() {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  for (std::size_t tried = 0; tried < addresses_.size(); ++tried) {
    const std::size_t i = next_++ % addresses_.size();
    // One server is always tried: resting it would only refuse mail sooner.
    if (addresses_.size() == 1 || restUntil_[i] <= now) return static_cast<int>(i);
  }
  return -1;
}

// `index` is one that Next returned. Another failure during the rest period starts the period
// again but is not logged a second time.
void ClamdPool::MarkFailed(int index, const std::string& why) {
  if (addresses_.size() <= 1 || index < 0) return;
  bool logged;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    logged = restUntil_[static_cast<std::size_t>(index)] <= now;
    restUntil_[static_cast<std::size_t>(index)] = now + std::chrono::seconds(kRestSeconds);
  }
  // Called after the lock is released, so a slow log function does not hold up other scans and one
  // that uses the pool does not deadlock. It may therefore run in several threads at once.
  if (logged && log_) {
    log_("clamd at " + addresses_[static_cast<std::size_t>(index)] + " skipped for " +
         std::to_string(kRestSeconds) + " s: " + why);
  }
}

std::shared_ptr<ClamdPool> MakeClamdPool(const std::vector<std::string>& addresses,
                                         std::function<void(const std::string&)> log) {
  return std::make_shared<ClamdPool>(addresses, std::move(log));
}

// The returned function keeps its session from one call to the next and stays with that server
// until the session ends. Copies of it share the same State, which has no lock, so they must not
// run at the same time; threads can each have a scanner of their own on one pool.
std::function<ScanResult(const std::string&)> ClamdSessionScanner(std::shared_ptr<ClamdPool> pool,
                                                                  int timeoutMilliseconds) {
  struct State {
    std::shared_ptr<ClamdPool> pool;
    int timeout;
    int server = -1;
    std::unique_ptr<ClamdSession> session;
  };
  auto state = std::make_shared<State>();
  state->pool = std::move(pool);
  state->timeout = timeoutMilliseconds;
  return [state](const std::string& path) {
    ScanResult last;
    last.reason = "no clamd to scan with";
    // A server that fails is skipped and the scan goes to the next in turn.
    for (std::size_t attempt = 0; attempt < state->pool->Size(); ++attempt) {
      if (!state->session) {
        state->server = state->pool->Next();
        if (state->server < 0) {
          last.reason = "every clamd is being skipped after failing (" + last.reason + ")";
          return last;
        }
        state->session = std::make_unique<ClamdSession>(state->pool->Address(state->server),
                                                        state->timeout);
      }
      bool connectionFailed = false;
      ScanResult result = state->session->Scan(path, connectionFailed);
      // The session also ends when clamd answered with an error or the item could not be read. The
      // next line then returns that result without resting the server, and the next call opens a
      // new session.
      if (!state->session->Usable()) state->session.reset();
      if (!connectionFailed) return result;
      state->pool->MarkFailed(state->server, result.reason);
      last = result;
    }
    return last;
  };
}

// Returns an empty string when clamd answers PONG within the timeout, otherwise the reason it did
// not.
std::string PingClamd(const std::string& addressText, int timeoutMilliseconds) {
  ClamdAddress address;
  std::string error;
  if (!ParseClamdAddress(addressText, address, error)) return error;
  Connection connection(Clock::now() + std::chrono::milliseconds(timeoutMilliseconds));
  std::string answer;
  if (!connection.Open(address, error) || !connection.SendAll("zPING", 6, error) ||
      !connection.ReadAnswer(answer, error)) {
    return "clamd at " + addressText + ": " + error;
  }
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (answer != "PONG") return "clamd at " + addressText + " answered \"" + answer + "\" to PING";
  return std::string();
}

}  // namespace zel::host
