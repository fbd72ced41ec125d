// Content-Transfer-Encoding lines to codes and back.
#include <gtest/gtest.h>

#include <string>

#include "engine/transfer_encoding.h"

namespace zel {
namespace {

// Checks the mapping between Content-Transfer-Encoding lines and codes in both directions.
// ParseTransferEncoding gets complete lines, field name included, and FormatTransferEncoding turns
// a code into a line that is then parsed again. Unknown values and lines of other fields must come
// out as EncodingNone, which is distinct from the Encoding7Bit of an empty value.
struct ParseCase {
  const char* line;
  TransferEncoding code;
};

// Letter case, comments in parentheses, blanks and quotes around the value make no difference, so
// `(how) \t"Base64"` is base64. A semicolon ends the value: "7bit; junk" is still 7bit, while
// "base64x" matches nothing. A blank before the colon keeps the line from being taken for this
// field.
TEST(TransferEncodingTest, Parse) {
  static const ParseCase kCases[] = {
      {"Content-Transfer-Encoding: base64", EncodingBase64},
      {"content-transfer-encoding:base64", EncodingBase64},
      {"Content-Transfer-Encoding: BASE64", EncodingBase64},
      {"Content-Transfer-Encoding: base64 (encoded)", EncodingBase64},
      {"Content-Transfer-Encoding: (how) \t\"Base64\"", EncodingBase64},
      {"Content-Transfer-Encoding: Quoted-Printable", EncodingQuotedPrintable},
      {"Content-Transfer-Encoding: 7BIT", Encoding7Bit},
      {"Content-Transfer-Encoding: 8bit", Encoding8Bit},
      {"Content-Transfer-Encoding: binary", EncodingBinary},
      // Uuencode is known by its prefix alone.
      {"Content-Transfer-Encoding: x-uue", EncodingUuencode},
      {"Content-Transfer-Encoding: X-UUENCODE", EncodingUuencode},
      {"Content-Transfer-Encoding: uuencode", EncodingUuencode},
      {"Content-Transfer-Encoding: uue", EncodingUuencode},
      {"Content-Transfer-Encoding: x-uu", EncodingNone},
      {"Content-Transfer-Encoding: uu", EncodingNone},
      // Other names are whole-token matches only.
      {"Content-Transfer-Encoding: base64x", EncodingNone},
      {"Content-Transfer-Encoding: base6", EncodingNone},
      {"Content-Transfer-Encoding: 7bit; junk", Encoding7Bit},
      {"Content-Transfer-Encoding: x-token", EncodingNone},
      // An empty value is the identity, as readers take it.
      {"Content-Transfer-Encoding: \"\"", Encoding7Bit},
      {"Content-Transfer-Encoding:", Encoding7Bit},
      {"Content-Transfer-Encoding:   ", Encoding7Bit},
      {"Content-Transfer-Encoding: (only a comment)", Encoding7Bit},
      // Common misspellings of the identity encodings.
      {"Content-Transfer-Encoding: 7-bit", Encoding7Bit},
      {"Content-Transfer-Encoding: 7Bits", Encoding7Bit},
      {"Content-Transfer-Encoding: 7 bit", Encoding7Bit},
      {"Content-Transfer-Encoding: 8-BIT", Encoding8Bit},
      {"Content-Transfer-Encoding: 8bits", Encoding8Bit},
      {"Content-Transfer-Encoding: 8 Bit", Encoding8Bit},
      {"Content-Transfer-Encoding: 8 bytes", EncodingNone},
      {"Content-Transfer-Encoding: base64; charset=x", EncodingBase64},
      {"Content-Transfer-Encoding : base64", EncodingNone},
      {"Content-Type: base64", EncodingNone},
      {"Content-Transfer-Encodin", EncodingNone},
  };
  for (const ParseCase& c : kCases) {
    // A failed comparison shows only the two codes, so the trace adds the line they belong to.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ParseTransferEncoding(c.line), c.code);
  }
  // A null line counts as no encoding given, not as an empty value.
  EXPECT_EQ(ParseTransferEncoding(nullptr), EncodingNone);
}

TEST(TransferEncodingTest, FormatWritesTheTableNameAndParsesBack) {
  // EncodingNone and the codes outside the table, 7 and -1, have no line, and a null here stands
  // for the empty optional expected for them.
  static const std::pair<TransferEncoding, const char*> kCases[] = {
      {EncodingNone, nullptr},
      {EncodingBase64, "Content-Transfer-Encoding: base64"},
      {EncodingQuotedPrintable, "Content-Transfer-Encoding: quoted-printable"},
      {Encoding7Bit, "Content-Transfer-Encoding: 7bit"},
      {Encoding8Bit, "Content-Transfer-Encoding: 8bit"},
      {EncodingBinary, "Content-Transfer-Encoding: binary"},
      {EncodingUuencode, "Content-Transfer-Encoding: x-uue"},
      {7, nullptr},
      {-1, nullptr},
  };
  for (const auto& [code, line] : kCases) {
    SCOPED_TRACE(code);
    std::optional<std::string> written = FormatTransferEncoding(code);
    // Past this check, `written` and `line` are both present or both absent, so the comparison
    // below never sees a null line.
    ASSERT_EQ(written.has_value(), line != nullptr);
    if (!written) continue;
    EXPECT_EQ(*written, line);
    // Several uuencode spellings parse to one code but only x-uue is written, so the round trip
    // holds from code to line and back, not from any line.
    EXPECT_EQ(ParseTransferEncoding(written->c_str()), code);
  }
}

}  // namespace
}  // namespace zel
