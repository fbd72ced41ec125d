/*
 * Checks the base64 decoder against a table of exact outputs and error counts, then against
 * generated input. Errors inside the data and errors found at the end of data are counted by
 * separate calls, so the table holds both. Each input is also decoded in pieces through the
 * harness, which must give the same bytes and total as one call. A small encoder local to the
 * tests builds the generated input, so those rounds do not depend on the library's own encoder.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoding/base64.h"
#include "tests/decoding/decoder_harness.h"

namespace zel::test {
namespace {

std::string Base64Encode(const std::string& data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    // Three bytes form one 24-bit value, cut into four 6-bit indexes. For "A" alone v is 0x410000,
    // which gives indexes 16 and 16 and then two pads: "QQ==".
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

struct Base64Case {
  const char* name;
  std::string in;
  std::string want;
  int dataErrors;  // counted by the call that decodes `in`
  int endErrors;   // counted by the end-of-data call
};

// In "data after pads" the two pads count as data errors and the group carries on: values 16, 16,
// 16, 20 give the bytes 41 04 14 in hex, then 9 and 3 give "$". That last group has two characters
// and no pads, hence the two end errors.
const Base64Case kCases[] = {
    // Groups and padding.
    {"whole group", "QUJD", "ABC", 0, 0},
    {"one pad", "QUI=", "AB", 0, 0},
    {"two pads", "QQ==", "A", 0, 0},
    {"missing pads still decode", "QQ", "A", 0, 2},
    {"one pad short", "QQ=", "A", 0, 1},
    {"lone character", "Q", "", 0, 1},
    {"pad after a whole group", "QUJD=", "ABC", 0, 1},
    {"two pads after three characters", "QUJ==", "AB", 0, 1},
    {"only pads", "====", "", 0, 4},
    {"empty", "", "", 0, 0},
    // Bytes outside the alphabet.
    {"white space anywhere", " Q\tU\r\nJ D\r\n", "ABC", 0, 0},
    {"dash is invalid", "QU-JD", "ABC", 1, 0},
    {"high byte is invalid", "QU\x80JD", "ABC", 1, 0},
    {"VT and FF are invalid", "Q\vUJ\fD", "ABC", 2, 0},
    {"nothing valid", "!!*\xff", "", 4, 0},
    {"NUL is invalid", std::string("QU\0JD", 5), "ABC", 1, 0},
    // Data after padding goes on in the middle of the group.
    {"data after pads", "QQ==QUJD", std::string("A\x04\x14$", 4), 2, 2},
    {"pads inside a group", "QU==JD", "ABC", 2, 0},
    {"binary values", "/+8A", std::string("\xff\xef\x00", 3), 0, 0},
};

TEST(Base64Test, Cases) {
  for (const Base64Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Base64State s;
    InitBase64State(&s);
    std::vector<char> out(c.in.size() + 1);
    // No case expects -1, so a call that leaves the count unwritten fails the check below.
    int errors = -1;
    const size_t n = DecodeBase64(c.in.data(), c.in.size(), out.data(), &s, &errors);
    EXPECT_EQ(std::string(out.data(), n), c.want);
    EXPECT_EQ(errors, c.dataErrors);
    // The end-of-data call may add to totalErrors but must leave phase and pendingPads as they
    // were.
    const Base64State before = s;
    EXPECT_EQ(DecodeBase64(nullptr, 0, out.data(), &s, &errors), 0u);
    EXPECT_EQ(errors, c.endErrors);
    EXPECT_EQ(s.totalErrors, c.dataErrors + c.endErrors);
    EXPECT_EQ(s.phase, before.phase);
    EXPECT_EQ(s.pendingPads, before.pendingPads);

    // Any chunking gives the same bytes and the same count.
    const Decoded whole = RunBase64(c.in);
    // The table's inputs are short enough for every set of cuts; the 11-byte white space case runs
    // 1024 of them.
    ForEachCutSet(c.in.size(), [&](const std::vector<size_t>& cuts) {
      EXPECT_EQ(RunBase64(c.in, cuts), whole) << "cuts: " << ::testing::PrintToString(cuts);
    });
  }
}

// The encoder pads every length, and its output decodes back without error.
TEST(Base64Test, EncodeRoundTrips) {
  const std::pair<std::string, std::string> kEncoded[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
      {std::string("\xff\xef\x00", 3), "/+8A"}};
  for (const auto& [plain, encoded] : kEncoded) {
    std::vector<char> out(Base64EncodedSize(plain.size()) + 1);
    EXPECT_EQ(encoded, std::string(out.data(), EncodeBase64(plain.data(), plain.size(), out.data())));
    EXPECT_EQ(Decoded({plain, 0}), RunBase64(encoded));
  }
}

// Long inputs exercise the whole-group path; one byte per call never reaches
// it, so the two must agree, and so must arbitrary chunkings.
TEST(Base64Test, FastPathAgreesWithByteAtATime) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(7);
  const std::string noise = "=-\r\n \t\x80!";
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::string data = PseudoRandomBytes(rng() % 700, round);
    const std::string encoded = Base64Encode(data);
    std::string in;
    // Widths run from 4 to 83, so line ends also fall inside groups of four.
    const size_t width = 4 + rng() % 80;
    for (size_t i = 0; i < encoded.size(); ++i) {
      if (i > 0 && i % width == 0) in += "\r\n";
      // Only odd rounds get noise, about one byte in 40. Their right output is not known here, so
      // they only compare chunkings, while even rounds must also give back the data without
      // errors.
      if (round % 2 == 1 && rng() % 40 == 0) in += noise[rng() % noise.size()];
      in += encoded[i];
    }
    const Decoded whole = RunBase64(in);
    if (round % 2 == 0) {
      EXPECT_EQ(whole.bytes, data);
      EXPECT_EQ(whole.errors, 0);
    }
    std::vector<size_t> single;
    for (size_t i = 1; i < in.size(); ++i) single.push_back(i);
    EXPECT_EQ(RunBase64(in, single), whole);
    std::vector<size_t> cuts;
    // Pieces are 1 to 13 bytes long. A first draw of 0 leaves the input uncut.
    for (size_t at = rng() % 13; at > 0 && at < in.size(); at += 1 + rng() % 13) cuts.push_back(at);
    EXPECT_EQ(RunBase64(in, cuts), whole);
  }
}

}  // namespace
}  // namespace zel::test
