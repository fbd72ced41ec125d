// The boundary scanner on its own: which bytes each call copies and where it
// leaves the input.
#include <gtest/gtest.h>

#include "engine/body_part_scanner.h"
#include "stream/stream.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

// A body and the parts expected from it. An empty string in the list is a part that was found but
// has no bytes, which differs from finding no part.
struct ScanCase {
  const char* name;
  std::string body;
  std::vector<std::string> parts;  // what each successful call copies, in order
};

// Runs CopyBodyPart until it finds no further body part.
std::vector<std::string> ScanAll(const std::string& body, const std::string& boundary,
                                 bool* sawText = nullptr) {
  test::ScopedTempDir dir;
  test::WriteFileBytes(dir.File("body"), body);
  InputStream input;
  EXPECT_TRUE(input.Open(dir.File("body").c_str()));
  std::vector<std::string> parts;
  char line[kLineBufferSize];
  // The limit keeps a scanner that never reports the end from hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    OutputStream target;
    // Each round writes to the same file, so the comparison relies on Open starting it empty.
    // Otherwise a short part would show the tail of a longer one before it.
    EXPECT_TRUE(target.Open(dir.File("part").c_str()));
    bool text = false;
    int r = CopyBodyPart(input, target, boundary, line, &text);
    // The target has to be closed before the file is read back below, so that everything written
    // is in it.
    target.Close();
    // Only the first call's flag is passed on, because only that call starts at the head of the
    // body.
    if (sawText != nullptr && guard == 0) *sawText = text;
    // The call that returns -1 adds no part, whatever it may have written to the target.
    if (r == -1) break;
    parts.push_back(test::ReadFileBytes(dir.File("part")));
  }
  return parts;
}

// Bodies holding a NUL are built with an explicit length, since a plain literal would end there. A
// part keeps the line end before the next delimiter, and a bare CR comes out as LF: "abc\rdef\n"
// is copied as "abc\ndef\n".
TEST(BodyPartScannerTest, Cases) {
  const std::string longLine(2500, 'x');
  const ScanCase cases[] = {
      {"preamble, two parts, closing, epilogue",
       "preamble\r\n--B\r\nA: 1\r\n\r\none\r\n--B\r\n\r\ntwo\r\n--B--\r\nepilogue\r\n",
       {"A: 1\r\n\r\none\r\n", "\r\ntwo\r\n"}},
      {"LF line ends", "--B\nx\n--B--\n", {"x\n"}},
      {"blanks after boundary are transport padding",
       "--B  \r\none\r\n--B \t\r\nin\r\n--B--  \r\n", {"one\r\n", "in\r\n"}},
      {"blank then text after boundary is an ordinary line",
       "--B\r\n--B x\r\nin\r\n--B--\r\n", {"--B x\r\nin\r\n"}},
      {"TAB after boundary is a delimiter", "--B\r\none\r\n--B\tnote\r\ntwo\r\n--B--\r\n",
       {"one\r\n", "two\r\n"}},
      {"letter after boundary is ordinary", "--B\r\n--Bx\r\n--B--\r\n", {"--Bx\r\n"}},
      {"other letter case does not match", "--B\r\n--b\r\n--B--\r\n", {"--b\r\n"}},
      {"closing delimiter with trailing text", "--B\r\nx\r\n--B--trailer\r\n", {"x\r\n"}},
      {"first delimiter is the closing one", "--B--\r\n--B\r\nx\r\n", {}},
      {"bare CR splits a line", "--B\r\nabc\rdef\n--B--\n", {"abc\ndef\n"}},
      {"long line copied whole", "--B\n" + longLine + "\n--B--\n", {longLine + "\n"}},
      {"delimiter only at the start of a line",
       "--B\n" + std::string(1023, 'y') + "--B\n--B--\n", {std::string(1023, 'y') + "--B\n"}},
      {"no closing delimiter", "--B\r\nlast\r\nno end", {"last\r\nno end"}},
      {"last line is a delimiter without line end", "--B\r\nx\r\n--B", {"x\r\n", ""}},
      {"delimiters split by a bare CR", "--B\r--B\nz\n--B--\n", {"", "z\n"}},
      {"NUL ends a line that starts with dashes", std::string("--B\n--x\0y\n--B--\n", 16),
       {"--x\n"}},
      {"NUL is kept in other lines", std::string("--B\nx\0y\n--B--\n", 14),
       {std::string("x\0y\n", 4)}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.parts, ScanAll(c.body, "B"));
  }
}

TEST(BodyPartScannerTest, ReportsTextWithoutDelimiter) {
  bool sawText = false;
  EXPECT_TRUE(ScanAll("no delimiter here\r\n", "B", &sawText).empty());
  EXPECT_TRUE(sawText);
  // The flag is still true from the scan above, so this also shows that a body of blanks and line
  // ends sets it back.
  EXPECT_TRUE(ScanAll(" \t\r\n\r\n", "B", &sawText).empty());
  EXPECT_FALSE(sawText);
}

}  // namespace
}  // namespace zel
