#include <gtest/gtest.h>

#include <string>

#include "decoding/decode_stream.h"
#include "stream/stream.h"
#include "tests/decoding/decoder_harness.h"
#include "tests/support/test_util.h"

namespace zel::test {
namespace {

class DecodeStreamTest : public ::testing::Test {
 protected:
  // Runs DecodeStream over `body`, appending to an output that already holds
  // `existing`; returns the result and leaves the output file in `decoded`.
  int Decode(const std::string& body, TransferEncoding code, const std::string& existing = "") {
    WriteFileBytes(dir.File("in"), body);
    InputStream input;
    OutputStream output;
    EXPECT_TRUE(input.Open(dir.File("in").c_str()));
    EXPECT_TRUE(output.Open(dir.File("out").c_str()));
    output.WriteBytes(existing.data(), existing.size());
    const int result = DecodeStream(input, output, code);
    output.Close();
    decoded = ReadFileBytes(dir.File("out"));
    return result;
  }

  ScopedTempDir dir;
  std::string decoded;
};

std::string Base64Lines(const std::string& data, size_t width, const std::string& eol) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  for (size_t i = 0; i < data.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
    flat += kAlphabet[(v >> 18) & 63];
    flat += kAlphabet[(v >> 12) & 63];
    flat += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
    flat += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
  }
  std::string out;
  for (size_t i = 0; i < flat.size(); i += width) out += flat.substr(i, width) + eol;
  return out;
}

TEST_F(DecodeStreamTest, RefusesCodesOutsideOneToSix) {
  for (TransferEncoding code : {TransferEncoding{EncodingNone}, 7, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Decode("QUJD", code, "kept"), -1);
    EXPECT_EQ(decoded, "kept");
  }
}

TEST_F(DecodeStreamTest, EmptyBodyWritesNothing) {
  for (TransferEncoding code = EncodingBase64; code <= EncodingUuencode; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Decode("", code, "x"), 0);
    EXPECT_EQ(decoded, "x");
  }
}

TEST_F(DecodeStreamTest, IdentityCodesCopyEveryByte) {
  for (size_t size : {1, 8191, 8192, 8193, 3 * 8192 + 5}) {
    std::string body = PseudoRandomBytes(size, static_cast<unsigned>(size));
    body[0] = '\0';
    if (size > 2) body.replace(size / 2, 2, "\r\n");
    for (TransferEncoding code : {Encoding7Bit, Encoding8Bit, EncodingBinary}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " code " << code);
      EXPECT_EQ(Decode(body, code, "head"), 0);
      EXPECT_EQ(decoded, "head" + body);
    }
  }
}

// Lines of every width and offset straddle the 8192-byte chunk boundaries;
// the body must decode as it does in one call.
TEST_F(DecodeStreamTest, Base64AcrossChunks) {
  const std::string data = PseudoRandomBytes(40000, 9);
  for (size_t width : {76, 64, 13}) {
    for (const char* lead : {"", " ", "\r\n\r\n", "Q"}) {
      SCOPED_TRACE(::testing::Message() << "width " << width << " lead '" << lead << "'");
      const std::string body = lead + Base64Lines(data, width, "\r\n");
      ASSERT_EQ(Decode(body, EncodingBase64), 0);
      EXPECT_EQ(decoded, RunBase64(body).bytes);
      if (*lead != 'Q') {
        EXPECT_EQ(decoded, data);
      }
    }
  }
}

TEST_F(DecodeStreamTest, QuotedPrintableEscapesSplitByChunks) {
  const std::string fill(8190, 'a');
  struct {
    const char* name;
    std::string body;
    std::string want;
  } const kBodies[] = {
      {"escape split after the digit", fill + "=41b", fill + "Ab"},
      {"escape split after the equals sign", fill + "x=41b", fill + "xAb"},
      {"soft break split inside CR LF", fill + "=\r\nb", fill + "b"},
      {"soft break split after the equals sign", fill + "x=\r\nb", fill + "xb"},
      {"exactly one chunk", std::string(8192, 'q'), std::string(8192, 'q')},
      {"escape at the end of the body stands", fill + "=4", fill + "=4"},
      // What an "=" holds back at the end of one chunk comes out with the next.
      {"broken escape split by chunks stands", fill + "x=4G", fill + "x=4G"},
      {"blanks after equals split by chunks stand", std::string(8191, 'a') + "=  x",
       std::string(8191, 'a') + "=  x"},
      {"padded soft break split by chunks", std::string(8191, 'a') + "=  \r\nb",
       std::string(8191, 'a') + "b"},
  };
  for (const auto& b : kBodies) {
    SCOPED_TRACE(b.name);
    ASSERT_EQ(Decode(b.body, EncodingQuotedPrintable), 0);
    EXPECT_EQ(decoded, b.want);
  }
}

TEST_F(DecodeStreamTest, UuencodeAcrossChunks) {
  const std::string data = PseudoRandomBytes(30000, 4);
  for (const char* eol : {"\n", "\r\n"}) {
    for (const std::string& lead : {std::string(), std::string(17, '\n'), std::string("x\n")}) {
      SCOPED_TRACE(::testing::Message() << "eol " << ::testing::PrintToString(eol) << " lead "
                                        << lead.size());
      const std::string body =
          lead + "begin 644 data.bin" + eol + UuencodeLines(data, eol) + "`" + eol + "end" + eol;
      ASSERT_EQ(Decode(body, EncodingUuencode), 0);
      EXPECT_EQ(decoded, data);  // lines cut by the chunk boundaries too
    }
  }
}

// Former bug: a word such as "beginning" before the begin line made the
// uudecoder give up the rest of its chunk, and with it the begin line.
TEST_F(DecodeStreamTest, UuencodeBlockAfterBeginningWord) {
  const std::string data = PseudoRandomBytes(500, 6);
  const std::string body = "From the beginning, begins and beginners:\nbegin 644 f\n" +
                           UuencodeLines(data, "\n") + "end\n";
  ASSERT_EQ(Decode(body, EncodingUuencode), 0);
  EXPECT_EQ(decoded, data);
}

TEST_F(DecodeStreamTest, UuencodeLongerThanAChunkWithoutLineEnds) {
  // A line longer than a chunk is cut after all: its first 45 bytes come out
  // and the rest of it is ignored.
  const std::string body = "begin 644 f\nM" + std::string(20000, '!') + "\n#86)C\n";
  ASSERT_EQ(Decode(body, EncodingUuencode), 0);
  std::string ones;  // "!" is the value 1: 000001 000001 000001 000001
  for (int i = 0; i < 15; ++i) ones += "\x04\x10\x41";
  EXPECT_EQ(decoded, ones + "abc");
}

}  // namespace
}  // namespace zel::test
