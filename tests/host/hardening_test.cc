// zelmail against an unlucky operator and a hostile sender: limits, missing
// temporary folders, file-size limits and signals. Each case shows the exit
// status, the one-line reason, the output left as it was and no file left.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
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
  // big.eml: an attachment that decodes to 228,000 bytes.
  void WriteBigMessage() const {
    std::string big = "Subject: big\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n"
                      "--z\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\n";
    // 342 KB decoded: past what an item holds in memory before it goes to disk.
    for (int i = 0; i < 6000; ++i) big += std::string(76, 'A') + "\r\n";
    big += "--z--\r\n";
    WriteFileBytes(Path("big.eml"), big);
  }
  std::string TmpDir() const { return dir_.path() + "/tmp"; }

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

// A temporary folder that is missing or read-only is named with the system's
// reason, where the run used to say only that the message could not be
// processed. Root writes every folder, so as root the read-only case runs as
// the unprivileged user. The item is larger than what memory holds.
TEST_F(HostHardeningTest, TemporaryFolderFailuresAreNamed) {
  WriteBigMessage();
  // Missing.
  RunSetup missing;
  missing.tmpDir = Path("gone");
  ZelmailRun run = RunZelmail({"-o", Path("out.eml"), Path("big.eml")}, dir_.path(), missing);
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(Contains(run.err, missing.tmpDir + "/: cannot create a temporary file: No such file or directory"))
      << run.err;
  EXPECT_NE(::access(Path("out.eml").c_str(), F_OK), 0);

  // Read-only.
  RunSetup readOnly;
  std::string place = dir_.path();
  std::string input = Path("big.eml");
  if (::geteuid() == 0) {
    unsigned uid = 0, gid = 0;
    NobodyIds(uid, gid);
    readOnly.asNobody = true;
    ::chmod(dir_.path().c_str(), 0711);
    place = Path("nobody");
    ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
    ASSERT_EQ(::chown(place.c_str(), uid, gid), 0);
    input = place + "/in.eml";
    WriteFileBytes(input, ReadFileBytes(Path("big.eml")));
    ::chmod(input.c_str(), 0644);
    readOnly.program = Path("zelmail");
    WriteFileBytes(readOnly.program, ReadFileBytes(ZEL_HOST_BINARY));
    ::chmod(readOnly.program.c_str(), 0755);
  }
  readOnly.tmpDir = place + "/ro";
  ASSERT_EQ(::mkdir(readOnly.tmpDir.c_str(), 0555), 0);
  if (readOnly.asNobody) {
    unsigned uid = 0, gid = 0;
    NobodyIds(uid, gid);
    ASSERT_EQ(::chown(readOnly.tmpDir.c_str(), uid, gid), 0);
  }
  run = RunZelmail({"-o", place + "/out.eml", input}, dir_.path(), readOnly);
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(Contains(run.err, readOnly.tmpDir + "/: cannot create a temporary file: Permission denied"))
      << run.err;
  EXPECT_NE(::access((place + "/out.eml").c_str(), F_OK), 0);
  EXPECT_EQ(ListDirectory(readOnly.tmpDir), std::vector<std::string>{});
}

// A full temporary folder or a full output file system used to give only
// "the message could not be processed"; now the file and the system's reason
// are named, the old output stays and nothing is left on either. Small
// file systems of their own need root (tmpfs mounts).
TEST_F(HostHardeningTest, FullFileSystemsAreNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting small file systems needs root";
  WriteBigMessage();
  struct Mount {
    std::string dir;
    bool mounted = false;
    ~Mount() {
      if (mounted) RunCommand("umount " + ShellQuote(dir) + " 2>&1");
    }
  } temp, out;
  temp.dir = Path("fulltmp");
  out.dir = Path("fullout");
  for (Mount* m : {&temp, &out}) {
    ASSERT_EQ(::mkdir(m->dir.c_str(), 0755), 0);
    m->mounted = RunCommand("mount -t tmpfs -o size=64k tmpfs " + ShellQuote(m->dir) +
                            " 2>/dev/null && echo mounted") == "mounted\n";
    if (!m->mounted) GTEST_SKIP() << "this machine lets no tmpfs be mounted";
  }

  RunSetup fullTemp;
  fullTemp.tmpDir = temp.dir;
  ZelmailRun run = RunZelmail({"-o", Path("out.eml"), Path("big.eml")}, dir_.path(), fullTemp);
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(Contains(run.err, temp.dir + "/: cannot write a temporary file")) << run.err;
  EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
  EXPECT_EQ(ListDirectory(temp.dir), std::vector<std::string>{});
  EXPECT_NE(::access(Path("out.eml").c_str(), F_OK), 0);

  const std::string target = out.dir + "/out.eml";
  WriteFileBytes(target, "the previous output\n");
  run = RunZelmail({"-o", target, Path("big.eml")}, dir_.path());
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(Contains(run.err, out.dir + "/")) << run.err;
  EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
  EXPECT_EQ(ReadFileBytes(target), "the previous output\n");
  EXPECT_EQ(ListDirectory(out.dir), std::vector<std::string>{"out.eml"});
  ExpectNothingLeft();
}

// `ulimit -f` used to kill zelmail with SIGXFSZ (status 153) and leave its
// files; now the write fails with EFBIG and the run fails cleanly.
TEST_F(HostHardeningTest, FileSizeLimitFailsTheRun) {
  WriteBigMessage();
  const std::string out = Path("out.eml");
  WriteFileBytes(out, "the previous output\n");
  RunSetup setup;
  setup.fileSizeLimit = 64 * 1024;
  ZelmailRun run = RunZelmail({"-o", out, Path("big.eml")}, dir_.path(), setup);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(Contains(run.err, "File too large")) << run.err;
  EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
  ExpectNothingLeft();
}

// Told to stop while a scanner runs: the scanner is stopped, every temporary
// and scratch file goes (the item being scanned among them), the output stays
// as it was, and the status is 128 plus the signal number.
TEST_F(HostHardeningTest, TerminationSignalsCleanUp) {
  const std::string pidFile = Path("scanner.pid");
  // Says it runs only once the item it was given is there to be removed.
  const std::string scanner = Path("slow-scanner.sh");
  WriteFileBytes(scanner, "#!/bin/sh\n[ -f \"$1\" ] || exit 2\necho $$ > " + pidFile +
                              ".new\nmv " + pidFile + ".new " + pidFile + "\nexec sleep 30\n");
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
    RunSetup setup;
    setup.signalWhen = pidFile;
    setup.signal = row.signal;
    setup.timeoutSeconds = 20;
    ZelmailRun run = RunZelmail(args, dir_.path(), setup);
    EXPECT_EQ(run.status, 128 + row.signal) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string scan = ReadFileBytes(pidFile);
    ASSERT_FALSE(scan.empty()) << "the scanner never started: " << run.err;
    const std::string pid = scan.substr(0, scan.find('\n'));
    // Killed processes are reaped by whoever adopted them, soon.
    for (int i = 0; i < 500 && ProcessIsRunning(pid); ++i) ::usleep(10000);
    EXPECT_FALSE(ProcessIsRunning(pid)) << "the scanner outlived zelmail";
    EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
    ExpectNothingLeft();
  }
}

}  // namespace
}  // namespace zel::test
