// Whole passes over the messages in tests/data/messages, compared with golden
// outputs and call logs (boundaries that the engine makes are normalised).
// Set ZEL_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
#include <cstdlib>
#include <gtest/gtest.h>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::ReadFileBytes;
using test::RecordingSink;

// One row holds the input, the host's answers and the expected result code. In the table below,
// rows that drop something expect 1, even for the signed message, and rows where nothing is
// dropped but no certification is made expect 2.
struct PassCase {
  const char* name;   // golden files <name>.expected and <name>.calls
  const char* input;  // message file, or "@case" for the output of an earlier case
  const char* mark;
  const char* certText;  // null: the host gives no text
  const char* drop;      // display name to drop, or null
  bool dropHtml;
  bool allowCertification;
  bool noSink;
  int result;
};

// Order matters: a row whose input starts with "@" reads the output file of an earlier row, so
// "mixed_second_pass" has to stay after "mixed".
const PassCase kCases[] = {
    // Plain text and its encodings.
    {"plain", "plain.eml", "", "Scanned: clean", nullptr, false, true, false, 0},
    {"plain_marked", "plain.eml", "OK-1", "Scanned", nullptr, false, true, false, 0},
    {"plain_declined", "plain.eml", "OK-1", "Scanned", nullptr, false, false, false, 2},
    {"plain_qp", "plain_qp.eml", "m", "checked", nullptr, false, true, false, 0},
    {"no_content_type", "no_content_type.eml", "", "checked", nullptr, false, true, false, 0},
    {"mime_version", "mime_version.eml", "", "checked", nullptr, false, true, false, 0},
    // Multiparts: wrapped, extended, protected.
    {"alternative", "alternative.eml", "m1", "Checked", nullptr, false, true, false, 0},
    {"alternative_drop_html", "alternative.eml", "m1", "Checked", nullptr, true, true, false, 1},
    {"mixed", "mixed.eml", "m", "Checked", nullptr, false, true, false, 0},
    {"mixed_drop", "mixed.eml", "m", "Checked", "report.bin", false, true, false, 1},
    {"mixed_second_pass", "@mixed", "m2", "Checked again", nullptr, false, true, false, 0},
    {"mixed_no_sink", "mixed.eml", "", nullptr, nullptr, false, true, true, 2},
    {"signed", "signed.eml", "s", "Checked", nullptr, false, true, false, 2},
    {"signed_drop", "signed.eml", "s", "Checked", "smime.p7s", false, true, false, 1},
    {"nested", "nested.eml", "n", "Checked", nullptr, false, true, false, 0},
    // Inline uuencoded blocks.
    {"inline_uu", "inline_uu.eml", "", "Checked", nullptr, false, true, false, 0},
    {"inline_uu_drop", "inline_uu.eml", "", "Checked", "bytes.bin", false, true, false, 1},
};

std::string MessagePath(const std::string& file) {
  return test::SourcePath("tests/data/messages/" + file);
}

// The log lists the sink's calls in order, then the items by name and size, then the result. Item
// contents are not in it, so a change that keeps the length of an item does not show here.
std::string CallLog(const RecordingSink& sink, int result) {
  std::string log;
  for (const std::string& call : sink.calls) log += call + "\n";
  for (const test::ExtractedItem& item : sink.items) {
    log += "item " + item.name + " " + std::to_string(item.bytes.size()) + " bytes\n";
  }
  log += "result " + std::to_string(result) + "\n";
  return log;
}

void CompareGolden(const std::string& goldenPath, const std::string& actual) {
  // In update mode the file is overwritten and nothing is compared, so such a run says nothing
  // about correctness. The changed golden files have to be read before they are kept.
  if (std::getenv("ZEL_UPDATE_GOLDEN") != nullptr) {
    test::WriteFileBytes(goldenPath, actual);
    return;
  }
  EXPECT_EQ(ReadFileBytes(goldenPath), actual) << "golden file " << goldenPath;
}

TEST(MessagePassTest, GoldenMessages) {
  // One directory serves the whole table, since later rows need the outputs of earlier ones.
  test::ScopedTempDir dir;
  for (const PassCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // "@mixed" becomes mixed.out in the temporary directory. That is the raw output with its real
    // boundaries, not the normalised golden file, so the second pass reads what the first one
    // wrote.
    std::string input = c.input[0] == '@' ? dir.File(std::string(c.input + 1) + ".out")
                                          : MessagePath(c.input);
    std::string output = dir.File(std::string(c.name) + ".out");
    RecordingSink sink;
    sink.checkedMark = c.mark;
    // A null leaves the sink's own default in place; the same holds for the name to drop.
    if (c.certText != nullptr) sink.certificationText = c.certText;
    if (c.drop != nullptr) sink.dropNames.push_back(c.drop);
    sink.dropHtml = c.dropHtml;
    sink.allowCertification = c.allowCertification;
    MailProcessor engine;
    // Without a sink the engine reports nothing, so the call log of such a row is the result line
    // alone.
    if (!c.noSink) engine.sink = &sink;
    int result = engine.Process(input.c_str(), output.c_str(), false);
    EXPECT_EQ(c.result, result);
    CompareGolden(MessagePath(std::string(c.name) + ".expected"),
                  test::NormalizeBoundaries(ReadFileBytes(output)));
    CompareGolden(MessagePath(std::string(c.name) + ".calls"), CallLog(sink, result));
    // Checking inside the loop ties a leftover file to the row that caused it.
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
}

}  // namespace
}  // namespace zel
