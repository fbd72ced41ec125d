// zelmail against an unlucky operator and a hostile sender: limits, missing
// temporary folders, file-size limits and signals. Each case shows the exit
// status, the one-line reason, the output left as it was and no file left.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/zelmail_runner.h"
#include "tests/support/test_util.h"

namespace zel::test {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class HostHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = Path("sample.eml");
    WriteFileBytes(sample_, ReadFileBytes(SourcePath("tests/data/sample/sample.eml")));
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string TmpDir() const { return dir_.path() + "/tmp"; }

  // zelmail started in the background, with its standard streams in files.
  pid_t Start(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) {
    std::vector<std::string> words = {ZEL_HOST_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    const std::string out = Path("bg.stdout"), err = Path("bg.stderr");
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      struct rlimit limit = {fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::execv(argv[0], argv.data());
      ::_exit(121);
    }
    return pid;
  }
  // The exit status; 128 + n for a death by signal n.
  int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Err() { return ReadFileBytes(Path("bg.stderr")); }

  void ExpectNothingLeft() {
    EXPECT_EQ(ListDirectory(TmpDir()), std::vector<std::string>{});
    for (const std::string& name : ListDirectory(dir_.path())) {
      EXPECT_FALSE(Contains(name, ".zel-") || name.rfind("zel", 0) == 0) << name;
    }
  }

  ScopedTempDir dir_;
  std::string sample_;
};

// Past a limit: exit 3, one line naming the limit, the old output kept.
TEST_F(HostHardeningTest, LimitsFailTheRunNamingTheLimit) {
  struct Row {
    std::vector<std::string> args;
    const char* reason;
  };
  const Row rows[] = {
      {{"--max-header-size", "100"}, "header section over the limit of 100 bytes"},
      {{"--max-items", "1"}, "more items than the limit of 1"},
      {{"--max-temp-disk", "200"}, "temporary files over the limit of 200 bytes"},
      {{"--max-depth", "1", "--max-depth", "0"}, ""},  // a usage error, below
      {{"--max-depth", "1"}, "nested deeper than the limit of 1 levels"},
  };
  const std::string out = Path("out.eml");
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    SCOPED_TRACE(args.front() + " " + args.back());
    args.insert(args.end(), {"-o", out, sample_});
    WriteFileBytes(out, "the previous output\n");
    ZelmailRun run = RunZelmail(args, dir_.path());
    if (*row.reason == '\0') {
      EXPECT_EQ(run.status, 64);
      continue;
    }
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(Contains(run.err, row.reason)) << run.err;
    EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
    ExpectNothingLeft();
  }
  // Raised, the same limits let the message through.
  ZelmailRun run = RunZelmail({"--max-items", "10", "--max-depth", "2", "-o", out, sample_}, dir_.path());
  EXPECT_EQ(run.status, 0) << run.err;
}

// A temporary folder that is missing is named with the system's reason.
TEST_F(HostHardeningTest, MissingTemporaryFolderIsNamed) {
  const std::string gone = Path("gone");
  const std::string saved = TmpDir();
  ::setenv("TMPDIR", gone.c_str(), 1);
  ZelmailRun run = RunZelmail({"-o", Path("out.eml"), sample_}, dir_.path());
  ::setenv("TMPDIR", saved.c_str(), 1);
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(Contains(run.err, gone)) << run.err;
  EXPECT_TRUE(Contains(run.err, "No such file or directory")) << run.err;
  EXPECT_NE(::access(Path("out.eml").c_str(), F_OK), 0);
}

// `ulimit -f` used to kill zelmail with SIGXFSZ (status 153) and leave its
// files; now the write fails with EFBIG and the run fails cleanly.
TEST_F(HostHardeningTest, FileSizeLimitFailsTheRun) {
  std::string big = "Subject: big\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n"
                    "--z\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n";
  for (int i = 0; i < 4000; ++i) big += std::string(76, 'A') + "\r\n";
  big += "--z--\r\n";
  WriteFileBytes(Path("big.eml"), big);
  const std::string out = Path("out.eml");
  WriteFileBytes(out, "the previous output\n");
  const int status = Wait(Start({"-o", out, Path("big.eml")}, 64 * 1024));
  EXPECT_EQ(status, 3) << Err();
  EXPECT_TRUE(Contains(Err(), "File too large")) << Err();
  EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
  ExpectNothingLeft();
}

bool ProcessGone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::string::size_type paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Told to stop while a scanner runs: the scanner is stopped, every temporary
// and scratch file goes, the output stays as it was, and the status is 128
// plus the signal number.
TEST_F(HostHardeningTest, TerminationSignalsCleanUp) {
  const std::string pidFile = Path("scanner.pid");
  const std::string scanner = Path("slow-scanner.sh");
  WriteFileBytes(scanner, "#!/bin/sh\necho $$ > " + pidFile + ".new\nmv " + pidFile + ".new " +
                              pidFile + "\nexec sleep 30\n");
  ::chmod(scanner.c_str(), 0755);
  const std::string out = Path("out.eml");
  struct Row {
    int signal;
    bool toStandardOutput;
  };
  for (const Row& row : {Row{SIGTERM, false}, Row{SIGINT, true}, Row{SIGHUP, false}}) {
    SCOPED_TRACE(::strsignal(row.signal));
    WriteFileBytes(out, "the previous output\n");
    ::unlink(pidFile.c_str());
    std::vector<std::string> args = {"--scan", scanner};
    if (!row.toStandardOutput) args.insert(args.end(), {"-o", out});
    args.push_back(sample_);
    const pid_t zelmail = Start(args);
    for (int i = 0; i < 1000 && ::access(pidFile.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(::access(pidFile.c_str(), F_OK), 0) << "the scanner never started: " << Err();
    const pid_t scan = static_cast<pid_t>(std::stol(ReadFileBytes(pidFile)));
    // The item being scanned is in the temporary folder now.
    EXPECT_FALSE(ListDirectory(TmpDir()).empty());
    ::kill(zelmail, row.signal);
    EXPECT_EQ(Wait(zelmail), 128 + row.signal) << Err();
    EXPECT_TRUE(ProcessGone(scan)) << "the scanner still runs";
    if (!ProcessGone(scan)) ::kill(scan, SIGKILL);
    EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
    EXPECT_EQ(ReadFileBytes(Path("bg.stdout")), "");
    ExpectNothingLeft();
  }
}

}  // namespace
}  // namespace zel::test
