#include "host/scan_runner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel::host {

namespace {

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void RunChild(char* const* argv, int errorPipe) {
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    if (null != STDIN_FILENO) ::close(null);
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  ::signal(SIGPIPE, SIG_DFL);
  // Nothing of ours but the standard streams and the error pipe goes to the scanner.
  if (errorPipe > 3) ::close_range(3, static_cast<unsigned>(errorPipe) - 1, 0);
  ::close_range(static_cast<unsigned>(errorPipe) + 1, ~0U, 0);
  ::execvp(argv[0], argv);
  int error = errno;
  ssize_t ignored = ::write(errorPipe, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

ScanResult RunScanCommand(const std::vector<std::string>& command, const std::string& path) {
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

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.reason = std::string("cannot start ") + command[0] + ": " + std::strerror(errno);
    return result;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    result.reason = std::string("cannot start ") + command[0] + ": " + std::strerror(errno);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return result;
  }
  if (pid == 0) RunChild(argv.data(), pipeFds[1]);
  ::close(pipeFds[1]);

  int execError = 0;
  ssize_t got;
  do {
    got = ::read(pipeFds[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(pipeFds[0]);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);

  if (got == static_cast<ssize_t>(sizeof execError)) {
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
