/*
 * Checks the parsing of a single encoded word, the decoding of its text, and the decoding of whole
 * names that mix words with plain text. Fixed tables cover well-formed and malformed names.
 * Generated names move an escape through every position and are compared with a simple decoder
 * written here, and an exhaustive run over short names checks only general properties of the
 * result.
 */
#include <gtest/gtest.h>

#include <cctype>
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
    {"only the first word here", "=?x?Q?abc?==?x?Q?def?=", true, "x", "abc", 2},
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
    // ASSERT leaves the whole test at the first mismatch, so w is known to agree with c.ok from
    // here on.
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
  // 3 is neither of the two kinds, which the table above shows as 1 and 2, so no text comes back.
  EXPECT_EQ(DecodeWordText(b, 3), std::nullopt);
  std::string empty;
  EXPECT_EQ(DecodeWordText(empty, EncodedWordBase64), std::nullopt);
}

// The text a Q word stands for, decoded here by the plain rules: "_" is a
// blank, "=" and two hex digits one byte, anything else itself.
std::string ReferenceQ(const std::string& text) {
  // One pass from left to right, so a decoded byte is never looked at again: "=3D41" gives "=41",
  // not "A". An "=" without two hex digits after it is copied as it stands.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Together with the loop's own step this passes the "=" and both digits.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Q names of every length from 1 to 40 with an escape at every position (and
// one of every byte escaped): the decoded name holds the name's bytes and
// nothing after them.
TEST(EncodedWordTest, QNamesOfEveryLengthAndEscapePosition) {
  // The text has 35 characters, so lengths 36 to 40 start it over. Its underscore at index 8
  // brings the blank rule into every length from 9 up.
  const std::string plain = "Rechnung_Marz-2024.final.report.exe";
  for (size_t length = 1; length <= 40; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += plain[i % plain.size()];
    // Position 0 puts the escape before the text and position length puts it after the last
    // character.
    for (size_t at = 0; at <= length; ++at) {
      // "=3D" stands for "=" itself. Placed before "2024" it must give "=2024"; decoding the
      // result a second time would turn "=20" into a blank.
      for (const char* escape : {"=41", "=C3=A4", "=2E", "=3D"}) {
        std::string encoded = text.substr(0, at) + escape + text.substr(at);
        SCOPED_TRACE(encoded);
        const std::optional<EncodedWord> w = ParseEncodedWord(("=?utf-8?q?" + encoded + "?=").c_str());
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(ReferenceQ(encoded), w->text);
      }
    }
    std::string all;
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // High digit first: "R" is 0x52 and becomes "=52".
      all += {'=', kHex[c >> 4], kHex[c & 15]};
    }
    const std::optional<EncodedWord> w = ParseEncodedWord(("=?utf-8?Q?" + all + "?=").c_str());
    ASSERT_TRUE(w.has_value());
    // Compared with the text itself, because an escaped underscore, "=5F", stays an underscore,
    // while a bare one becomes a blank.
    EXPECT_EQ(text, w->text);
  }
}

TEST(EncodedWordTest, EveryWordOfANameIsDecoded) {
  const struct {
    const char* in;
    std::string want;
  } kNames[] = {
      {"=?utf-8?q?Rech?= =?utf-8?q?nung.exe?=", "Rechnung.exe"},
      {"=?utf-8?b?UmVj?=\t =?utf-8?q?hnung?=  =?x?Q?.pdf?=", "Rechnung.pdf"},
      {"a =?x?q?b?= c", "a b c"},
      {"=?x?q?a?==?x?q?b?=", "ab"},
      {"=?x?q?broken a.pdf", "=?x?q?broken a.pdf"},
      {"plain name.pdf", "plain name.pdf"},
      {"", ""},
  };
  // Blanks and tabs between two words vanish, but those next to plain text stay, as in "a b c". A
  // word that is never closed is kept character for character.
  for (const auto& n : kNames) EXPECT_EQ(n.want, DecodeEncodedWords(n.in)) << n.in;
  EXPECT_EQ("", DecodeEncodedWords(nullptr));
}

// Every short name over an alphabet of the word's punctuation either fails
// or yields a text no longer than the name.
TEST(EncodedWordTest, ExhaustiveShortNames) {
  // Seven characters and lengths 0 to 7 make 960,800 names. Failing to parse is a fine outcome for
  // each of them; the checks below apply only to a name that parses.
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
