// The platform layer: opening modes, temporary files, deleting, the null
// device, the cleanup registry and the random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/cleanup_registry.h"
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

TEST(PlatformTest, TempFilesAreUniqueOwnedAndGoWithTheirOwner) {
  test::ScopedTempDir dir;
  const std::string tempDir = TempDirectory();
  ASSERT_FALSE(tempDir.empty());
  const char last = tempDir.back();
  EXPECT_TRUE(last == '/' || last == '\\');
  const std::string pid = std::to_string(static_cast<long>(::getpid()));
  std::set<std::string> paths;
  {
    std::vector<std::unique_ptr<TempFile>> files;
    for (int i = 0; i < 20; ++i) {
      files.push_back(std::make_unique<TempFile>());
      TempFile& file = *files.back();
      ASSERT_TRUE(file.Create("zel")) << file.ErrorText();
      const std::string& path = file.Path();
      // In the temporary directory, named with the prefix and the process id, created empty.
      ASSERT_EQ(path.compare(0, tempDir.size(), tempDir), 0) << path;
      EXPECT_EQ(path.compare(tempDir.size(), 3 + pid.size() + 1, "zel" + pid + "-"), 0) << path;
      EXPECT_EQ(test::ReadFileBytes(path), "");
      struct stat st;
      ASSERT_EQ(::fstat(static_cast<int>(file.Handle()), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(paths.insert(path).second) << path;
    }
    EXPECT_EQ(dir.FilesWithPrefix("zel").size(), paths.size());
    // Written and read back through the handle it was created with.
    TempFile& first = *files.front();
    ASSERT_TRUE(WriteFile(first.Handle(), "abc", 3));
    ASSERT_TRUE(SeekFile(first.Handle(), 0));
    char buffer[8];
    EXPECT_EQ(ReadFile(first.Handle(), buffer, sizeof buffer), 3);
    // Remove deletes at once; Release leaves the file to whoever renamed it.
    EXPECT_TRUE(files[1]->Remove());
    EXPECT_FALSE(FileExists(files[1]->Path().c_str()));
    const std::string kept = files[2]->Path();
    files[2]->Release();
    EXPECT_TRUE(FileExists(kept.c_str()));
    EXPECT_TRUE(RemoveFile(kept.c_str()));
  }
  EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  EXPECT_FALSE(RemoveFile(nullptr));
}

TEST(PlatformTest, CleanupRegistryHoldsTheLiveTempFiles) {
  test::ScopedTempDir dir;
  TempFile a, b;
  ASSERT_TRUE(a.Create("zel"));
  ASSERT_TRUE(b.Create("zel"));
  ASSERT_TRUE(b.Remove());
  // What a signal handler does: every live file goes, the removed one is not tried again.
  EXPECT_EQ(RemoveRegisteredFiles(), 1);
  EXPECT_FALSE(FileExists(a.Path().c_str()));
  EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  // A full table refuses rather than overwrites.
  std::vector<int> slots;
  for (int i = 0; i < kCleanupSlots + 1; ++i) slots.push_back(RegisterCleanupPath("/nonexistent/x"));
  EXPECT_EQ(slots.back(), -1);
  EXPECT_EQ(RegisterCleanupPath(std::string(kCleanupPathMax, 'x').c_str()), -1);
  for (int slot : slots) UnregisterCleanupPath(slot);
  EXPECT_TRUE(a.Remove());
}

TEST(PlatformTest, CleanupRegistryFreesTheSlotOfEveryFileGone) {
  test::ScopedTempDir dir;
  // Many more files than slots, one after another, removed or handed on.
  for (int i = 0; i < 2 * kCleanupSlots; ++i) {
    TempFile file;
    ASSERT_TRUE(file.Create("zel")) << file.ErrorText();
    if (i % 2 == 1) {
      const std::string kept = file.Path();
      file.Release();
      ASSERT_TRUE(RemoveFile(kept.c_str()));
    }
  }
  TempFile last;
  ASSERT_TRUE(last.Create("zel"));
  EXPECT_EQ(RemoveRegisteredFiles(), 1);
  EXPECT_FALSE(FileExists(last.Path().c_str()));
}

#if !defined(_WIN32)
TEST(PlatformTest, TempDirectoryFollowsTmpdir) {
  test::ScopedTempDir dir;
  const char* tmpdir = std::getenv("TMPDIR");
  ASSERT_NE(tmpdir, nullptr);
  EXPECT_EQ(TempDirectory(), std::string(tmpdir) + "/");
  // A directory that does not exist gives no temporary file and the reason.
  const std::string saved = tmpdir;
  ::setenv("TMPDIR", dir.File("gone").c_str(), 1);
  TempFile file;
  EXPECT_FALSE(file.Create("zel"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.ErrorText(), std::strerror(ENOENT));
  ::setenv("TMPDIR", saved.c_str(), 1);
}
#endif

TEST(PlatformTest, RandomBytesDifferEveryCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    char bytes[12];
    ASSERT_TRUE(FillRandomBytes(bytes, sizeof bytes));
    EXPECT_TRUE(seen.insert(std::string(bytes, sizeof bytes)).second);
  }
  // Every bit position takes both values.
  unsigned char ored[64] = {}, anded[64];
  std::fill(std::begin(anded), std::end(anded), 0xff);
  for (int i = 0; i < 64; ++i) {
    unsigned char bytes[64];
    ASSERT_TRUE(FillRandomBytes(bytes, sizeof bytes));
    for (int j = 0; j < 64; ++j) {
      ored[j] |= bytes[j];
      anded[j] &= bytes[j];
    }
  }
  for (int j = 0; j < 64; ++j) {
    EXPECT_EQ(ored[j], 0xff);
    EXPECT_EQ(anded[j], 0);
  }
}

}  // namespace
}  // namespace zel::platform
