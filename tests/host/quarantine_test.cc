// The quarantine stores the original whole or leaves nothing: every system
// call it makes is failed in turn, and a short write is taken in pieces.
#include "host/quarantine.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/host/zelmail_runner.h"
#include "tests/support/test_util.h"

namespace zel::host {
namespace {

// Which call fails; the one system-wide state the function pointers need.
int gFailAt = 0;  // 1 read, 2 write, 3 fsync of the file, 4 link, 5 fsync of the folder
int gFsyncs = 0;

ssize_t FailingRead(int fd, void* b, size_t n) {
  if (gFailAt == 1) return errno = EIO, -1;
  return ::read(fd, b, n);
}
ssize_t FailingWrite(int fd, const void* b, size_t n) {
  if (gFailAt == 2) return errno = ENOSPC, -1;
  return ::write(fd, b, n < 7 ? n : 7);  // short writes throughout
}
int FailingFsync(int fd) {
  ++gFsyncs;
  if ((gFailAt == 3 && gFsyncs == 1) || (gFailAt == 5 && gFsyncs == 2)) return errno = EIO, -1;
  return ::fsync(fd);
}
int FailingLink(const char* from, const char* to) {
  if (gFailAt == 4) return errno = EXDEV, -1;
  return ::link(from, to);
}

TEST(QuarantineTest, StoresWholeOrNothing) {
  test::ScopedTempDir dir;
  std::string source = dir.File("in.eml");
  std::string message = "Message-ID: <a@b>\r\nSubject: x\r\n\r\n" + std::string(100000, 'z');
  test::WriteFileBytes(source, message);
  std::string box = dir.File("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
  const QuarantineCalls calls{FailingRead, FailingWrite, FailingFsync, FailingLink};

  const char* steps[] = {"none", "read", "write", "fsync", "link", "folder fsync"};
  for (int failAt = 5; failAt >= 0; --failAt) {
    SCOPED_TRACE(steps[failAt]);
    gFailAt = failAt;
    gFsyncs = 0;
    std::string stored, error;
    bool ok = StoreInQuarantine(box, source, "<a@b>", stored, error, calls);
    if (failAt != 0) {
      EXPECT_FALSE(ok);
      EXPECT_FALSE(error.empty());
      EXPECT_TRUE(test::ListDirectory(box).empty()) << test::ListDirectory(box).front();
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(test::ReadFileBytes(stored), message);
    struct stat st;
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ListDirectory(box).size(), 1u);
  }

  // A second copy of the same message in the same second gets a name of its own.
  std::string again, error;
  ASSERT_TRUE(StoreInQuarantine(box, source, "<a@b>", again, error)) << error;
  EXPECT_EQ(test::ListDirectory(box).size(), 2u);

  std::string missing;
  EXPECT_FALSE(StoreInQuarantine(dir.File("nowhere"), source, "<a@b>", missing, error));
  EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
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
