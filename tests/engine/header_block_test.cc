// Header sections: which bytes a block stores for each kind of line end, where
// the input stands afterwards, and how headers are found in and cut out of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/header_block.h"
#include "stream/stream.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

// Drives the header block functions with small inputs and compares exact bytes. ReadHeaderBlock
// takes a stream, so its rows are written to a file in a temporary folder and opened as an
// InputStream; each is then judged by the block, the stream state and the read position together.
// FindHeader, ExtractHeader and KeepFirstHeader work on a block already in memory, so their rows
// are plain strings. The reading rows fix which line ends a block can hold, and the rows for
// finding and cutting rely on these: CR LF or LF, never a lone CR.
constexpr std::int64_t kAtEnd = -1;

// The input is a std::string, not a C string, because two rows hold a NUL and need an explicit
// length.
struct BlockCase {
  const char* name;
  std::string input;
  std::string block;
  std::int64_t bodyAt;  // TellRead afterwards; kAtEnd: the end, with kEof and kFail
};

// A function and not a constant table, since one row is computed at run time.
std::vector<BlockCase> BlockCases() {
  // A section long enough to cross several stream buffers.
  std::string longSection;
  // Each value is one byte longer than the one before, and the size limit is met well before i
  // reaches 900, so line ends fall at uneven offsets instead of at a fixed stride.
  for (int i = 0; longSection.size() < 100000; ++i) {
    longSection += "X-Line-" + std::to_string(i) + ": " + std::string(i % 900, 'v') + "\r\n";
  }
  // bodyAt counts input bytes, not stored ones. In the first row two lines of 6 bytes are stored,
  // 12 in all, and the empty line adds 2 that are read but not stored, which gives 14. With CR CR
  // LF the input line has 7 bytes but is stored with CR LF, so the body is at 15. Where a text
  // line ends the section nothing of that line is consumed: after "A: 1\r\n" the position is 6,
  // the line's first byte.
  return {
      // Stored line ends.
      {"CR LF", "A: 1\r\nB: 2\r\n\r\nbody", "A: 1\r\nB: 2\r\n", 14},
      {"LF", "A: 1\nB: 2\n\nbody", "A: 1\nB: 2\n", 11},
      {"lone CR ends a line", "A: 1\rB: 2\n\nbody", "A: 1\nB: 2\n", 11},
      {"CR CR LF", "A: 1\r\r\nB: 2\r\n\r\nbody", "A: 1\r\nB: 2\r\n", 15},
      {"CR CR and a byte that begins the next line", "A: 1\r\rB: 2\n\nbody",
       "A: 1\nB: 2\n", 12},
      {"mixed", "A: 1\r\nB: 2\nC: 3\r\n\nbody", "A: 1\r\nB: 2\nC: 3\r\n", 18},
      // What ends the section.
      {"lone CR as the empty line", "A: 1\n\rbody", "A: 1\n", 6},
      {"CR CR LF as the empty line", "A: 1\n\r\r\nbody", "A: 1\n", 8},
      {"CR CR x as the empty line", "A: 1\n\r\rbody", "A: 1\n", 7},
      // A line of blanks only is a continuation, as readers take it.
      {"TAB CR LF continues it", "A: 1\r\n\t\r\nB: 2\r\n\r\nx", "A: 1\r\n\t\r\nB: 2\r\n", 17},
      {"TAB LF continues it", "A: 1\n\t\nB: 2\n\nx", "A: 1\n\t\nB: 2\n", 13},
      // A line that is neither a field nor a continuation is the body's first.
      {"text line ends it before itself", "A: 1\r\nMessage removed\r\nB: 2\r\n", "A: 1\r\n", 6},
      {"blanks line then text", "A: 1\r\n  \r\nHello\r\n", "A: 1\r\n  \r\n", 10},
      {"delimiter without an empty line", "A: 1\n--b\nB: 2\n", "A: 1\n", 5},
      {"first line is text", "Message removed\n\nx", "", 0},
      {"blanks before the colon make a field", "A : 1\nB\t: 2\n\nbody", "A : 1\nB\t: 2\n", 13},
      {"empty name makes a field", ": 1\n\nbody", ": 1\n", 5},
      {"mailbox From line opens a section", "From a@b Mon\nA: 1\n\nx", "From a@b Mon\nA: 1\n", 19},
      {"From line later is text", "A: 1\nFrom a@b\n\nx", "A: 1\n", 5},
      {"last line without line end that cannot belong", "A: 1\nno colon", "A: 1\n", 5},
      {"a single space continues it", "A: 1\r\n \r\nB: 2\r\n\r\nbody",
       "A: 1\r\n \r\nB: 2\r\n", 17},
      {"spaces only continue it", "A: 1\n   \n\nbody", "A: 1\n   \n", 10},
      {"TAB and text continue it", "A: 1\r\n\tx\r\n\r\nbody", "A: 1\r\n\tx\r\n", 12},
      {"TAB space CR LF continues it", "A: 1\r\n\t \r\n\r\nbody", "A: 1\r\n\t \r\n", 12},
      {"empty section", "\r\nbody", "", 2},
      {"the body is not read", "A: 1\n\nB: 2\n\n", "A: 1\n", 6},
      // Inputs that end first.
      {"empty input", "", "", kAtEnd},
      {"no empty line", "A: 1\r\nB: 2\r\n", "A: 1\r\nB: 2\r\n", kAtEnd},
      {"last line without line end is kept", "A: 1\r\nB: 2", "A: 1\r\nB: 2\n", kAtEnd},
      {"only line without line end", "A: 1", "A: 1\n", kAtEnd},
      {"ends with a lone CR", "A: 1\r", "A: 1\n", kAtEnd},
      {"ends with CR CR", "A: 1\r\r", "A: 1\n", kAtEnd},
      {"a last TAB is a continuation", "A: 1\n\t", "A: 1\n\t\n", kAtEnd},
      {"a last space is a continuation", "A: 1\n ", "A: 1\n \n", kAtEnd},
      // Text ends at its first NUL; the section is still read to its empty line.
      {"NUL inside a header", std::string("A: 1\r\nB: x\0y\r\nC: 3\r\n\r\nbody", 26),
       "A: 1\r\nB: x", 22},
      {"NUL at the start is no field", std::string("\0A: 1\n\nbody", 11), "", 0},
      {"section across stream buffers", longSection + "\r\nbody", longSection,
       static_cast<std::int64_t>(longSection.size() + 2)},
  };
}

TEST(HeaderBlockTest, ReadHeaderBlockCases) {
  test::ScopedTempDir dir;
  for (const BlockCase& c : BlockCases()) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(dir.File("in"), c.input);
    // A new stream for each row, so that no state or position carries over from the row before.
    InputStream input;
    ASSERT_TRUE(input.Open(dir.File("in").c_str()));
    std::optional<HeaderBlock> block = ReadHeaderBlock(input);
    // An empty section still gives a value, an empty block; nullopt is kept for a stream that
    // cannot be read. The check stops the test here because the next line dereferences the
    // optional.
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(*block, c.block);
    if (c.bodyAt == kAtEnd) {
      EXPECT_EQ(input.State(), static_cast<unsigned>(kEof | kFail));
      // The position can be asked for although kFail is set, unlike tellg of a standard stream,
      // which gives -1 then.
      EXPECT_EQ(input.TellRead(), static_cast<std::int64_t>(c.input.size()));
    } else {
      // This also covers a rejected last line without a line end: though the input stops inside
      // that line, no kEof may remain once the line is left for the body.
      EXPECT_EQ(input.State(), static_cast<unsigned>(kGood));
      EXPECT_EQ(input.TellRead(), c.bodyAt);
      // The next read gets the first body byte.
      char first = 0;
      // Reading a byte shows that the stream really continues at the position it reports. bodyAt
      // is inside the input in every row that comes here, so the index below is valid.
      ASSERT_TRUE(input.ReadChar(first));
      EXPECT_EQ(first, c.input[static_cast<std::size_t>(c.bodyAt)]);
    }
  }
}

// Any one state bit is enough to refuse the read, and a refusal must not move the position.
TEST(HeaderBlockTest, ReadHeaderBlockNeedsAnEmptyState) {
  test::ScopedTempDir dir;
  test::WriteFileBytes(dir.File("in"), "A: 1\n\nbody");
  InputStream input;
  ASSERT_TRUE(input.Open(dir.File("in").c_str()));
  const unsigned states[] = {kEof, kFail, kBad};
  for (unsigned state : states) {
    SCOPED_TRACE("state " + std::to_string(state));
    input.SetState(state);
    EXPECT_FALSE(ReadHeaderBlock(input).has_value());
    EXPECT_EQ(input.TellRead(), 0);
  }
  // Clearing the state is all it takes: the same stream then gives the whole block, so the three
  // refused calls consumed nothing.
  input.SetState(kGood);
  EXPECT_EQ(ReadHeaderBlock(input), std::optional<HeaderBlock>("A: 1\n"));
}

// A body part is read as a header block followed by its body; nested message
// headers follow at once as a second block.
TEST(HeaderBlockTest, ConsecutiveBlocks) {
  test::ScopedTempDir dir;
  test::WriteFileBytes(dir.File("in"), "A: 1\r\n\r\nB: 2\r\n\r\nbody\r\n");
  InputStream input;
  ASSERT_TRUE(input.Open(dir.File("in").c_str()));
  // The empty line has to be consumed with the first block. If it were left unread, the second
  // call would meet it at once and return an empty block.
  EXPECT_EQ(ReadHeaderBlock(input), std::optional<HeaderBlock>("A: 1\r\n"));
  EXPECT_EQ(ReadHeaderBlock(input), std::optional<HeaderBlock>("B: 2\r\n"));
  char line[kLineBufferSize];
  // ReadLine cuts at the LF and drops it, but leaves the CR in the text.
  input.ReadLine(line);
  EXPECT_STREQ(line, "body\r");
}

// ---- FindHeader and ExtractHeader --------------------------------------------

const char kFolded[] =
    "Subject: hi\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tboundary=\"b\";\r\n"
    "  charset=\"x\"\tend\r\n"
    "To: y\r\n";

struct FindCase {
  const char* name;
  std::string block;
  const char* header;
  std::optional<std::string> found;
};

// A name matches only at the start of a header line, ignoring case, and it is compared as a plain
// prefix: the colon counts only if the caller passes it. Folded lines are joined by removing the
// line end alone, so the blanks that begin the next line stay: "B: 2\n 3" gives "B: 2 3".
const FindCase kFindCases[] = {
    {"case-insensitive", "Subject: x\r\nContent-Type: text/plain\r\n", "content-TYPE:",
     "Content-Type: text/plain"},
    {"first line", "Content-Type: a\nSubject: x\n", "Content-Type:", "Content-Type: a"},
    {"blank before the colon", "Content-Type : text/plain\r\n", "Content-Type:", std::nullopt},
    {"name inside another name", "X-Content-Type: a\r\n", "Content-Type:", std::nullopt},
    {"name inside a value", "Subject: Content-Type: a\r\n", "Content-Type:", std::nullopt},
    {"name in a continuation line", "X: 1\r\n Content-Type: a\r\n", "Content-Type:",
     std::nullopt},
    {"prefix of a longer name", "Content-Type-X: y\r\n", "Content-Type", "Content-Type-X: y"},
    {"folded over three lines", kFolded, "Content-Type:",
     "Content-Type: multipart/mixed;\tboundary=\"b\";  charset=\"x\"\tend"},
    {"first of two", "X-A: 1\nX-A: 2\n", "X-A:", "X-A: 1"},
    {"last header without LF", "A: 1\nB: 2", "B:", "B: 2"},
    {"folded last header without LF", "A: 1\nB: 2\n 3", "B:", "B: 2 3"},
    {"empty value", "A:\r\nB: 2\r\n", "a:", "A:"},
    {"block shorter than the name", "A:", "A: longer", std::nullopt},
    {"empty name", "A: 1\n", "", std::nullopt},
    {"empty block", "", "A:", std::nullopt},
};

TEST(HeaderBlockTest, FindHeaderCases) {
  for (const FindCase& c : kFindCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindHeader(c.block, c.header), c.found);
  }
}

struct ExtractCase {
  const char* name;
  std::string block;
  const char* header;
  std::optional<std::string> extracted;
  std::string blockAfter;
};

// Unlike finding, extracting turns each TAB into a space, but runs of blanks are not shortened:
// the two spaces before charset remain. The text returned comes from the first match, while the
// block loses every match. A name that is not there leaves the block as it was.
const ExtractCase kExtractCases[] = {
    {"folded over three lines: TABs become spaces, all lines go", kFolded, "content-type:",
     "Content-Type: multipart/mixed; boundary=\"b\";  charset=\"x\" end",
     "Subject: hi\r\nTo: y\r\n"},
    {"first header", "A: 1\r\nB: 2\r\n", "A:", "A: 1", "B: 2\r\n"},
    {"only header", "A:\t1\n", "A:", "A: 1", ""},
    {"first of two, both removed", "X-A: 1\nB: 2\nX-A: 2\n", "x-a:", "X-A: 1", "B: 2\n"},
    {"last header without LF", "A: 1\nB: 2", "B:", "B: 2", "A: 1\n"},
    {"folded last header without LF", "A: 1\nB: 2\n\t3", "B:", "B: 2 3",
     "A: 1\n"},
    {"missing", "A: 1\n", "B:", std::nullopt, "A: 1\n"},
    {"blank before the colon", "A : 1\n", "A:", std::nullopt, "A : 1\n"},
};

TEST(HeaderBlockTest, ExtractHeaderCases) {
  for (const ExtractCase& c : kExtractCases) {
    SCOPED_TRACE(c.name);
    // Extracting edits the block in place, so it works on a copy of the constant row.
    HeaderBlock block = c.block;
    EXPECT_EQ(ExtractHeader(block, c.header), c.extracted);
    EXPECT_EQ(block, c.blockAfter);
  }
}

TEST(HeaderBlockTest, DuplicatesLeaveOnlyTheFirst) {
  // Extracting takes the first and removes the rest, folded lines included.
  HeaderBlock block = "R: 1\r\nS: x\r\nR: 2\r\n \tmore\r\nT: y\r\n";
  EXPECT_EQ(ExtractHeader(block, "R:"), std::optional<std::string>("R: 1"));
  // The second call finds nothing, which shows that "R: 2" went along with the first although its
  // text was never returned.
  EXPECT_EQ(ExtractHeader(block, "R:"), std::nullopt);
  EXPECT_EQ(block, "S: x\r\nT: y\r\n");

  // Keeping the first leaves it in its place.
  block = "S: x\r\nR: 1\r\nR: 2\r\n more\r\nT: y\r\nr: 3\r\n";
  // "r: 3" goes too, since case is ignored here as well, and the continuation " more" goes with
  // the line it belongs to.
  KeepFirstHeader(block, "R:");
  EXPECT_EQ(block, "S: x\r\nR: 1\r\nT: y\r\n");
  // With no header of that name there is nothing to keep and nothing to remove.
  KeepFirstHeader(block, "Q:");
  EXPECT_EQ(block, "S: x\r\nR: 1\r\nT: y\r\n");
}

}  // namespace
}  // namespace zel
