// The scan command's process group: what a signal handler reads while a scan
// runs, and what a timeout kills.
#include "host/scan_runner.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/zelmail_runner.h"
#include "tests/support/test_util.h"

namespace zel::test {
namespace {

// The file name is fixed, so a second call in the same folder would overwrite the first script.
// The execute bit is needed because the path itself is run as the command.
std::string Script(const ScopedTempDir& dir, const std::string& body) {
  std::string path = dir.File("scan.sh");
  WriteFileBytes(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Strips the newline that cut and echo put after a number, so the text can be compared or used as
// a process ID.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(ScanRunnerTest, RunningGroupIsReadableWhileTheCommandRuns) {
  ScopedTempDir dir;
  const std::string marker = dir.File("group");
  // Field 5 of /proc/PID/stat is the process group.
  std::string scanner = Script(dir, "cut -d' ' -f5 /proc/$$/stat > " + marker + ".part && mv " +
                                        marker + ".part " + marker + "\nsleep 1\nexit 1");
  // Zero stands for no running command, both here and again after the scan has ended.
  EXPECT_EQ(host::RunningScanProcessGroup(), 0);
  host::ScanResult result;
  // The thread writes result by reference; it may be read only after the join below.
  std::thread scan([&] { result = host::RunScanCommand({scanner}, dir.File("item"), 30); });
  int seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Goes on until the group has been seen and the marker exists, or 10 s have passed. The marker
  // is renamed into place, so once it exists its content is complete.
  while ((seen == 0 || ::access(marker.c_str(), F_OK) != 0) &&
         std::chrono::steady_clock::now() < deadline) {
    // Stops asking after the first nonzero answer, since a later call could return 0 and wipe out
    // the value.
    if (seen == 0) seen = host::RunningScanProcessGroup();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  scan.join();
  EXPECT_EQ(result.verdict, host::ScanVerdict::kDrop) << result.reason;
  EXPECT_NE(seen, 0);
  // If the command shared the test's group, a signal sent to that group would hit the test process
  // as well.
  EXPECT_NE(seen, ::getpgrp()) << "the command must lead a group of its own";
  EXPECT_EQ(Trimmed(ReadFileBytes(marker)), std::to_string(seen));
  EXPECT_EQ(host::RunningScanProcessGroup(), 0);
}

// The background sleep stays in the script's process group, because a non-interactive shell does
// not give its jobs groups of their own. Killing just the shell would leave that sleep running.
TEST(ScanRunnerTest, TimeoutKillsTheWholeGroup) {
  ScopedTempDir dir;
  const std::string pidFile = dir.File("background.pid");
  // The command leaves a process of its own behind and never ends.
  std::string scanner = Script(dir, "sleep 300 &\necho $! > " + pidFile + "\nsleep 300");
  const auto start = std::chrono::steady_clock::now();
  host::ScanResult result = host::RunScanCommand({scanner}, dir.File("item"), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.verdict, host::ScanVerdict::kTimedOut);
  EXPECT_EQ(result.reason, scanner + " timed out after 1 s");
  // Far below the 300 s sleeps, so a runner that waited for either of them would fail here.
  EXPECT_LT(took, std::chrono::seconds(10));
  std::string background = Trimmed(ReadFileBytes(pidFile));
  ASSERT_FALSE(background.empty());
  // A control: ProcessIsRunning must be able to say yes, or its no further down would mean
  // nothing.
  ASSERT_TRUE(ProcessIsRunning(std::to_string(::getpid())));
  // The killed process may take a moment to be reaped by whoever adopted it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ProcessIsRunning(background) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(ProcessIsRunning(background)) << "process " << background << " outlived the timeout";
  EXPECT_EQ(host::RunningScanProcessGroup(), 0);
}

// A daemon told to stop kills every running command's group, on every
// thread, and starts no new one. In a child process: the stop is for good.
TEST(ScanRunnerTest, StopKillsEveryRunningGroup) {
  ScopedTempDir dir;
  std::vector<std::string> pidFiles = {dir.File("a.pid"), dir.File("b.pid")};
  // Forked before any scan thread is started, because a fork carries over only the calling thread.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<host::ScanResult> results(pidFiles.size());
    std::vector<std::thread> scans;
    for (std::size_t i = 0; i < pidFiles.size(); ++i) {
      // Separate names per scan, as the fixed name in Script would make the two commands overwrite
      // each other.
      std::string script = dir.File("scan" + std::to_string(i) + ".sh");
      WriteFileBytes(script, "#!/bin/sh\nsleep 300 &\necho $! > " + pidFiles[i] +
                                 ".part && mv " + pidFiles[i] + ".part " + pidFiles[i] +
                                 "\nsleep 300\n");
      ::chmod(script.c_str(), 0755);
      // The index and script path are copied because they change or go out of scope while the
      // thread runs. results already has its full size, so the threads write to separate elements
      // that never move.
      scans.emplace_back([&results, i, script, &dir] {
        results[i] = host::RunScanCommand({script}, dir.File("item"), 600);
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The stop must find both commands running, so it waits until both process ID files exist.
    for (const std::string& f : pidFiles) {
      while (::access(f.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    host::StopRunningScans();
    // With a 600 s limit per command, these joins return promptly only if the stop really killed
    // the groups.
    for (std::thread& t : scans) t.join();
    // Uses the same 20 s deadline as the waiting loop, so a command that never started fails the
    // test too. The child reports through its exit status because failed expectations in it would
    // not reach the parent's test result.
    bool ok = std::chrono::steady_clock::now() < deadline;
    for (const host::ScanResult& r : results) ok = ok && r.verdict == host::ScanVerdict::kFailed;
    // The command true would exit at once with status 0, so a failure that mentions stopping shows
    // that it was refused.
    host::ScanResult later = host::RunScanCommand({"true"}, dir.File("item"), 5);
    ok = ok && later.verdict == host::ScanVerdict::kFailed &&
         later.reason.find("stopping") != std::string::npos;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Checked from the parent after the child has gone: the background sleeps are not its children,
  // so it can only poll until they disappear.
  for (const std::string& f : pidFiles) {
    std::string background = Trimmed(ReadFileBytes(f));
    ASSERT_FALSE(background.empty()) << f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ProcessIsRunning(background) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(ProcessIsRunning(background)) << "process " << background << " outlived the stop";
  }
}

}  // namespace
}  // namespace zel::test
