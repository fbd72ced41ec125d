/*
 * Checks how a removal notice is filled from its template and how a template file is read. Whole
 * filled texts are compared, so one stray byte fails a row; the file test writes into a temporary
 * folder and reads back through ReadNoticeTemplate.
 */
#include "host/drop_notices.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace zel::host {
namespace {

TEST(DropNoticesTest, TemplateFilledForEachItem) {
  const struct {
    const char* text;
    std::string name;
    const char* reason;
    std::string want;
  } cases[] = {
      {kDefaultNoticeTemplate, "a.exe", "found Bad.A",
       "The attachment \"a.exe\" was removed from this message: found Bad.A.\n"},
      {"{name}{name} {reason} {other} {nam", "x", "r", "xx r {other} {nam"},
      // The name is the sender's: no control byte reaches the reader.
      {"[{name}]", "a\x1b[2J\r\nb.exe", "r", "[a\\x1b[2J\\r\\nb.exe]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FillNoticeTemplate(c.text, c.name, c.reason), c.want);
}

TEST(DropNoticesTest, TemplateFileIsBounded) {
  test::ScopedTempDir dir;
  std::string text, error;
  test::WriteFileBytes(dir.File("ok.txt"), "Removed {name}.");
  EXPECT_TRUE(ReadNoticeTemplate(dir.File("ok.txt"), text, error)) << error;
  EXPECT_EQ(text, "Removed {name}.");
  // 65,537 bytes, one more than 64 KiB.
  test::WriteFileBytes(dir.File("big.txt"), std::string(64 * 1024 + 1, 'x'));
  test::WriteFileBytes(dir.File("empty.txt"), "");
  for (const char* bad : {"big.txt", "empty.txt", "missing.txt"}) {
    EXPECT_FALSE(ReadNoticeTemplate(dir.File(bad), text, error)) << bad;
    // The error string is reused between rounds, but each round looks for its own file name, so a
    // message left from the round before cannot pass.
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace zel::host
