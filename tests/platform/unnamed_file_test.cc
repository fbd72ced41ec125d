#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace zel::platform {
namespace {

std::string ReadByHandle(FileHandle file) {
  std::string bytes;
  char buffer[4096];
  for (off_t at = 0;; at += static_cast<off_t>(sizeof buffer)) {
    const ssize_t n = ::pread(static_cast<int>(file), buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Written in pieces across the memory bound and past it: the bytes read back
// by the handle and by the name are the bytes written, the file moves to disk
// with the write that passes the bound, and no folder ever holds a name for it.
TEST(UnnamedFileTest, HoldsItsBytesInMemoryThenOnDiskWithoutAName) {
  test::ScopedTempDir dir;
  constexpr std::size_t kBound = 1000;
  const std::string bytes = [] {
    std::string b;
    for (int i = 0; b.size() < 3 * kBound; ++i) b += std::to_string(i * 7919) + ",";
    return b;
  }();
  struct Case {
    std::size_t total;
    std::size_t piece;
    bool inMemory;
  };
  const Case cases[] = {
      {0, 1, true},           {kBound - 1, 7, true},  {kBound, kBound, true},
      {kBound + 1, 7, false}, {kBound + 1, kBound + 1, false}, {3 * kBound, 333, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " bytes in pieces of " + std::to_string(c.piece));
    UnnamedFile file;
    ASSERT_TRUE(file.Create(kBound)) << file.ErrorText();
    for (std::size_t at = 0; at < c.total; at += c.piece) {
      ASSERT_TRUE(file.Write(bytes.data() + at, std::min(c.piece, c.total - at))) << file.ErrorText();
    }
    EXPECT_EQ(file.InMemory(), c.inMemory);
    EXPECT_EQ(file.Size(), c.total);
    const std::string want = bytes.substr(0, c.total);
    EXPECT_EQ(ReadByHandle(file.Handle()), want);
    const std::string name = file.Name();
    ASSERT_EQ(name.rfind("/proc/self/fd/", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFileBytes(name), want);
    EXPECT_EQ(test::ListFilesRecursive(dir.path()), std::vector<std::string>{});
    file.Close();
    EXPECT_EQ(::access(name.c_str(), F_OK), -1);
  }
  // No memory at all: on disk from the start.
  UnnamedFile disk;
  ASSERT_TRUE(disk.Create(0));
  EXPECT_FALSE(disk.InMemory());
  ASSERT_TRUE(disk.Write("abc", 3));
  EXPECT_EQ(test::ReadFileBytes(disk.Name()), "abc");
}

}  // namespace
}  // namespace zel::platform
