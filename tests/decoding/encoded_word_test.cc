#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decoding/encoded_word.h"
#include "tests/decoding/decoder_harness.h"

namespace zel::test {
namespace {

struct WordCase {
  const char* name;
  const char* in;
  bool ok;
  const char* charset;
  std::string text;
  int kind;
};

const WordCase kCases[] = {
    // Well-formed words.
    {"quoted-printable with underscore", "=?latin1?Q?a_b=41?=", true, "latin1", "a bA", 2},
    {"base64, lower-case kind", "=?utf-8?b?QUJD?=", true, "utf-8", "ABC", 1},
    {"base64, upper-case kind", "=?utf-8?B?QUJD?=", true, "utf-8", "ABC", 1},
    {"question mark inside the text", "=?x?Q?a?b?=", true, "x", "a?b", 2},
    {"text after the word dropped", "=?x?Q?abc?= tail", true, "x", "abc", 2},
    {"only the first word", "=?x?Q?abc?==?x?Q?def?=", true, "x", "abc", 2},
    {"empty charset", "=?" "?Q?abc?=", true, "", "abc", 2},
    {"language suffix stays in the charset", "=?utf-8*en?q?hi?=", true, "utf-8*en", "hi", 2},
    {"NUL ends the text", "=?x?Q?ab=00cd?=", true, "x", "ab", 2},
    {"decodes to a NUL only", "=?x?Q?=00?=", true, "x", "", 2},
    {"invalid base64 bytes skipped", "=?x?B?QU*JD?=", true, "x", "ABC", 1},
    // Malformed names.
    {"empty text", "=?x?B?" "?=", false, "", "", 0},
    {"base64 text of invalid bytes", "=?x?B?***?=", false, "", "", 0},
    {"leading blank", " =?x?Q?abc?=", false, "", "", 0},
    {"leading quote", "\"=?x?Q?abc?=\"", false, "", "", 0},
    {"unknown kind", "=?x?X?abc?=", false, "", "", 0},
    {"kind missing", "=?x?", false, "", "", 0},
    {"no question mark after the kind", "=?x?Qabc?=", false, "", "", 0},
    {"no closing", "=?x?Q?abc", false, "", "", 0},
    {"no closing, question mark at the end", "=?x?Q?abc?", false, "", "", 0},
    {"charset never closed", "=?xyz", false, "", "", 0},
    {"plain name", "report.pdf", false, "", "", 0},
    {"empty name", "", false, "", "", 0},
};

TEST(EncodedWordTest, Cases) {
  for (const WordCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<EncodedWord> w = ParseEncodedWord(c.in);
    ASSERT_EQ(w.has_value(), c.ok);
    if (!w) continue;
    EXPECT_EQ(w->charset, c.charset);
    EXPECT_EQ(w->text, c.text);
    EXPECT_EQ(w->kind, c.kind);
  }
  EXPECT_FALSE(ParseEncodedWord(nullptr));
}

TEST(EncodedWordTest, DecodeWordText) {
  std::string q = "a_b=5F";
  EXPECT_EQ(DecodeWordText(q, EncodedWordQuotedPrintable), "a b_");
  EXPECT_EQ(q, "a b=5F");  // underscores replaced in place
  std::string b = "QUJD";
  EXPECT_EQ(DecodeWordText(b, EncodedWordBase64), "ABC");
  EXPECT_EQ(DecodeWordText(b, 3), std::nullopt);
  std::string empty;
  EXPECT_EQ(DecodeWordText(empty, EncodedWordBase64), std::nullopt);
}

// Every short name over an alphabet of the word's punctuation either fails
// or yields a text no longer than the name.
TEST(EncodedWordTest, ExhaustiveShortNames) {
  ForEachString("=?QB_A4", 7, [](const std::string& name) {
    const std::optional<EncodedWord> w = ParseEncodedWord(name.c_str());
    if (!w) return;
    EXPECT_EQ(name.compare(0, 2, "=?"), 0) << name;
    EXPECT_LE(w->text.size(), name.size()) << name;
    EXPECT_TRUE(w->kind == EncodedWordBase64 || w->kind == EncodedWordQuotedPrintable) << name;
  });
}

}  // namespace
}  // namespace zel::test
