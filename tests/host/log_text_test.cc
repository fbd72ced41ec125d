#include "host/log_text.h"

#include <string>

#include <gtest/gtest.h>

namespace zel::host {
namespace {

TEST(LogTextTest, ControlBytesAreEscaped) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain a.pdf", "plain a.pdf"},
      {"\x1b]0;x\x07 \x7f", "\\x1b]0;x\\x07 \\x7f"},
      {"two\r\nlines\tx", "two\\r\\nlines\\tx"},
      // C1 controls raw (CSI) and spelt in UTF-8 (U+009B), both escaped.
      {"a\x9b" "2Jb", "a\\x9b2Jb"},
      {"a\xc2\x9b" "2J", "a\\xc2\\x9b2J"},
      {"\x80", "\\x80"},
      // Other UTF-8 and Latin-1 text stays as it is.
      {"caf\xc3\xa9 \xc4\x80 \xe2\x82\xac", "caf\xc3\xa9 \xc4\x80 \xe2\x82\xac"},
      {"caf\xe9 \xc2\xa0", "caf\xe9 \xc2\xa0"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zel::host
