/*
 * Checks DecodeUuencode with hand-written blocks, encoder-made data and randomly damaged input.
 * Each call takes one chunk and an output buffer and returns the bytes written, or -1 when the
 * output is too small, while UudecodeState carries the stage and the file name on to the next
 * call. Expected results follow one rule: cuts between lines change nothing, but a cut inside a
 * data line can lose that line. The state must therefore be initialized once and then passed
 * through the chunks in order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoding/uudecode.h"
#include "tests/decoding/decoder_harness.h"

namespace zel::test {
namespace {

// "#86)C" is the data line of "abc".
const std::string kAbc = "#86)C\n";

// One chunk and what must be true after it: the bytes, the stage reached, the name collected and
// whether decoding failed. The stage tells an ended block (UuDone) from one still open
// (UuDecodeLines), which the bytes alone can't show.
struct UuCase {
  const char* name;
  std::string in;  // one chunk
  std::string want;
  int32_t stage;
  std::string wantName;
  bool failed;
};

// The lone grave accent is a line of length zero, which yields no bytes. The block ends at the
// "end" line after it.
std::string Block(const std::string& data, const std::string& eol) {
  return "begin 644 file.txt" + eol + UuencodeLines(data, eol) + "`" + eol + "end" + eol;
}

// Ninety bytes fill exactly two data lines, as the helper puts 45 on a line.
const std::string kData90 = PseudoRandomBytes(90, 1);
const std::string kLongName(150, 'n');

// This table copies kAbc, kData90 and kLongName during dynamic initialization, which runs in order
// of definition, so they must stay above it. The length character is 32 plus the byte count: "^"
// (94) announces 62 bytes, and 84 characters are enough for those, so that line is dropped for its
// length alone. "$" announces four bytes, which need six characters, but only four follow.
const UuCase kCases[] = {
    // Whole blocks in one chunk: every line is decoded.
    {"LF block", Block(kData90, "\n"), kData90, UuDone, "file.txt", false},
    {"CR LF block", Block(kData90, "\r\n"), kData90, UuDone, "file.txt", false},
    {"CR block", Block(kData90, "\r"), kData90, UuDone, "file.txt", false},
    {"blank lines between", "begin 644 f\n\n\n#86)C\r\n\r\n" + kAbc + "end\n", "abcabc", UuDone, "f",
     false},
    {"no end line", "begin 644 f\n" + kAbc, "abc", UuDecodeLines, "f", false},
    {"after end nothing more", "begin 644 f\n" + kAbc + "end\n" + kAbc, "abc", UuDone, "f", false},
    // Bad lines are ignored whole.
    {"blank inside a data line", "begin 644 f\n#8 )C\n" + kAbc, "abc", UuDecodeLines, "f", false},
    {"byte above the grave accent", "begin 644 f\n#86)c\n" + kAbc, "abc", UuDecodeLines, "f", false},
    {"blank length character", "begin 644 f\n 86)C\n" + kAbc, "abc", UuDecodeLines, "f", false},
    {"zero length line", "begin 644 f\n`\n" + kAbc, "abc", UuDecodeLines, "f", false},
    {"length above 60", "begin 644 f\n^" + std::string(84, '8') + "\n" + kAbc, "abc",
     UuDecodeLines, "f", false},
    {"too few characters", "begin 644 f\n$86)C\n" + kAbc, "abc", UuDecodeLines, "f", false},
    {"extra characters ignored", "begin 644 f\n\"86)CCCC\n" + kAbc, "ababc", UuDecodeLines, "f",
     false},
    // Finding the begin line.
    {"beginning is refused", "the beginning\nbegin 644 f\n" + kAbc, "", UuSeekBegin, "", true},
    {"begin after other text", "see: begin 644 f\n" + kAbc, "abc", UuDecodeLines, "f", false},
    {"capital BEGIN not found", "BEGIN 644 f\n" + kAbc, "", UuSeekBegin, "", false},
    {"begin too near the end", "begin\n", "", UuSeekBegin, "", false},
    {"no mode", "begin file\n" + kAbc, "abc", UuDecodeLines, "file", false},
    {"mode stops at a non-octal digit", "begin 689 file.txt\n", "", UuDecodeLines, "89 file.txt",
     false},
    {"blanks before the name dropped, inside and after kept", "begin 644 \t my file \r\n", "",
     UuDecodeLines, "my file ", false},
    {"long name kept whole", "begin 644 " + kLongName + "\n", "", UuDecodeLines, kLongName, false},
    // The end line.
    {"end at the chunk end is a data line", "begin 644 f\n" + kAbc + "end", "abc", UuDecodeLines,
     "f", false},
    {"ending ends the block", "begin 644 f\n" + kAbc + "ending\n" + kAbc, "abc", UuDone, "f", false},
};

TEST(UudecodeTest, OneChunkCases) {
  for (const UuCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const UuDecoded d = RunUudecode({c.in});
    EXPECT_EQ(d.bytes, c.want);
    EXPECT_EQ(d.stage, c.stage);
    EXPECT_EQ(d.name, c.wantName);
    EXPECT_EQ(d.failed, c.failed);
  }
}

// Keeps one state through a whole block, and shows that after "end" even a good data line gives 0
// bytes and leaves the stage at UuDone.
TEST(UudecodeTest, LineAtATime) {
  UudecodeState s;
  InitUudecodeState(&s);
  char out[160];
  auto feed = [&](const std::string& line) {
    return DecodeUuencode(line.data(), line.size(), out, sizeof out, &s);
  };
  EXPECT_EQ(feed("begin 644 file.txt\n"), 0);
  EXPECT_EQ(s.stage, UuDecodeLines);
  EXPECT_TRUE(s.hasName);
  EXPECT_EQ(s.name, "file.txt");

  const std::string data = PseudoRandomBytes(45, 2);
  const std::string line = UuencodeLines(data, "\n");
  // "M" is 77, that is 32 + 45, and 45 bytes make 60 characters at four for every three bytes.
  ASSERT_EQ(line.size(), 62u);  // "M", 60 data characters, LF
  ASSERT_EQ(feed(line), 45);
  EXPECT_EQ(std::string(out, 45), data);

  EXPECT_EQ(feed("`\n"), 0);
  EXPECT_EQ(feed("end\n"), 0);
  EXPECT_EQ(s.stage, UuDone);
  EXPECT_EQ(feed(line), 0);
  EXPECT_EQ(s.stage, UuDone);
  EXPECT_EQ(DecodeUuencode(nullptr, 0, out, sizeof out, &s), 0);
}

// Either a null pointer or a zero length makes the call a no-op, even when the other argument
// looks usable.
TEST(UudecodeTest, NullOrEmptyInputChangesNothing) {
  UudecodeState s;
  InitUudecodeState(&s);
  char out[8];
  EXPECT_EQ(DecodeUuencode(nullptr, 5, out, 8, &s), 0);
  EXPECT_EQ(DecodeUuencode("begin 644 f\n", 0, out, 8, &s), 0);
  EXPECT_EQ(s.stage, UuSeekBegin);
  EXPECT_FALSE(s.hasName);
}

// A line cut by the end of a chunk is judged on its part inside the chunk.
TEST(UudecodeTest, LinesCutByChunks) {
  const std::string data = PseudoRandomBytes(45, 3);
  const std::string m = UuencodeLines(data, "\n");
  struct {
    const char* name;
    std::vector<std::string> chunks;
    // Expected bytes of all chunks together. With 30 characters of the 62-character line in the
    // first chunk, 29 data characters stand where 60 are needed. The rest of that line must then
    // be skipped up to its line end, not read as a new line. With 61 characters only the LF is
    // left over, so all 45 bytes come out.
    std::string want;
  } const kCuts[] = {
      {"too short in its chunk: the whole line is lost",
       {"begin 644 f\n" + m.substr(0, 30), m.substr(30) + kAbc},
       "abc"},
      {"all it needs inside the chunk",
       {"begin 644 f\n" + m.substr(0, 61), m.substr(61) + kAbc},
       data + "abc"},
      {"extra characters in the next chunk are ignored",
       {"begin 644 f\n#86)C", "CCCC\n" + kAbc},
       "abcabc"},
      {"the line end in the next chunk",
       {"begin 644 f\n#86)C\r", "\n" + kAbc},
       "abcabc"},
      {"begin line split inside the name",
       {"begin 644 my", " file\n" + kAbc},
       "abc"},
  };
  for (const auto& c : kCuts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunUudecode(c.chunks).bytes, c.want);
  }
  // The split name goes on with the next chunk, blanks and all.
  EXPECT_EQ(RunUudecode({"begin 644 my", " file\n"}).name, "my file");
  // The name ends at the begin line's end; without one, the next line is data.
  EXPECT_EQ(RunUudecode({"begin 644\n" + kAbc}).name, "");
  EXPECT_EQ(RunUudecode({"begin 644\n" + kAbc}).bytes, "abc");
  EXPECT_EQ(RunUudecode({"begin 644 two words.txt \n" + kAbc}).name, "two words.txt ");
}

// Every line length, with characters past the ones it calls for and grave
// accents for zero, decodes to its bytes, whole lines and cut ones alike.
TEST(UudecodeTest, EveryLineLength) {
  for (int n = 1; n <= 60; ++n) {
    SCOPED_TRACE(n);
    std::string data = PseudoRandomBytes(n, n);
    // Byte 3 opens the second group of three, so that group's first six bits are zero and the
    // encoded line holds a zero character for every n from 5 up.
    if (n > 4) data[3] = '\0';
    // One line of all n bytes (the helper writes 45 a line).
    std::string line(1, static_cast<char>(32 + n));
    // Encodes three bytes at a time and drops each group's own length character, so the groups can
    // be joined behind the single one made above.
    for (int at = 0; at < n; at += 3) {
      const std::string group = UuencodeLines(data.substr(at, 3), "");
      line += group.substr(1);
    }
    line += "!!!\n";
    EXPECT_EQ(RunUudecode({"begin 644 f\n" + line + kAbc}).bytes, data + "abc");
    // The first chunk holds the length character and half - 1 others, which can carry (half - 1) *
    // 3 / 4 bytes. For n = 4 the line has 13 characters, half is 7, and six characters carry four
    // bytes, so the line decodes. For n = 5 those six still carry only four, so the line is lost.
    const std::size_t half = line.size() / 2 + 1;
    EXPECT_EQ(RunUudecode({"begin 644 f\n" + line.substr(0, half), line.substr(half) + kAbc}).bytes,
              (half - 1) * 3 / 4 >= static_cast<std::size_t>(n) ? data + "abc" : "abc");
  }
}

// A call that returns -1 must leave stage, position and line start untouched, so the caller can
// pass the same line again with a larger buffer. Here six bytes don't fit in three, and the retry
// with eight gives all six.
TEST(UudecodeTest, FullOutputKeepsTheStateBeforeTheCall) {
  UudecodeState s;
  InitUudecodeState(&s);
  char out[8];
  ASSERT_EQ(DecodeUuencode("begin 644 f\n", 12, out, 3, &s), 0);
  const std::string line = "&86)C86)C\n";  // six bytes
  EXPECT_EQ(DecodeUuencode(line.data(), line.size(), out, 3, &s), -1);
  EXPECT_EQ(s.stage, UuDecodeLines);
  EXPECT_EQ(s.position, 0);
  EXPECT_TRUE(s.atLineStart);
  ASSERT_EQ(DecodeUuencode(line.data(), line.size(), out, 8, &s), 6);
  EXPECT_EQ(std::string(out, 6), "abcabc");
}

// Lines that lie wholly inside one chunk are handled the same however the
// input is cut between lines.
TEST(UudecodeTest, WholeLinesAgreeWithOneChunk) {
  std::mt19937 rng(5);
  const char* const eols[] = {"\n", "\r\n"};
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const std::string eol = eols[round % 2];
    std::string body = "begin 600 name" + eol;
    const std::string data = PseudoRandomBytes(rng() % 400, round);
    // Mix good lines with bad ones and short ones.
    for (const std::string& line : SplitLines(UuencodeLines(data, "\n"))) {
      // Takes off the LF so that the line can be damaged first and then given this round's line
      // end.
      std::string l = line.substr(0, line.size() - 1);
      switch (rng() % 6) {
        // Half a line never has the characters its length calls for, so it is dropped whole. The
        // blank in the next case does the same, while the added "xyz" must change nothing.
        case 0: l.resize(l.size() / 2); break;
        case 1: if (l.size() > 3) l[2] = ' '; break;
        case 2: l += "xyz"; break;
        default: break;
      }
      body += l + eol;
    }
    // In two rounds of three a good data line follows "end", and its bytes must not appear. The
    // other rounds leave the block open.
    if (round % 3 != 0) body += "end" + eol + kAbc;

    const UuDecoded whole = RunUudecode({body});
    const std::vector<std::string> lines = SplitLines(body);
    const UuDecoded byLine = RunUudecode(lines, 160);
    EXPECT_EQ(byLine.bytes, whole.bytes);
    EXPECT_EQ(byLine.stage, whole.stage);
    EXPECT_EQ(byLine.name, whole.name);

    std::vector<std::string> groups;
    for (size_t i = 0; i < lines.size();) {
      std::string g;
      // Joins one to five whole lines into a chunk, so cuts fall only between lines.
      for (size_t k = 1 + rng() % 5; k > 0 && i < lines.size(); --k) g += lines[i++];
      groups.push_back(g);
    }
    EXPECT_EQ(RunUudecode(groups).bytes, whole.bytes);
  }
}

}  // namespace
}  // namespace zel::test
