// Runs the built zelmail program the way a user or a script does: a child
// process with its own standard output and standard error, the environment
// of the test (so TMPDIR from ScopedTempDir applies), standard input empty.
#ifndef ZEL_TESTS_HOST_ZELMAIL_RUNNER_H_
#define ZEL_TESTS_HOST_ZELMAIL_RUNNER_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zel::test {

struct ZelmailRun {
  int status = -1;  // the exit status; 128 + n for a death by signal n
  std::string out;
  std::string err;
};

// How the child is set up, beyond the defaults.
struct RunSetup {
  std::string standardInput = "/dev/null";  // opened for reading (a FIFO waits for its writer)
  bool terminalOutput = false;    // standard output a pseudo-terminal, read back in `out`
  std::string standardOutput;     // a file opened for writing, neither made nor cut, as
                                  // standard output; empty: captured in `out`
  bool terminalError = false;     // standard error a pseudo-terminal, read back in `err`
  bool asNobody = false;          // drop root's privileges to the unprivileged user first
  long fileSizeLimit = -1;        // RLIMIT_FSIZE in bytes (SIGXFSZ as by default), -1: none
  std::string tmpDir;             // TMPDIR for the child; empty: the test's
  int timeoutSeconds = 60;        // then the program is killed: status 128 + 9
  std::string program;            // the zelmail to run; empty: the one built here
  std::string signalWhen;         // once this file exists, the program gets `signal`
  int signal = 0;
};

// `scratchDir` holds the captured streams while the program runs.
ZelmailRun RunZelmail(const std::vector<std::string>& args, const std::string& scratchDir,
                      const RunSetup& setup = {});

// Whether the process exists and has not ended (a zombie has ended).
bool ProcessIsRunning(const std::string& pid);

// The unprivileged user's ids ("nobody", else 65534).
void NobodyIds(unsigned& uid, unsigned& gid);

// The lines of a trace file, parsed; a line that is not JSON fails the test.
std::vector<nlohmann::json> ReadTrace(const std::string& path);

// The bytes of a JSON string of the trace (code points 0 to 255 back to bytes).
std::string TraceBytes(const nlohmann::json& value);

// Every entry of `dir` but "." and "..", sorted.
std::vector<std::string> ListDirectory(const std::string& dir);

}  // namespace zel::test

#endif  // ZEL_TESTS_HOST_ZELMAIL_RUNNER_H_
