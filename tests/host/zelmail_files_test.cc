// The files a run names: what -o does to what is at its path, input that is
// not a regular file, two names for one file, and an input the caller may not
// read. Each case checks the exit status, that the output is whole or the old
// file untouched, and that nothing is left in TMPDIR or beside the output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/zelmail_fixture.h"

namespace zel::test {
namespace {

bool IsRoot() { return ::geteuid() == 0; }

// Waits for a helper child, killing it after `seconds`; true when it exited 0.
bool Reap(pid_t pid, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    ::usleep(2000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child that opens the FIFO once, writes `bytes` and goes away.
pid_t WriteOnce(const std::string& fifo, const std::string& bytes) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(1);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n <= 0) ::_exit(1);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  return pid;
}

// A child that reads the FIFO to its end into `file`.
pid_t ReadAll(const std::string& fifo, const std::string& file) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(fifo.c_str(), O_RDONLY);
    int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) ::_exit(1);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0) {
      if (::write(out, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
    }
    ::_exit(n == 0 ? 0 : 1);
  }
  return pid;
}

struct stat StatOf(const std::string& path) {
  struct stat st = {};
  ::lstat(path.c_str(), &st);
  return st;
}

class ZelmailFilesTest : public ZelmailTest {
 protected:
  void SetUp() override {
    ZelmailTest::SetUp();
    ZelmailRun reference = Run({"--drop", "*.exe", sample_});
    ASSERT_EQ(reference.status, 1) << reference.err;
    expected_ = NormalizeBoundaries(reference.out);
  }

  // The run's message, as the reference run wrote it to standard output.
  void ExpectWholeMessage(const std::string& bytes) {
    EXPECT_EQ(NormalizeBoundaries(bytes), expected_);
  }

  std::string expected_;
};

struct OutputRow {
  const char* what;
  // Makes what is at the output path; returns the path to give -o.
  std::function<std::string()> make;
  // Checks what is there afterwards.
  std::function<void()> check;
  bool needsRoot = false;
};

TEST_F(ZelmailFilesTest, OutputReplacesFilesAndWritesIntoDevices) {
  const std::string out = Path("out.eml");
  const std::string target = Path("target.eml");
  const std::string link = Path("link.eml");
  const std::string fifo = Path("out.fifo");
  const std::string device = Path("null");
  const std::string received = Path("received.eml");
  unsigned nobody = 0;
  unsigned nogroup = 0;
  NobodyIds(nobody, nogroup);
  pid_t reader = -1;
  ino_t oldInode = 0;
  const OutputRow rows[] = {
      {"a new file gets the mode a new file gets",
       [&] {
         ::unlink(out.c_str());
         return out;
       },
       [&] {
         ExpectWholeMessage(ReadFileBytes(out));
         mode_t mask = ::umask(0);
         ::umask(mask);
         EXPECT_EQ(StatOf(out).st_mode & 07777, 0666u & ~mask);
       }},
      {"a regular file is replaced in one step, keeping its mode without setuid and setgid",
       [&] {
         WriteFileBytes(out, "the previous output\n");
         ::chmod(out.c_str(), 06751);
         oldInode = StatOf(out).st_ino;
         return out;
       },
       [&] {
         ExpectWholeMessage(ReadFileBytes(out));
         EXPECT_TRUE(S_ISREG(StatOf(out).st_mode));
         EXPECT_EQ(StatOf(out).st_mode & 07777, 0751u);
         EXPECT_NE(StatOf(out).st_ino, oldInode) << "written in place, not replaced";
       }},
      {"a symbolic link is followed and its target replaced",
       [&] {
         WriteFileBytes(target, "the previous output\n");
         ::chmod(target.c_str(), 0640);
         ::unlink(link.c_str());
         ::symlink("target.eml", link.c_str());
         return link;
       },
       [&] {
         EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
         ExpectWholeMessage(ReadFileBytes(target));
         EXPECT_EQ(StatOf(target).st_mode & 07777, 0640u);
       }},
      {"a link to a file not yet made makes the file",
       [&] {
         ::unlink(target.c_str());
         ::unlink(link.c_str());
         ::symlink(target.c_str(), link.c_str());
         return link;
       },
       [&] {
         EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
         ExpectWholeMessage(ReadFileBytes(target));
       }},
      {"a FIFO is written into, whole, and stays a FIFO",
       [&] {
         ::mkfifo(fifo.c_str(), 0600);
         reader = ReadAll(fifo, received);
         return fifo;
       },
       [&] {
         EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
         EXPECT_TRUE(Reap(reader)) << "the reader never saw the end of the message";
         ExpectWholeMessage(ReadFileBytes(received));
       }},
      // As root the null device's folder is writable: it must stay a device.
      {"the null device stays the null device",
       [&] {
         ::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3));
         return device;
       },
       [&] {
         EXPECT_TRUE(S_ISCHR(StatOf(device).st_mode));
         EXPECT_EQ(StatOf(device).st_rdev, ::makedev(1, 3));
       },
       true},
      {"a file of another user keeps its owner and group",
       [&] {
         WriteFileBytes(out, "the previous output\n");
         EXPECT_EQ(::chown(out.c_str(), nobody, nogroup), 0);
         return out;
       },
       [&] {
         ExpectWholeMessage(ReadFileBytes(out));
         EXPECT_EQ(StatOf(out).st_uid, nobody);
         EXPECT_EQ(StatOf(out).st_gid, nogroup);
       },
       true},
  };
  for (const OutputRow& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needsRoot && !IsRoot()) {
      std::printf("skipped without root: %s\n", row.what);
      continue;
    }
    std::string path = row.make();
    ZelmailRun run = Run({"--drop", "*.exe", "-o", path, sample_});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    row.check();
    ExpectNoScratchFiles();
  }

  // The null device itself, as every user may name it.
  ZelmailRun devNull = Run({"--drop", "*.exe", "-o", "/dev/null", sample_});
  EXPECT_EQ(devNull.status, 1) << devNull.err;
  EXPECT_TRUE(S_ISCHR(StatOf("/dev/null").st_mode));
  ExpectNoScratchFiles();
}

TEST_F(ZelmailFilesTest, FailedPassLeavesDevicesAndLinkTargetsUntouched) {
  const std::string fifo = Path("out.fifo");
  const std::string target = Path("target.eml");
  const std::string link = Path("link.eml");
  const std::string two = Script("two.sh", "exit 2");
  ::mkfifo(fifo.c_str(), 0600);
  WriteFileBytes(target, "the previous output\n");
  ::symlink("target.eml", link.c_str());
  for (const std::string& path : {fifo, link}) {
    SCOPED_TRACE(path);
    // Nothing may be written into the FIFO: no reader is there to take it,
    // so a write would block until the runner gives up.
    RunSetup setup;
    setup.timeoutSeconds = 20;
    ZelmailRun run = Run({"--scan", two, "-o", path, sample_}, setup);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(Contains(run.err, "exited with status 2")) << run.err;
    ExpectNoScratchFiles();
  }
  EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
  EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
  EXPECT_EQ(ReadFileBytes(target), "the previous output\n");
}

struct InputRow {
  const char* what;
  std::string input;   // the INPUT argument
  std::string stdinFrom;  // what standard input is, or empty for /dev/null
  bool fifoWriter;     // a child writes the message into `fifo` once
};

TEST_F(ZelmailFilesTest, InputThatIsNotARegularFileIsReadOnce) {
  const std::string fifo = Path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string message = ReadFileBytes(sample_);
  const InputRow rows[] = {
      {"a FIFO whose writer wrote once", fifo, "", true},
      {"standard input as -, a pipe", "-", fifo, true},
      {"/dev/stdin, a pipe", "/dev/stdin", fifo, true},
      {"/dev/fd/0, as <(...) gives it", "/dev/fd/0", fifo, true},
      {"standard input as -, a regular file", "-", sample_, false},
  };
  for (const InputRow& row : rows) {
    SCOPED_TRACE(row.what);
    pid_t writer = row.fifoWriter ? WriteOnce(fifo, message) : -1;
    RunSetup setup;
    if (!row.stdinFrom.empty()) setup.standardInput = row.stdinFrom;
    setup.timeoutSeconds = 20;
    std::string trace = Path("trace.jsonl");
    ZelmailRun run = Run({"--drop", "*.exe", "--trace", trace, row.input}, setup);
    if (writer > 0) {
      EXPECT_TRUE(Reap(writer));
    }
    EXPECT_EQ(run.status, 1) << run.err;
    ExpectWholeMessage(run.out);
    // All three items seen, so no byte was lost before the pass.
    EXPECT_EQ(TracedDrops(trace).size(), 3u);
    ExpectNoScratchFiles();
  }
}

struct EndlessRow {
  const char* what;
  std::vector<std::string> options;
  long fileSizeLimit;
  std::string reason;
};

TEST_F(ZelmailFilesTest, EndlessInputFailsWithoutFillingTheDisk) {
  const EndlessRow rows[] = {
      {"the temporary-disk limit bounds the copy", {"--max-temp-disk", "100000"}, -1,
       "input larger than 100000 bytes"},
      // The file-size limit stands in for a full temporary folder.
      {"a full temporary folder", {}, 1 << 20, "File too large"},
  };
  for (const EndlessRow& row : rows) {
    SCOPED_TRACE(row.what);
    RunSetup setup;
    setup.fileSizeLimit = row.fileSizeLimit;
    setup.timeoutSeconds = 30;
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-o", Path("out.eml"), "/dev/zero"});
    ZelmailRun run = Run(args, setup);
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(Contains(run.err, "/dev/zero: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, row.reason)) << run.err;
    EXPECT_NE(::access(Path("out.eml").c_str(), F_OK), 0);
    ExpectNoScratchFiles();
  }
}

struct SameFileRow {
  const char* what;
  std::vector<std::string> args;
};

TEST_F(ZelmailFilesTest, TwoNamesForOneFileAreAUsageError) {
  const std::string original = ReadFileBytes(sample_);
  const std::string out = Path("out.eml");
  const std::string fresh = Path("fresh.eml");
  const std::string link = Path("link.eml");
  const std::string hardLink = Path("hard.eml");
  ::symlink("sample.eml", link.c_str());
  ::link(sample_.c_str(), hardLink.c_str());
  const std::string dotted = dir_.path() + "/./fresh.eml";
  const SameFileRow rows[] = {
      {"trace is the input", {"--trace", sample_, "-o", out, sample_}},
      {"trace is the input by a hard link", {"--trace", hardLink, "--dry-run", sample_}},
      {"output is the input", {"-o", sample_, sample_}},
      {"output is the input through a link", {"-o", link, sample_}},
      {"trace is the output", {"--trace", out, "-o", out, sample_}},
      {"trace and output, a file not yet made", {"--trace", fresh, "-o", dotted, sample_}},
  };
  for (const SameFileRow& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFileBytes(out, "the previous output\n");
    ZelmailRun run = Run(row.args);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "name the same file")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(ReadFileBytes(sample_), original);
    EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
    EXPECT_NE(::access(fresh.c_str(), F_OK), 0);
    ExpectNoScratchFiles();
  }
  // The null device takes both without loss.
  ZelmailRun shared = Run({"--trace", "/dev/null", "-o", "/dev/null", "--drop", "*.exe", sample_});
  EXPECT_EQ(shared.status, 1) << shared.err;
}

// A clamd socket path with nothing there is a clamd that is down: the run
// fails as any scan failure does, before anything is written.
TEST_F(ZelmailFilesTest, MissingClamdSocketFailsTheRunAtOnce) {
  const std::string out = Path("out.eml");
  WriteFileBytes(out, "the previous output\n");
  const std::string socket = Path("clamd.sock");
  ZelmailRun run = Run({"--clamd", socket, "-o", out, sample_});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(Contains(run.err, socket + ": clamd socket " + socket + " does not exist")) << run.err;
  EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
  ExpectNoScratchFiles();
}

// -o follows a link only as the kernel's rule for protected links allows,
// whatever the system's setting: in a sticky folder that everyone may write, a
// link made by neither the caller nor the folder's owner is refused, named.
TEST_F(ZelmailFilesTest, PlantedLinksInStickyFoldersAreNotFollowed) {
  if (!IsRoot()) GTEST_SKIP() << "needs root, to plant links as the unprivileged user";
  unsigned nobody = 0;
  unsigned nogroup = 0;
  NobodyIds(nobody, nogroup);
  const std::string sticky = Path("sticky");        // root's, like /tmp
  const std::string nobodys = Path("nobodys");      // sticky, the user's own
  const std::string open = Path("open");            // everyone may write, not sticky
  const std::string victim = Path("victim.eml");
  const std::string victimDir = Path("victims");
  for (const std::string& folder : {sticky, nobodys, open}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), folder == open ? 0777 : 01777), 0);
  }
  ASSERT_EQ(::chown(nobodys.c_str(), nobody, nogroup), 0);
  ASSERT_EQ(::mkdir(victimDir.c_str(), 0700), 0);
  // A link as the user would plant it: made, then owned by that user.
  auto plant = [&](const std::string& to, const std::string& at, bool byNobody) {
    ::unlink(at.c_str());
    ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
    if (byNobody) {
      ASSERT_EQ(::lchown(at.c_str(), nobody, nogroup), 0);
    }
  };
  struct LinkRow {
    const char* what;
    std::function<std::string()> make;  // plants the links; returns -o's path
    bool refused;
  };
  const LinkRow rows[] = {
      {"the user's link in root's sticky folder",
       [&] { plant(victim, sticky + "/out.eml", true); return sticky + "/out.eml"; }, true},
      {"the user's link to a device", [&] {
         plant("/dev/null", sticky + "/null", true);
         return sticky + "/null";
       }, true},
      {"the user's link as a folder on the way", [&] {
         plant(victimDir, sticky + "/dir", true);
         return sticky + "/dir/victim.eml";
       }, true},
      {"root's link leading to the user's", [&] {
         plant(victim, sticky + "/second", true);
         plant(sticky + "/second", sticky + "/first", false);
         return sticky + "/first";
       }, true},
      {"root's own link", [&] { plant(victim, sticky + "/mine", false); return sticky + "/mine"; },
       false},
      {"the user's link in the user's own sticky folder",
       [&] { plant(victim, nobodys + "/out.eml", true); return nobodys + "/out.eml"; }, false},
      {"the user's link in a folder that is not sticky",
       [&] { plant(victim, open + "/out.eml", true); return open + "/out.eml"; }, false},
  };
  for (const LinkRow& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFileBytes(victim, "precious\n");
    WriteFileBytes(victimDir + "/victim.eml", "precious\n");
    const std::string output = row.make();
    ZelmailRun run = Run({"-o", output, sample_});
    if (!row.refused) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(ReadFileBytes(victim), "precious\n");
      continue;
    }
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(Contains(run.err, "will not follow the symbolic link " + sticky + "/")) << run.err;
    EXPECT_TRUE(Contains(run.err, output)) << run.err;
    EXPECT_EQ(ReadFileBytes(victim), "precious\n");
    EXPECT_EQ(ReadFileBytes(victimDir + "/victim.eml"), "precious\n");
    ExpectNoScratchFiles();
  }
  // The trace is written by the same rule.
  WriteFileBytes(victim, "precious\n");
  plant(victim, sticky + "/trace.jsonl", true);
  ZelmailRun traced = Run({"--trace", sticky + "/trace.jsonl", "--dry-run", sample_});
  EXPECT_EQ(traced.status, 3) << traced.err;
  EXPECT_TRUE(Contains(traced.err, "will not follow the symbolic link " + sticky + "/trace.jsonl"))
      << traced.err;
  EXPECT_EQ(ReadFileBytes(victim), "precious\n");
}

// Standard input (INPUT "-") and standard output (the message's way out when
// no -o names a file) are as much files of the run as those named.
TEST_F(ZelmailFilesTest, StandardStreamsAreComparedWithTheNamedFiles) {
  const std::string original = ReadFileBytes(sample_);
  const std::string out = Path("out.eml");
  const std::string trace = Path("trace.jsonl");
  struct StreamRow {
    const char* what;
    std::vector<std::string> args;
    std::string input;   // standard input
    std::string output;  // standard output; empty: captured
  };
  const StreamRow rows[] = {
      {"the trace is standard input", {"--trace", sample_, "-o", out, "-"}, sample_, ""},
      {"the output is standard input", {"-o", sample_, "-"}, sample_, ""},
      {"the trace is standard output", {"--trace", out, sample_}, "/dev/null", out},
      {"standard output is the input", {"--trace", trace, sample_}, "/dev/null", sample_},
      {"-o - is the trace", {"-o", "-", "--trace", out, sample_}, "/dev/null", out},
  };
  for (const StreamRow& row : rows) {
    SCOPED_TRACE(row.what);
    WriteFileBytes(out, "the previous output\n");
    RunSetup setup;
    setup.standardInput = row.input;
    setup.standardOutput = row.output;
    ZelmailRun run = Run(row.args, setup);
    EXPECT_EQ(run.status, 64) << run.err;
    EXPECT_TRUE(Contains(run.err, "name the same file")) << run.err;
    EXPECT_TRUE(Contains(run.err, "standard")) << run.err;
    EXPECT_EQ(ReadFileBytes(sample_), original);
    EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
    EXPECT_NE(::access(trace.c_str(), F_OK), 0);
    ExpectNoScratchFiles();
  }
  // Reading standard input from one file and writing standard output to
  // another, or both at the null device, is what they are for.
  RunSetup piped;
  piped.standardInput = sample_;
  piped.standardOutput = out;
  WriteFileBytes(out, "");
  ZelmailRun fine = Run({"--trace", trace, "-"}, piped);
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_TRUE(Contains(ReadFileBytes(out), "Subject:"));
  EXPECT_EQ(Run({"--trace", "/dev/null", "-o", "/dev/null", "-"}).status, 0);
}

// Root reads every file, so as root the case runs as the unprivileged user.
TEST_F(ZelmailFilesTest, UnreadableInputFails) {
  RunSetup setup;
  std::string place = dir_.path();
  const std::string readable = Path("readable.eml");
  WriteFileBytes(readable, ReadFileBytes(sample_));
  if (IsRoot()) {
    unsigned uid = 0;
    unsigned gid = 0;
    NobodyIds(uid, gid);
    setup.asNobody = true;
    // The user needs a way in, a folder to write in, a TMPDIR of its own, and
    // a copy of the program wherever the build tree is.
    ::chmod(dir_.path().c_str(), 0711);
    ::chmod(readable.c_str(), 0644);
    place = Path("nobody");
    ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
    ASSERT_EQ(::chown(place.c_str(), uid, gid), 0);
    setup.tmpDir = place + "/tmp";
    ASSERT_EQ(::mkdir(setup.tmpDir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(setup.tmpDir.c_str(), uid, gid), 0);
    setup.program = Path("zelmail");
    WriteFileBytes(setup.program, ReadFileBytes(ZEL_HOST_BINARY));
    ::chmod(setup.program.c_str(), 0755);
  }
  ::chmod(sample_.c_str(), 0);
  ZelmailRun denied = Run({"-o", place + "/out.eml", sample_}, setup);
  // The same user, folders and program with an input it may read.
  ZelmailRun allowed = Run({"-o", place + "/allowed.eml", readable}, setup);
  ::chmod(sample_.c_str(), 0644);
  EXPECT_EQ(denied.status, 3);
  EXPECT_TRUE(Contains(denied.err, sample_ + ": cannot read input: Permission denied"))
      << denied.err;
  EXPECT_NE(::access((place + "/out.eml").c_str(), F_OK), 0);
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(ListDirectory(place + "/tmp"), std::vector<std::string>{});
  EXPECT_TRUE(Contains(ReadFileBytes(place + "/allowed.eml"), "Figures for the quarter"));
}

}  // namespace
}  // namespace zel::test
