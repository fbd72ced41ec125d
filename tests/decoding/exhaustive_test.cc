// Every short string over small alphabets that hold the characters the
// decoders treat specially: the output stays within its bound (the buffers
// of the harness are exactly that long, so AddressSanitizer sees any
// overrun) and every way of cutting the input gives what one call gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/decoding/decoder_harness.h"

namespace zel::test {
namespace {

TEST(ExhaustiveTest, Base64) {
  for (const char* alphabet : {"QUJD=\r\n-", "A/=\t \x80"}) {
    ForEachString(alphabet, 6, [](const std::string& in) {
      const Decoded whole = RunBase64(in);
      ASSERT_LE(whole.bytes.size(), Base64DecodedBound(in.size())) << in;
      ForEachCutSet(in.size(), [&](const std::vector<size_t>& cuts) {
        ASSERT_EQ(RunBase64(in, cuts), whole) << ::testing::PrintToString(in);
      });
    });
  }
}

TEST(ExhaustiveTest, QuotedPrintable) {
  for (const char* alphabet : {"=A0 \r\n", "=fG\t\n"}) {
    ForEachString(alphabet, 6, [](const std::string& in) {
      const Decoded whole = RunQuotedPrintable(in);
      ASSERT_LE(whole.bytes.size(), in.size()) << in;
      ForEachCutSet(in.size(), [&](const std::vector<size_t>& cuts) {
        ASSERT_EQ(RunQuotedPrintable(in, cuts), whole) << ::testing::PrintToString(in);
      });
    });
  }
}

// After a begin line, fed in one chunk and line by line.
TEST(ExhaustiveTest, UudecodeLines) {
  const std::string begin = "begin 644 f\n";
  ForEachString("#86`\r\nend", 6, [&](const std::string& tail) {
    const std::string in = begin + tail;
    const UuDecoded whole = RunUudecode({in});
    ASSERT_FALSE(whole.failed);
    ASSERT_LE(whole.bytes.size(), UudecodedBound(in.size()));
    const UuDecoded byLine = RunUudecode(SplitLines(in), 160);
    ASSERT_EQ(byLine.bytes, whole.bytes) << ::testing::PrintToString(tail);
    ASSERT_EQ(byLine.stage, whole.stage) << ::testing::PrintToString(tail);
  });
}

// The begin line itself, cut anywhere: no overrun, nothing beyond the bound.
TEST(ExhaustiveTest, UudecodeBeginLine) {
  ForEachString("bgin 7x\n#", 4, [](const std::string& tail) {
    const std::string in = "begin" + tail + "#86)C\n";
    ForEachCutSet(in.size() < 9 ? in.size() : 9, [&](const std::vector<size_t>& cuts) {
      std::vector<std::string> chunks;
      size_t from = 0;
      for (size_t cut : cuts) {
        chunks.push_back(in.substr(from, cut - from));
        from = cut;
      }
      chunks.push_back(in.substr(from));
      const UuDecoded d = RunUudecode(chunks);
      ASSERT_LE(d.bytes.size(), 3u) << ::testing::PrintToString(in);
    });
  });
}

}  // namespace
}  // namespace zel::test
