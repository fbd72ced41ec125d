// The platform layer: opening modes, temporary files, deleting, the null
// device and the pseudo-random generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/temp_file.h"
#include "tests/support/test_util.h"

namespace zel::platform {
namespace {

TEST(PlatformTest, OpenForReadingNeverCreates) {
  test::ScopedTempDir dir;
  const std::string missing = dir.File("missing");
  EXPECT_EQ(OpenFile(missing.c_str(), OpenMode::kRead), kInvalidFile);
  EXPECT_FALSE(FileExists(missing.c_str()));
  EXPECT_EQ(OpenFile(nullptr, OpenMode::kRead), kInvalidFile);
  // A directory is no message.
  EXPECT_EQ(OpenFile(dir.path().c_str(), OpenMode::kRead), kInvalidFile);
}

TEST(PlatformTest, OpenForWritingCreatesAndTruncates) {
  test::ScopedTempDir dir;
  const std::string path = dir.File("out");
  for (const char* content : {"first, longer content", "second"}) {
    FileHandle f = OpenFile(path.c_str(), OpenMode::kWrite);
    ASSERT_NE(f, kInvalidFile);
    EXPECT_TRUE(WriteFile(f, content, std::char_traits<char>::length(content)));
    EXPECT_TRUE(CloseFile(f));
    EXPECT_EQ(test::ReadFileBytes(path), content);
  }
  // Reading it back while a writer has it open: nobody is locked out.
  FileHandle writer = OpenFile(path.c_str(), OpenMode::kWrite);
  ASSERT_NE(writer, kInvalidFile);
  EXPECT_TRUE(WriteFile(writer, "abcdef", 6));
  EXPECT_TRUE(TruncateFile(writer, 3));
  FileHandle reader = OpenFile(path.c_str(), OpenMode::kRead);
  ASSERT_NE(reader, kInvalidFile);
  char buffer[16];
  EXPECT_EQ(ReadFile(reader, buffer, sizeof buffer), 3);
  EXPECT_EQ(ReadFile(reader, buffer, sizeof buffer), 0);
  EXPECT_TRUE(SeekFile(reader, 1));
  EXPECT_EQ(ReadFile(reader, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  EXPECT_TRUE(CloseFile(reader));
  EXPECT_TRUE(CloseFile(writer));
}

TEST(PlatformTest, NullDeviceTakesWritesSeeksAndTruncations) {
  FileHandle f = OpenFile(NullDevicePath(), OpenMode::kWrite);
  ASSERT_NE(f, kInvalidFile);
  const std::string big(100000, 'x');
  EXPECT_TRUE(WriteFile(f, big.data(), big.size()));
  EXPECT_TRUE(TruncateFile(f, 5000));
  EXPECT_TRUE(SeekFile(f, 5000));
  EXPECT_TRUE(CloseFile(f));
}

TEST(PlatformTest, TempFilesAreUniqueAndRemovable) {
  test::ScopedTempDir dir;
  const std::string tempDir = TempDirectory();
  ASSERT_FALSE(tempDir.empty());
  const char last = tempDir.back();
  EXPECT_TRUE(last == '/' || last == '\\');
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    std::string path = CreateTempFile("zel");
    ASSERT_FALSE(path.empty());
    // In the temporary directory, named with the prefix, created empty.
    ASSERT_EQ(path.compare(0, tempDir.size(), tempDir), 0) << path;
    EXPECT_EQ(path.compare(tempDir.size(), 3, "zel"), 0) << path;
    EXPECT_TRUE(FileExists(path.c_str()));
    EXPECT_EQ(test::ReadFileBytes(path), "");
    EXPECT_TRUE(paths.insert(path).second) << path;
  }
  EXPECT_EQ(dir.FilesWithPrefix("zel").size(), paths.size());
  for (const std::string& path : paths) {
    EXPECT_TRUE(RemoveFile(path.c_str()));
    EXPECT_FALSE(FileExists(path.c_str()));
    EXPECT_FALSE(RemoveFile(path.c_str()));
  }
  EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  EXPECT_FALSE(RemoveFile(nullptr));
}

#if !defined(_WIN32)
TEST(PlatformTest, TempDirectoryFollowsTmpdir) {
  test::ScopedTempDir dir;
  const char* tmpdir = std::getenv("TMPDIR");
  ASSERT_NE(tmpdir, nullptr);
  EXPECT_EQ(TempDirectory(), std::string(tmpdir) + "/");
  // A directory that does not exist gives no temporary file, not a crash.
  const std::string saved = tmpdir;
  ::setenv("TMPDIR", dir.File("gone").c_str(), 1);
  EXPECT_EQ(CreateTempFile("zel"), "");
  ::setenv("TMPDIR", saved.c_str(), 1);
}
#endif

TEST(PlatformTest, RandomGeneratorCoversItsRange) {
  RandomGenerator random;
  random.Seed(20261222);
  int low = 32767;
  int high = 0;
  std::set<int> seen;
  for (int i = 0; i < 200000; ++i) {
    int v = random.Next();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
    low = std::min(low, v);
    high = std::max(high, v);
    seen.insert(v);
  }
  EXPECT_LT(low, 16);
  EXPECT_GT(high, 32750);
  EXPECT_GT(seen.size(), 30000u);

  // The same seed gives the same sequence; another seed another one.
  RandomGenerator a, b, c;
  a.Seed(7);
  b.Seed(7);
  c.Seed(8);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    int va = a.Next();
    EXPECT_EQ(va, b.Next());
    differs = differs || va != c.Next();
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace zel::platform
