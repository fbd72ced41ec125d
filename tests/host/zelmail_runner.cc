/*
 * Starts a program in a forked child, waits for its end and returns the exit status and both
 * output streams; helpers read the trace, the process table and directories for the tests. The
 * parent prepares arguments, terminal and user ids, the child only opens its streams, sets limits
 * and ids and executes, and the parent then polls until the child is reaped. Output goes through
 * files in the scratch folder or through a pseudo-terminal, which has to be read while the child
 * runs.
 */
#include "tests/host/zelmail_runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace zel::test {

// The state letter follows the last ')', because the command name in parentheses may itself hold
// ')' and spaces: in "42 (a) b) S 1" the search from the end still finds S. Text without that
// field counts as not running.
bool ProcessIsRunning(const std::string& pid) {
  std::string text = ReadFileBytes("/proc/" + pid + "/stat");
  std::string::size_type close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

void NobodyIds(unsigned& uid, unsigned& gid) {
  uid = gid = 65534;
  if (const passwd* pw = ::getpwnam("nobody")) {
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
}

ZelmailRun RunZelmail(const std::vector<std::string>& args, const std::string& scratchDir,
                      const RunSetup& setup) {
  ZelmailRun run;
  std::string outPath = scratchDir + "/zelmail.stdout";
  std::string errPath = scratchDir + "/zelmail.stderr";
  // The pointers in argv lead into these strings, so `words` must not change once argv is filled.
  std::vector<std::string> words = {setup.program.empty() ? ZEL_HOST_BINARY : setup.program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int master = -1;
  std::string terminalName;
  const bool terminal = setup.terminalOutput || setup.terminalError;
  if (terminal) {
    // O_CLOEXEC keeps the master end out of the executed program; O_NONBLOCK below lets a read
    // return when nothing is waiting.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return run;
    }
    terminalName = ::ptsname(master);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
  }
  unsigned uid = 0;
  unsigned gid = 0;
  NobodyIds(uid, gid);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened in the child, so a FIFO without a writer blocks only the child and the parent's
    // deadline still runs.
    int in = ::open(setup.standardInput.c_str(), O_RDONLY);
    int out = setup.terminalOutput ? ::open(terminalName.c_str(), O_RDWR | O_NOCTTY)
              : !setup.standardOutput.empty() ? ::open(setup.standardOutput.c_str(), O_WRONLY)
                                              : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = setup.terminalError ? ::open(terminalName.c_str(), O_RDWR | O_NOCTTY)
                                  : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Statuses 120, 121 and 122 mark failures before the program ran: streams, execv and
    // privileges.
    if (in < 0 || out < 0 || err < 0) ::_exit(120);
    if (terminal) {
      // Raw, so that the bytes read back are the bytes written.
      termios mode;
      const int tty = setup.terminalOutput ? out : err;
      ::tcgetattr(tty, &mode);
      ::cfmakeraw(&mode);
      ::tcsetattr(tty, TCSANOW, &mode);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (setup.fileSizeLimit >= 0) {
      rlimit limit = {static_cast<rlim_t>(setup.fileSizeLimit),
                      static_cast<rlim_t>(setup.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // As a shell leaves it: zelmail must ignore SIGXFSZ itself.
      ::signal(SIGXFSZ, SIG_DFL);
    }
    if (!setup.tmpDir.empty()) ::setenv("TMPDIR", setup.tmpDir.c_str(), 1);
    // Groups and gid go first, since after setuid the process may no longer change them. The
    // streams are already open by then.
    if (setup.asNobody &&
        (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(122);
    }
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  if (pid < 0) {
    ADD_FAILURE() << "cannot run " << ZEL_HOST_BINARY;
    return run;
  }
  // Reading during the run keeps a full terminal buffer from blocking the child. With both streams
  // on the terminal, everything lands in `out`.
  auto drainTerminal = [&]() {
    char buffer[4096];
    ssize_t n;
    std::string& into = setup.terminalOutput ? run.out : run.err;
    while (master >= 0 && (n = ::read(master, buffer, sizeof buffer)) > 0) into.append(buffer, n);
  };
  int status = 0;
  bool killed = false;
  bool signalled = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.timeoutSeconds);
  for (;;) {
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) break;
    if (waited < 0) {
      ADD_FAILURE() << "cannot wait for " << ZEL_HOST_BINARY;
      return run;
    }
    // The loop goes on after the kill, so the child is still reaped; the flag keeps the failure to
    // one report.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      killed = true;
      ADD_FAILURE() << "zelmail still running after " << setup.timeoutSeconds << " s; killed";
      ::kill(pid, SIGKILL);
    }
    if (setup.signal != 0 && !signalled && ::access(setup.signalWhen.c_str(), F_OK) == 0) {
      signalled = true;
      ::kill(pid, setup.signal);
    }
    drainTerminal();
    ::usleep(2000);
  }
  // Fetches what was written between the last poll and the exit.
  drainTerminal();
  if (master >= 0) ::close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!setup.terminalOutput && setup.standardOutput.empty()) run.out = ReadFileBytes(outPath);
  if (!setup.terminalError) run.err = ReadFileBytes(errPath);
  ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  return run;
}

std::vector<nlohmann::json> ReadTrace(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ReadFileBytes(path));
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a bad line gives a discarded value, which is still added to the result.
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON: " << line;
    lines.push_back(value);
  }
  return lines;
}

std::string TraceBytes(const nlohmann::json& value) {
  std::string utf8 = value.get<std::string>();
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (i + 1 < utf8.size()) {
      // Joins a two-byte sequence: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9.
      bytes += static_cast<char>(((c & 0x03) << 6) | (utf8[i + 1] & 0x3F));
      ++i;
    }
  }
  return bytes;
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, just like an empty one.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zel::test
