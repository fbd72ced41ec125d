#include "host/scan_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zel::host {

namespace {

// The state shared with a signal handler: the process groups of the running
// scan commands (0 in a free slot), and whether the process is stopping.
// Threads each take a slot; more scans at once than slots wait for none and
// fail instead, so no command ever runs untracked.
constexpr int kGroupSlots = 1024;
std::atomic<int> runningGroups[kGroupSlots];
std::atomic<bool> stopping{false};
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "read by a signal handler");

// Claims a free slot for `group`; -1 when every slot is taken.
int ClaimSlot(int group) {
  for (int i = 0; i < kGroupSlots; ++i) {
    int expected = 0;
    if (runningGroups[i].compare_exchange_strong(expected, group)) return i;
  }
  return -1;
}

// The signals that end a run; blocked while the running group changes, so a
// handler sees either no command or one whose group is set.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~TerminationSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  const sigset_t& Previous() const { return previous_; }

 private:
  sigset_t previous_;
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void RunChild(char* const* argv, char* const* envp, int errorPipe,
                           const sigset_t& mask) {
  // A group of its own, so that a timeout kills whatever the command started too.
  ::setpgid(0, 0);
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    if (null != STDIN_FILENO) ::close(null);
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  ::signal(SIGPIPE, SIG_DFL);
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  // Nothing of ours but the standard streams and the error pipe goes to the scanner.
  if (errorPipe > 3) ::close_range(3, static_cast<unsigned>(errorPipe) - 1, 0);
  ::close_range(static_cast<unsigned>(errorPipe) + 1, ~0U, 0);
  ::execvpe(argv[0], argv, envp);
  int error = errno;
  ssize_t ignored = ::write(errorPipe, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Waits until the child has ended, without reaping it, or until `timeout`
// has passed. Returns false on timeout.
bool AwaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd watch = {pidfd, POLLIN, 0};
      ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      // Kernels before 5.3 have no process descriptors: look again shortly.
      ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 10) * 1000));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

}  // namespace

int RunningScanProcessGroup() {
  for (const std::atomic<int>& slot : runningGroups) {
    int group = slot.load();
    if (group != 0) return group;
  }
  return 0;
}

void StopRunningScans() {
  // Set before the slots are read: a scan that claims its slot after this
  // sees the flag and kills its own group (both sides are sequentially
  // consistent), so none is missed.
  stopping.store(true);
  for (const std::atomic<int>& slot : runningGroups) {
    int group = slot.load();
    if (group != 0) ::kill(-group, SIGKILL);
  }
}

ScanResult RunScanCommand(const std::vector<std::string>& command, const std::string& path,
                          int timeoutSeconds, const std::string& itemType) {
  ScanResult result;
  if (command.empty()) {
    result.reason = "no scan command";
    return result;
  }
  std::vector<std::string> words = command;
  words.push_back(path);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Built before the fork: the child may only exec.
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ZEL_ITEM_TYPE=", 14) != 0) environment.push_back(*e);
  }
  environment.push_back("ZEL_ITEM_TYPE=" + itemType);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.reason = std::string("cannot start ") + command[0] + ": " + std::strerror(errno);
    return result;
  }
  pid_t pid;
  int slot = -1;
  int forkError = 0;
  {
    TerminationSignalsBlocked blocked;
    const bool stopped = stopping.load();
    pid = stopped ? -1 : ::fork();
    forkError = stopped ? ECANCELED : pid < 0 ? errno : 0;
    if (pid == 0) RunChild(argv.data(), envp.data(), pipeFds[1], blocked.Previous());
    if (pid > 0) {
      // Both sides set the group, so that it exists whichever runs first.
      ::setpgid(pid, pid);
      slot = ClaimSlot(pid);
      // Stopped while it started, or nowhere to track it: it does not run.
      if (slot < 0 || stopping.load()) ::kill(-pid, SIGKILL);
    }
  }
  if (pid < 0) {
    result.reason = std::string("cannot start ") + command[0] + ": " +
                    (forkError == ECANCELED ? "the daemon is stopping" : std::strerror(forkError));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return result;
  }
  ::close(pipeFds[1]);

  // The pipe closes at exec, or at exit when the exec failed: never later.
  int execError = 0;
  ssize_t got;
  do {
    got = ::read(pipeFds[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(pipeFds[0]);

  bool ended = AwaitExit(pid, std::chrono::seconds(timeoutSeconds));
  // The group goes before the leader is reaped: until then its number cannot
  // be given to another process.
  if (!ended) ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t waited;
  {
    TerminationSignalsBlocked blocked;
    if (slot >= 0) runningGroups[slot].store(0);
    do {
      waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
  }

  if (slot < 0) {
    result.reason = "cannot start " + command[0] + ": too many scans at once";
  } else if (!ended) {
    result.verdict = ScanVerdict::kTimedOut;
    result.reason = command[0] + " timed out after " + std::to_string(timeoutSeconds) + " s";
  } else if (got == static_cast<ssize_t>(sizeof execError)) {
    result.reason = "cannot start " + command[0] + ": " + std::strerror(execError);
  } else if (waited < 0) {
    result.reason = "cannot wait for " + command[0] + ": " + std::strerror(errno);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.verdict = ScanVerdict::kKeep;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
    result.verdict = ScanVerdict::kDrop;
  } else if (WIFEXITED(status)) {
    result.reason = command[0] + " exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    const char* name = ::strsignal(signal);
    result.reason = command[0] + " was killed by signal " + std::to_string(signal) +
                    (name != nullptr ? std::string(" (") + name + ")" : std::string());
  } else {
    result.reason = command[0] + " ended abnormally";
  }
  return result;
}

}  // namespace zel::host
