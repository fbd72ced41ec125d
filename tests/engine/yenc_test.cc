// yEnc blocks in plain text: found like uuencoded blocks, decoded, offered
// under the begin line's name, cut from the text when dropped, and checked
// against the size and CRC their lines declare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoding/ydecode.h"
#include "engine/cut_report.h"
#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

// Builds yEnc blocks with an encoder of its own and checks what the engine and the decoder make of
// them. Block puts the lines from Encode between a begin and an end line, TextMessage wraps the
// result in a plain text message, and Pass runs that through MailProcessor while Mismatches counts
// the checksum reports. The other test feeds a block straight to DecodeYenc in pieces. The CRC is
// worked out here bit by bit, so the expected value does not come from the decoder being tested.
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string Hex(std::uint32_t value) {
  // Eight digits and the terminating NUL. The padding keeps leading zeros, so 0x1f becomes
  // 0000001f.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The data lines of `bytes` as a yEnc encoder writes them: NUL, LF, CR and
// "=" escaped, and so is a blank or tab at a line's start or end.
std::string Encode(const std::string& bytes, std::size_t lineLength) {
  std::string out, line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The sum wraps at 256: byte 214 becomes 0, which must be escaped and goes out as "=" and "@"
    // (0 + 64).
    unsigned char c = static_cast<unsigned char>(static_cast<unsigned char>(bytes[i]) + 42);
    // True for the first character of a line, for one that would fill it, and for the last byte of
    // the data.
    const bool edge = line.empty() || line.size() + 1 >= lineLength || i + 1 == bytes.size();
    if (c == 0 || c == '\n' || c == '\r' || c == '=' || ((c == ' ' || c == '\t') && edge)) {
      line += '=';
      c = static_cast<unsigned char>(c + 64);
    }
    line += static_cast<char>(c);
    // An escape pair is never split, so a line can be one longer than `lineLength`: at 127 of 128
    // characters, a pair brings it to 129.
    if (line.size() >= lineLength) {
      out += line + "\r\n";
      line.clear();
    }
  }
  if (!line.empty()) out += line + "\r\n";
  return out;
}

// The sizes count decoded bytes. An empty `crc` means the true one; any other text is written as
// given, which is how a case gets a wrong checksum.
std::string Block(const std::string& name, const std::string& bytes, std::size_t lineLength = 128,
                  const std::string& crc = "") {
  return "=ybegin line=" + std::to_string(lineLength) + " size=" + std::to_string(bytes.size()) +
         " name=" + name + "\r\n" + Encode(bytes, lineLength) + "=yend size=" +
         std::to_string(bytes.size()) + " crc32=" + (crc.empty() ? Hex(Crc32(bytes)) : crc) + "\r\n";
}

std::string TextMessage(const std::string& body) {
  return "From: a@example.org\r\nSubject: post\r\nContent-Type: text/plain\r\n\r\n" + body;
}

class Mismatches : public CutReporter {
 public:
  void OnCut(const CutReport& report) override {
    // Cuts of other kinds are ignored, so a test that expects zero says nothing about them.
    if (report.kind == CutKind::kChecksumMismatch) ++count;
  }
  int count = 0;
};

struct YencRun {
  int result = 0;
  std::string output;
  test::RecordingSink sink;
  int mismatches = 0;
};

YencRun Pass(const test::ScopedTempDir& dir, const std::string& message, test::RecordingSink sink = {}) {
  YencRun run;
  // The sink moves into the result first and the engine is then pointed at that copy, so the
  // recorded items are returned with the run.
  run.sink = std::move(sink);
  run.sink.certificationText = "Checked";
  test::WriteFileBytes(dir.File("in.eml"), message);
  Mismatches mismatches;
  MailProcessor engine;
  engine.sink = &run.sink;
  engine.cutReporter = &mismatches;
  run.result = engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
  run.output = test::ReadFileBytes(dir.File("out.eml"));
  run.mismatches = mismatches.count;
  return run;
}

// Every byte value, twice, so that each escape and each line edge occurs.
std::string AllBytes() {
  std::string bytes;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  return bytes;
}

TEST(YencTest, BlocksAreOfferedCheckedAndCutWhenDropped) {
  const std::string data = AllBytes();
  const std::string other = "second file\n";
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> names;  // offered, in order
    // A block without an end line counts as a mismatch even when its declared size is right:
    // open.txt declares 12 and has 12 bytes. For a part, pcrc32 decides, so neither size=99999 nor
    // the zero crc32 counts against big.bin.
    int mismatches;
  };
  const Case cases[] = {
      {"one block", "before\r\n" + Block("a file.bin", data) + "after\r\n", {"a file.bin"}, 0},
      {"lines longer than a line read", "x\r\n" + Block("long.bin", data, 3000) + "y\r\n",
       {"long.bin"}, 0},
      {"two blocks, the second ending the first",
       "=ybegin size=12 name=cut.txt\r\n" + Encode(other, 128) + Block("b.bin", data),
       {"cut.txt", "b.bin"}, 1},
      {"a wrong CRC", Block("bad.bin", data, 128, "12345678"), {"bad.bin"}, 1},
      {"no end line", "=ybegin size=12 name=open.txt\r\n" + Encode(other, 128), {"open.txt"}, 1},
      {"a part, by its own CRC",
       "=ybegin part=2 total=3 line=128 size=99999 name=big.bin\r\n=ypart begin=1 end=12\r\n" +
           Encode(other, 128) + "=yend size=12 part=2 pcrc32=" + Hex(Crc32(other)) +
           " crc32=00000000\r\n",
       {"big.bin"}, 0},
      {"a begin line without a name is text", "=ybegin size=3\r\nabc\r\n", {}, 0},
      {"not at a line's start", "see =ybegin size=3 name=x\r\n", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    YencRun kept = Pass(dir, TextMessage(c.body));
    ASSERT_EQ(kept.sink.items.size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(kept.sink.items[i].name, c.names[i]);
      // The block was found inside text and has no header section of its own to hand over.
      EXPECT_FALSE(kept.sink.items[i].headers.has_value());
    }
    EXPECT_EQ(kept.mismatches, c.mismatches);
    // The three names left out carry the short `other` text, not `data`.
    if (!c.names.empty() && c.names[0] != "cut.txt" && c.names[0] != "open.txt" && c.names[0] != "big.bin") {
      EXPECT_EQ(kept.sink.items[0].bytes, data);
    }
    // Kept, the text is written as it came.
    EXPECT_NE(kept.output.find(c.body.substr(0, c.body.find("\r\n"))), std::string::npos);
    test::RecordingSink dropping;
    dropping.dropIf = [](const test::ExtractedItem&) { return true; };
    YencRun dropped = Pass(dir, TextMessage(c.body), dropping);
    for (const char* line : {"=ybegin", "=yend", "=ypart"}) {
      if (c.body.find(line) == std::string::npos) continue;
      // A block that was offered must lose its yEnc lines when dropped, while a line that only
      // looks like one, such as a begin line without a name, must remain in the text.
      EXPECT_EQ(dropped.output.find(line) == std::string::npos, !c.names.empty()) << line;
    }
    if (c.body.rfind("before", 0) == 0) {
      // The cut takes whole lines, leaving neither a blank line nor a joined one between the
      // neighbours.
      EXPECT_NE(dropped.output.find("before\r\nafter\r\n"), std::string::npos) << dropped.output;
    }
  }
}

TEST(YencTest, DecodingDoesNotDependOnChunks) {
  const std::string data = AllBytes();
  const std::string block = Block("n.bin", data, 61);
  // The block in one call, then in pieces of 1, 2 and 7 bytes. Single bytes split each escape
  // pair, each CRLF and the begin and end lines between calls, so `state` has to carry all of
  // that.
  for (std::size_t chunk : {block.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    SCOPED_TRACE(chunk);
    YencState state;
    InitYencState(&state);
    // Decoding never yields more bytes than it is given, so the block's size is enough room; the
    // unused tail is cut off after the loop.
    std::string out(block.size(), '\0');
    std::size_t written = 0;
    for (std::size_t at = 0; at < block.size(); at += chunk) {
      const std::size_t n = std::min(chunk, block.size() - at);
      written += DecodeYenc(block.data() + at, n, &out[written], &state);
    }
    out.resize(written);
    EXPECT_EQ(out, data);
    EXPECT_EQ(state.name, "n.bin");
    EXPECT_TRUE(YencChecksOut(state));
  }
}

}  // namespace
}  // namespace zel
