// The quarantine stores the original under a name of its own (the failure of
// each call it makes is tried in tests/fault).
#include "host/quarantine.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/signal_cleanup.h"
#include "tests/host/zelmail_runner.h"
#include "tests/support/test_util.h"

namespace zel::host {
namespace {

TEST(QuarantineTest, StoresTheOriginalUnderItsOwnName) {
  test::ScopedTempDir dir;
  std::string source = dir.File("in.eml");
  std::string message = "Message-ID: <a@b>\r\nSubject: x\r\n\r\n" + std::string(100000, 'z');
  test::WriteFileBytes(source, message);
  std::string box = dir.File("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);

  std::string stored, error;
  ASSERT_TRUE(StoreInQuarantine(box, source, "<a@b>", stored, error)) << error;
  EXPECT_EQ(test::ReadFileBytes(stored), message);
  struct stat st;
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::ListDirectory(box).size(), 1u);

  // A second copy of the same message in the same second gets a name of its own.
  std::string again;
  ASSERT_TRUE(StoreInQuarantine(box, source, "<a@b>", again, error)) << error;
  EXPECT_NE(again, stored);
  EXPECT_EQ(test::ListDirectory(box).size(), 2u);

  std::string missing;
  EXPECT_FALSE(StoreInQuarantine(dir.File("nowhere"), source, "<a@b>", missing, error));
  EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
}

TEST(QuarantineTest, SignalDuringTheCopyLeavesNothing) {
  test::ScopedTempDir dir;
  const std::string box = dir.File("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
  // A FIFO source keeps the copy half done for as long as the writer waits.
  const std::string fifo = dir.File("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::InstallSignalCleanup(nullptr);
    std::string stored, error;
    StoreInQuarantine(box, fifo, "<a@b>", stored, error);
    ::_exit(0);
  }
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string start = "Subject: half\r\n\r\n";
  ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  for (int i = 0; i < 500 && test::ListDirectory(box).empty(); ++i) ::usleep(10000);
  EXPECT_EQ(test::ListDirectory(box).size(), 1u);
  ::kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_TRUE(test::ListDirectory(box).empty()) << test::ListDirectory(box).front();
}

TEST(QuarantineTest, NameSaysWhenAndWhichMessage) {
  // 2026-12-24 07:17:33 UTC
  std::string name = QuarantineName(1798096653, "<a@b>");
  EXPECT_EQ(name.substr(0, 17), "20261224T071733Z-");
  EXPECT_EQ(name.size(), 17u + 16u);
  EXPECT_NE(QuarantineName(1798096653, "<c@d>"), name);
  EXPECT_EQ(QuarantineName(1798096653, "<a@b>"), name);
}

}  // namespace
}  // namespace zel::host
