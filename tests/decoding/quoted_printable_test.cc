#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoding/quoted_printable.h"
#include "tests/decoding/decoder_harness.h"

namespace zel::test {
namespace {

struct QuotedPrintableCase {
  const char* name;
  std::string in;
  std::string want;
  int errors;  // all calls, the end-of-data call included
};

const QuotedPrintableCase kCases[] = {
    // Escapes.
    {"escape", "=41", "A", 0},
    {"lower-case hex", "=4a", "J", 0},
    {"upper-case hex", "=4A", "J", 0},
    {"NUL byte", "a=00b", std::string("a\0b", 3), 0},
    {"high byte", "=E9t=C3=A9", "\xe9t\xc3\xa9", 0},
    // An "=" that starts no escape stands as written, with what follows.
    {"bad first digit", "=G1", "=G1", 1},
    {"bad second digit", "=4G", "=4G", 1},
    {"equals after equals", "==41", "=A", 1},
    {"attribute value in HTML", "size=\"4\"", "size=\"4\"", 1},
    {"cut off at the end", "abc=", "abc=", 1},
    {"cut off after one digit", "abc=4", "abc=4", 1},
    // Soft line breaks.
    {"soft break CR LF", "a=\r\nb", "ab", 0},
    {"soft break with padding", "a=  \t\r\nb", "ab", 0},
    {"soft break with CR CR LF", "a=\r\r\nb", "ab", 0},
    {"blank then text after equals stands", "a= \txb", "a= \txb", 1},
    {"bare CR ends a soft break", "a=\rbc", "abc", 0},
    {"blanks at the end of the data are padding", "a=  ", "a", 0},
    {"more blanks than padding stand", "a=" + std::string(20, ' ') + "\r\nb",
     "a=" + std::string(20, ' ') + "\r\nb", 1},
    // Everything else passes through.
    {"hard break keeps trailing blanks", "a \t\r\nb", "a \t\r\nb", 0},
    {"bare CR and LF", "a\rb\nc", "a\rb\nc", 0},
    {"8-bit and NUL bytes", std::string("\xff\0\x80", 3), std::string("\xff\0\x80", 3), 0},
    {"underscore is not a blank here", "a_b", "a_b", 0},
    {"empty", "", "", 0},
    // Former bugs.
    // A soft break ending in a bare LF swallowed the first byte of the next
    // line, so every LF-ended message lost a byte per wrapped line.
    {"soft break bare LF", "a=\nb", "ab", 0},
    {"soft break blanks then bare LF", "a= \t\nb", "ab", 0},
    {"soft break then empty line", "a=\n\nb", "a\nb", 0},
};

TEST(QuotedPrintableTest, Cases) {
  for (const QuotedPrintableCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Decoded whole = RunQuotedPrintable(c.in);
    EXPECT_EQ(whole.bytes, c.want);
    EXPECT_EQ(whole.errors, c.errors);
    ForEachCutSet(c.in.size(), [&](const std::vector<size_t>& cuts) {
      EXPECT_EQ(RunQuotedPrintable(c.in, cuts), whole)
          << "cuts: " << ::testing::PrintToString(cuts);
    });
  }
}

// The end of the data lets out what an "=" held back, once, and counts an
// escape cut off there; "=" and blanks are padding.
TEST(QuotedPrintableTest, EndOfDataWritesWhatWasHeld) {
  struct {
    const char* in;
    const char* out;  // written by the end call
    int errors;
  } const kEnds[] = {{"=", "=", 1}, {"=4", "=4", 1}, {"= ", "", 0}, {"=\r", "", 0}, {"a", "", 0}, {"=41", "", 0}};
  for (const auto& e : kEnds) {
    SCOPED_TRACE(e.in);
    QuotedPrintableState s;
    InitQuotedPrintableState(&s);
    char out[kQuotedPrintableHeldBytes + 8];
    int errors = 0;
    DecodeQuotedPrintable(e.in, static_cast<long>(std::strlen(e.in)), out, &s, &errors);
    ASSERT_EQ(errors, 0);
    const size_t n = DecodeQuotedPrintable(nullptr, 0, out, &s, &errors);
    EXPECT_EQ(std::string(out, n), e.out);
    EXPECT_EQ(DecodeQuotedPrintable(out, -3, out, &s, &errors), 0u);  // also an end call: nothing more
    EXPECT_EQ(errors, e.errors);
    EXPECT_EQ(s.mode, QuotedPrintablePlain);
  }
}

// Long inputs exercise the word-at-a-time copy and the inline escapes; one
// byte per call never reaches them, so the two must agree.
TEST(QuotedPrintableTest, FastPathAgreesWithByteAtATime) {
  std::mt19937 rng(11);
  const std::string pieces[] = {"=3D", "=\r\n", "=\n", "= \r\n", "=4",  "=",  "=\r", "\r\n",
                                "\n",  " ",     "=e9", "=G",   "==",   "\x80", "_", "=0a"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::string in;
    const size_t length = rng() % 600;
    while (in.size() < length) {
      if (rng() % 6 == 0) {
        in += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      } else {
        in += static_cast<char>('a' + rng() % 26);
      }
    }
    const Decoded whole = RunQuotedPrintable(in);
    std::vector<size_t> single;
    for (size_t i = 1; i < in.size(); ++i) single.push_back(i);
    EXPECT_EQ(RunQuotedPrintable(in, single), whole);
    std::vector<size_t> cuts;
    for (size_t at = 1 + rng() % 17; at < in.size(); at += 1 + rng() % 17) cuts.push_back(at);
    EXPECT_EQ(RunQuotedPrintable(in, cuts), whole);
  }
}

// The output past the count returned is left alone: a caller that ends its
// text there never sees stale bytes.
TEST(QuotedPrintableTest, NothingIsStoredPastTheCount) {
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string in(length, 'a');
      in.replace(at, 1, "=41");
      std::vector<char> out(in.size() + 16, '#');
      QuotedPrintableState s;
      InitQuotedPrintableState(&s);
      const size_t n = DecodeQuotedPrintable(in.data(), static_cast<long>(in.size()), out.data(), &s, nullptr);
      ASSERT_EQ(length, n) << in;
      for (size_t i = n; i < out.size(); ++i) ASSERT_EQ('#', out[i]) << in << " at " << i;
    }
  }
}

}  // namespace
}  // namespace zel::test
