// Body parts read in place (windows of their multipart) and read from scratch
// copies (in memory, or spilled to unnamed files) must give the same pass:
// the same result, output bytes, host calls and items, over every message of
// tests/data and of the shared corpus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

// Runs each message through the engine once per Reading and requires identical transcripts. Pass
// folds the result, the host calls, the items and the output into one string, and the test
// compares the one for kInPlace with those for kCopies, first keeping the items and then dropping
// them all. The passes share one folder and one output name, so each transcript is finished before
// the next pass begins.
struct Reading {
  const char* name;
  bool copyBodyParts;
  std::size_t scratchBudget;
};
const Reading kInPlace = {"in place", false, 256 * 1024};
// The two budgets are the extremes: 1u << 30 is 1073741824 bytes, and 0 leaves no room in memory
// for any copy.
const Reading kCopies[] = {{"copies in memory", true, 1u << 30}, {"copies spilled", true, 0}};

std::string Pass(const std::string& message, const Reading& reading, bool dropAll,
                 const test::ScopedTempDir& dir) {
  test::RecordingSink sink;
  sink.checkedMark = "paths";
  sink.certificationText = "Checked.";
  if (dropAll) sink.dropIf = [](const test::ExtractedItem&) { return true; };
  MailProcessor engine;
  engine.sink = &sink;
  engine.copyBodyParts = reading.copyBodyParts;
  engine.scratchBudget = reading.scratchBudget;
  const std::string out = dir.File("out.eml");
  const int result = engine.Process(message.c_str(), out.c_str(), false);
  std::string run = "result " + std::to_string(result) + "\n";
  for (const std::string& call : sink.calls) run += call + "\n";
  for (const test::ExtractedItem& item : sink.items) {
    // The placeholder keeps an item without headers apart from one whose headers are empty.
    run += "item " + item.name + (item.html ? " html" : "") + "\n" + item.headers.value_or("(none)") +
           "\n" + item.bytes + "\n";
  }
  return run + "output\n" + test::NormalizeBoundaries(test::ReadFileBytes(out));
}

std::vector<std::string> Messages() {
  std::vector<std::string> messages;
  for (const std::string& f : test::ListFilesRecursive(test::SourcePath("tests/data"))) {
    // The length is tested first because size() is unsigned: for a shorter name the subtraction
    // would wrap and compare would throw.
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".eml") == 0) messages.push_back(f);
  }
  const std::string corpus = test::CorpusDirectory();
  if (corpus.empty()) {
    std::printf("no shared corpus beside the checkout: tests/data only\n");
    return messages;
  }
  for (const std::string& f : test::ListFilesRecursive(corpus)) {
    const bool index = f.size() > 4 && (f.compare(f.size() - 4, 4, ".tsv") == 0 ||
                                        f.compare(f.size() - 3, 3, ".md") == 0);
    // Corpus files count as messages whatever their suffix, except for the .tsv and .md ones.
    if (!index) messages.push_back(f);
  }
  return messages;
}

TEST(WalkerPathsTest, InPlaceAndCopiesGiveTheSamePass) {
  test::ScopedTempDir dir;
  const std::vector<std::string> messages = Messages();
  // With no messages the loops below would pass without comparing anything.
  ASSERT_FALSE(messages.empty());
  for (const std::string& message : messages) {
    for (bool dropAll : {false, true}) {
      SCOPED_TRACE(message + (dropAll ? " (drop every item)" : " (keep)"));
      const std::string inPlace = Pass(message, kInPlace, dropAll, dir);
      for (const Reading& copies : kCopies) {
        EXPECT_EQ(inPlace, Pass(message, copies, dropAll, dir)) << copies.name;
      }
      EXPECT_TRUE(dir.FilesWithPrefix("zel").empty()) << "a temporary file was left behind";
    }
  }
}

}  // namespace
}  // namespace zel
