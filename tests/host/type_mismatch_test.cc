/*
 * Runs a table of detected types against a declared Content-Type line and a file name, and
 * compares which of the two TypeMismatches reports as disagreeing. Most rows expect silence,
 * because synonyms, container formats and generic types must not raise a false report. The
 * remaining rows expect one or both labels.
 */
#include "host/type_mismatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zel::host {
namespace {

TEST(TypeMismatchTest, KindsNotSpellingsDisagree) {
  struct Case {
    const char* trueType;
    const char* declared;  // a Content-Type line, or null
    const char* name;
    // Compared as a vector, so order counts: "declared" comes before "name".
    std::vector<std::string> want;
  };
  // In the last row the detected PDF fits the name X.PDF despite its capitals, but not the
  // image/png found on the folded second line of the header, so only "declared" is reported.
  const Case cases[] = {
      // Several names of one kind agree.
      {"image/jpeg", "Content-Type: image/jpg; name=a.jpeg", "a.jpeg", {}},
      {"application/zip", "Content-Type: application/x-zip-compressed", "a.zip", {}},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "Content-Type: application/zip", "letter.docx", {}},
      {"application/cdfv2", "Content-Type: application/msword", "old.doc", {}},
      {"text/x-c", "Content-Type: text/plain", "main.txt", {}},
      {"application/x-dosexec", "Content-Type: application/x-msdownload", "setup.scr", {}},
      // Generic or unknown sides never disagree.
      {"application/pdf", "Content-Type: application/octet-stream", "report.pdf", {}},
      {"application/octet-stream", "Content-Type: application/pdf", "report.pdf", {}},
      {"", "Content-Type: image/png", "x.png", {}},
      {"image/png", nullptr, "scan", {}},
      // What matters.
      {"application/vnd.microsoft.portable-executable", "Content-Type: application/pdf",
       "report.pdf", {"declared", "name"}},
      {"application/x-pie-executable", nullptr, "data.bin", {"name"}},
      {"application/zip", "Content-Type: image/gif", "pic.gif", {"declared", "name"}},
      // Case, parameters and a folded value.
      {"application/pdf", "X-A: b\r\ncontent-type:\r\n\tIMAGE/PNG; name=x\r\n", "X.PDF",
       {"declared"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trueType) + " / " + c.name);
    EXPECT_EQ(TypeMismatches(c.trueType, c.declared, c.name), c.want);
  }
}

}  // namespace
}  // namespace zel::host
