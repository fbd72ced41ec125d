// The clamd client against a scripted peer on a real socket: the peer takes
// the request apart as clamd does and answers as the script says, in pieces,
// late, wrongly or not at all.
#include "host/clamd_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace zel::host {
namespace {

// What Serve does on its one connection. The tests fill it by position, as in {true, {}, true}, so
// the order of the fields matters.
struct Script {
  bool readRequest = true;            // false: answer right after "zINSTREAM"
  std::vector<std::string> answer;    // sent piece by piece, a pause between
  bool silent = false;                // never answer; wait for the client to go
};

// Reads exactly `n` bytes; false at the end of the stream.
bool ReadExactly(int fd, void* buffer, std::size_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    // A stream socket may hand over fewer bytes than asked for, so the loop goes on until all n
    // are there. An error counts as the end too, and the buffer may then be partly filled.
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// One connection of clamd, scripted. `received` gets the streamed bytes.
void Serve(int listener, Script script, std::string* command, std::string* received) {
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  // The command is "zINSTREAM" and its closing NUL: 9 + 1 = 10 bytes. Reading exactly that many
  // leaves the first chunk length untouched in the socket.
  char name[10];
  if (ReadExactly(fd, name, sizeof name)) command->assign(name, sizeof name);
  // readRequest does not change in here: when true, the loop is left by a break, and when false
  // the streamed bytes stay unread.
  while (script.readRequest) {
    unsigned char length[4];
    if (!ReadExactly(fd, length, 4)) break;
    // The length is four bytes, highest first: 00 01 00 02 gives 65536 + 2 = 65538.
    std::uint32_t n = (std::uint32_t{length[0]} << 24) | (length[1] << 16) | (length[2] << 8) |
                      length[3];
    // A chunk of length zero is the end of the stream, not an empty piece of data.
    if (n == 0) break;
    std::string chunk(n, '\0');
    if (!ReadExactly(fd, chunk.data(), n)) break;
    *received += chunk;
  }
  for (const std::string& piece : script.answer) {
    // The client may have closed already; MSG_NOSIGNAL turns the SIGPIPE that would kill the test
    // program into an ignored error.
    ssize_t ignored = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    (void)ignored;
    // The pause gives the client time to read each piece by itself, so that it has to join them.
    // It also follows the last piece, just before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (script.silent) {
    // POLLIN is also reported at the end of the stream, so the client's close wakes this at once;
    // the five seconds are only an upper limit.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5000);  // until the client gives up and closes
  }
  ::close(fd);
}

class ClamdClientTest : public ::testing::Test {
 protected:
  // The socket is already listening before a peer thread starts, so a client that connects ahead
  // of accept waits in the backlog and is not refused.
  void SetUp() override {
    socketPath_ = dir_.File("clamd.sock");
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // un was zeroed and the copy stops one byte short of the array, so the path stays
    // NUL-terminated.
    std::strncpy(un.sun_path, socketPath_.c_str(), sizeof un.sun_path - 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
  }
  void TearDown() override { ::close(listener_); }

  // Runs the client against one scripted connection. The join comes before the return, so a test
  // may read command_ and received_ without a lock. received_ is appended to and not cleared
  // between calls, so it equals the item only after the first Scan of a test. The peer waits in
  // accept without a limit: a client that never connected would leave the join hanging.
  ScanResult Scan(const Script& script, const std::string& item, int timeoutMs = 5000) {
    std::string path = dir_.File("item");
    test::WriteFileBytes(path, item);
    std::thread peer(Serve, listener_, script, &command_, &received_);
    ScanResult result = ScanWithClamd(socketPath_, path, timeoutMs);
    peer.join();
    return result;
  }

  test::ScopedTempDir dir_;
  std::string socketPath_;
  int listener_ = -1;
  std::string command_;
  std::string received_;
};

TEST_F(ClamdClientTest, StreamsTheItemAndReadsTheVerdict) {
  // More than one chunk, so the framing of several chunks is checked.
  std::string item(200 * 1024 + 17, 'x');
  // 7 is odd, so i * 7 runs through all 256 byte values, NUL, CR and LF among them, before it
  // repeats. A client that treated the item as text would be noticed.
  for (std::size_t i = 0; i < item.size(); ++i) item[i] = static_cast<char>(i * 7);
  // The explicit length keeps the NUL that ends the answer: "stream: OK" is 10 characters, 11 with
  // it. A plain literal would lose it, as the std::string constructor stops at the first NUL.
  ScanResult ok = Scan({true, {std::string("stream: OK\0", 11)}, false}, item);
  EXPECT_EQ(ok.verdict, ScanVerdict::kKeep) << ok.reason;
  EXPECT_EQ(command_, std::string("zINSTREAM\0", 10));
  EXPECT_EQ(received_, item);
}

struct AnswerCase {
  const char* what;
  Script script;
  ScanVerdict verdict;
  const char* reason;  // a part of it
};

TEST_F(ClamdClientTest, JudgesEveryKindOfAnswer) {
  // The pieces "str", "eam: Sig.A F" and "OUND" join to "stream: Sig.A FOUND", and only the last
  // carries the NUL. The last two cases differ in what comes before the close: nothing at all, or
  // some text without its NUL.
  const AnswerCase cases[] = {
      {"found", {true, {std::string("stream: Eicar.UNOFFICIAL FOUND\0", 31)}, false},
       ScanVerdict::kDrop, "Eicar.UNOFFICIAL"},
      {"answer in pieces",
       {true, {"str", "eam: Sig.A F", std::string("OUND\0", 5)}, false}, ScanVerdict::kDrop,
       "Sig.A"},
      {"error answer", {true, {std::string("Can't allocate memory ERROR\0", 28)}, false},
       ScanVerdict::kFailed, "Can't allocate memory ERROR"},
      {"unknown answer", {true, {std::string("stream: maybe\0", 14)}, false},
       ScanVerdict::kFailed, "stream: maybe"},
      {"closed without an answer", {true, {}, false}, ScanVerdict::kFailed,
       "closed without an answer"},
      {"answer cut short", {true, {"stream: O"}, false}, ScanVerdict::kFailed, "cut short"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScanResult result = Scan(c.script, "some item bytes");
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
  }
}

TEST_F(ClamdClientTest, ARefusalWhileSendingGivesClamdsAnswer) {
  // clamd answers and hangs up when a stream passes its size limit; the
  // client is then still sending, and must report the answer, not the pipe.
  std::string item(16 * 1024 * 1024, 'y');
  // With readRequest false the peer takes only the command, answers, pauses 20 ms and closes. The
  // item is 16 MiB so that it does not fit in the socket buffers and the client is still writing
  // by then.
  Script script{false, {std::string("INSTREAM size limit exceeded. ERROR\0", 36)}, false};
  ScanResult result = Scan(script, item);
  EXPECT_EQ(result.verdict, ScanVerdict::kFailed);
  EXPECT_NE(result.reason.find("size limit exceeded"), std::string::npos) << result.reason;
}

TEST_F(ClamdClientTest, NoAnswerInTimeFails) {
  auto start = std::chrono::steady_clock::now();
  ScanResult result = Scan({true, {}, true}, "item", 300);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.verdict, ScanVerdict::kFailed);
  EXPECT_NE(result.reason.find("no answer in time"), std::string::npos) << result.reason;
  // Three seconds lies well above the 300 ms timeout but below the five seconds the silent peer
  // waits. A client that ended only because the peer hung up would therefore fail here. The time
  // includes the join in Scan, so the client must also have closed its socket.
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(ClamdClientNoPeerTest, RefusedConnectionsAndBadAddressesFail) {
  test::ScopedTempDir dir;
  std::string item = dir.File("item");
  test::WriteFileBytes(item, "x");
  ScanResult missing = ScanWithClamd(dir.File("no.sock"), item, 1000);
  EXPECT_EQ(missing.verdict, ScanVerdict::kFailed);
  EXPECT_NE(missing.reason.find("cannot connect"), std::string::npos) << missing.reason;

  // A free loopback port: bound, then closed again.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the system choose a free one; getsockname then reads it back
  // in network byte order, hence the ntohs below.
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  socklen_t length = sizeof in;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&in), &length);
  ::close(s);
  ScanResult refused =
      ScanWithClamd("127.0.0.1:" + std::to_string(ntohs(in.sin_port)), item, 1000);
  EXPECT_EQ(refused.verdict, ScanVerdict::kFailed);
  EXPECT_NE(refused.reason.find("cannot connect"), std::string::npos) << refused.reason;

  // Both the item and the server are absent here, so only the verdict is checked and not which of
  // the two is reported.
  ScanResult noItem = ScanWithClamd(dir.File("no.sock"), dir.File("absent"), 1000);
  EXPECT_EQ(noItem.verdict, ScanVerdict::kFailed);
}

// The daemon's start-up check: PONG is an answer, anything else says who failed.
TEST_F(ClamdClientTest, PingAsksWhetherClamdAnswers) {
  // The first literal has five characters, and the length of 6 takes in its closing NUL, so the
  // peer sends PONG, a line feed and a NUL.
  for (const std::string& answer : {std::string("PONG\n", 6), std::string("UNKNOWN COMMAND\0", 16)}) {
    std::string command;
    std::thread peer([&] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      char request[6];
      if (fd >= 0 && ReadExactly(fd, request, sizeof request)) command.assign(request, 6);
      ssize_t ignored = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      (void)ignored;
      ::close(fd);
    });
    // An empty string means that clamd answered; otherwise the text tells what went wrong.
    const std::string problem = PingClamd(socketPath_, 2000);
    peer.join();
    EXPECT_EQ(command, std::string("zPING\0", 6));
    if (answer[0] == 'P') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find("UNKNOWN COMMAND"), std::string::npos) << problem;
    }
  }
  const std::string missing = dir_.File("none.sock");
  const std::string problem = PingClamd(missing, 1000);
  EXPECT_NE(problem.find(missing), std::string::npos) << problem;
  EXPECT_NE(problem.find("cannot connect"), std::string::npos) << problem;
}

TEST(ClamdAddressTest, ParsesPathsAndHostPorts) {
  struct Case {
    const char* text;
    bool ok;
    const char* path;
    const char* host;
    const char* port;
  };
  // A text with a slash is a socket path; the others need a host and a numeric port, neither of
  // them empty. The brackets round an IPv6 address are not part of the host.
  const Case cases[] = {
      {"/run/clamav/clamd.ctl", true, "/run/clamav/clamd.ctl", "", ""},
      {"./clamd.sock", true, "./clamd.sock", "", ""},
      {"127.0.0.1:3310", true, "", "127.0.0.1", "3310"},
      {"localhost:3310", true, "", "localhost", "3310"},
      {"[::1]:3310", true, "", "::1", "3310"},
      {"clamd", false, "", "", ""},
      {"host:", false, "", "", ""},
      {":3310", false, "", "", ""},
      {"host:port", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ClamdAddress address;
    std::string error;
    ASSERT_EQ(ParseClamdAddress(c.text, address, error), c.ok) << error;
    // A refused text has no address to compare, so the empty fields of those cases are not looked
    // at.
    if (!c.ok) continue;
    EXPECT_EQ(address.socketPath, c.path);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

// clamd in a session: the commands of one connection, each stream answered
// with its request number; "EVIL" in a stream is found.
void ServeSession(int listener, std::vector<std::string>* commands, int* connections) {
  for (;;) {
    pollfd p{listener, POLLIN, 0};
    // Half a second without a new connection ends the peer, so the test can join it without
    // telling it to stop.
    if (::poll(&p, 1, 500) <= 0) return;  // no further connection
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    ++*connections;
    int request = 0;
    std::string command;
    char c;
    // Commands are read one byte at a time up to their NUL, so that no byte of the chunk that
    // follows is swallowed with them.
    while (::read(fd, &c, 1) == 1) {
      if (c != '\0') {
        command += c;
        continue;
      }
      commands->push_back(command);
      if (command == "zINSTREAM") {
        std::string stream;
        unsigned char length[4];
        while (ReadExactly(fd, length, 4)) {
          std::uint32_t n = (std::uint32_t{length[0]} << 24) | (length[1] << 16) |
                            (length[2] << 8) | length[3];
          if (n == 0) break;
          std::string chunk(n, '\0');
          if (!ReadExactly(fd, chunk.data(), n)) break;
          stream += chunk;
        }
        // The number counts the streams of this connection from 1, so the second answer may read
        // "2: stream: Evil.A FOUND". The size() + 1 below sends the closing NUL as well.
        std::string answer = std::to_string(++request) + ": stream: " +
                             (stream.find("EVIL") != std::string::npos ? "Evil.A FOUND" : "OK");
        ssize_t ignored = ::send(fd, answer.c_str(), answer.size() + 1, MSG_NOSIGNAL);
        (void)ignored;
      }
      if (command == "zEND") break;
      command.clear();
    }
    ::close(fd);
  }
}

TEST_F(ClamdClientTest, OneSessionCarriesEveryScanOfAMessage) {
  std::vector<std::string> commands;
  int connections = 0;
  std::thread peer(ServeSession, listener_, &commands, &connections);
  {
    // Nothing listens at this path. It has index 0 in the pool and the real peer index 1, so the
    // first scan has to get past a failure.
    const std::string dead = dir_.File("dead.sock");  // a server that is down comes first
    std::shared_ptr<ClamdPool> pool = MakeClamdPool({dead, socketPath_});
    auto scan = ClamdSessionScanner(pool, 5000);
    test::WriteFileBytes(dir_.File("a"), "harmless");
    test::WriteFileBytes(dir_.File("b"), "an EVIL one");
    ScanResult first = scan(dir_.File("a"));
    ScanResult second = scan(dir_.File("b"));
    EXPECT_EQ(first.verdict, ScanVerdict::kKeep) << first.reason;
    EXPECT_EQ(second.verdict, ScanVerdict::kDrop) << second.reason;
    EXPECT_EQ(second.reason, "Evil.A");
    // The dead server rests: the next message goes straight to the other.
    EXPECT_EQ(pool->Next(), 1);
    EXPECT_EQ(pool->Next(), 1);
  }
  // The scanner and the pool are gone by now, as their block has ended. This matters because the
  // peer reads until zEND or a close, and an open session would hold up the join. The join also
  // makes the two results readable here.
  peer.join();
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(commands, (std::vector<std::string>{"zIDSESSION", "zINSTREAM", "zINSTREAM", "zEND"}));
}

TEST(ClamdPoolTest, ServersInTurnAndFailedOnesRest) {
  ClamdPool three({"/a", "/b", "/c"}, {});
  EXPECT_EQ(three.Next(), 0);
  EXPECT_EQ(three.Next(), 1);
  EXPECT_EQ(three.Next(), 2);
  three.MarkFailed(0, "down");
  // After 0, 1, 2 the turn comes back to 0, which is resting, so 1 is given; then 2, and 0 is
  // passed over again.
  EXPECT_EQ(three.Next(), 1);
  EXPECT_EQ(three.Next(), 2);
  EXPECT_EQ(three.Next(), 1);
  three.MarkFailed(1, "down");
  three.MarkFailed(2, "down");
  EXPECT_EQ(three.Next(), -1);  // none left: the failure policy answers
  // A lone server is always tried.
  ClamdPool one({"/a"}, {});
  one.MarkFailed(0, "down");
  EXPECT_EQ(one.Next(), 0);
}

}  // namespace
}  // namespace zel::host
