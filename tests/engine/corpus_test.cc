// Every real message of the shared corpus goes through a whole pass: no
// failure, no temporary file left behind, an output that a second pass takes
// again, and extracted items that hold exactly the decoded bytes.
#include <algorithm>
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <set>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::RecordingSink;
using test::RunCommand;
using test::ShellQuote;

bool HavePython() { return RunCommand("python3 -c 'print(1)' 2>/dev/null") == "1\n"; }

// Python gives the line break before a delimiter line to the delimiter and
// decodes quoted-printable text with bare line feeds; the engine keeps both
// as the message has them. Text compares equal up to those line ends.
std::string BareLineFeeds(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\n' && !out.empty() && out.back() == '\r') out.pop_back();
    out += c;
  }
  return out;
}

bool LooselyEqual(const std::string& offered, const std::string& python) {
  std::string ours = BareLineFeeds(offered);
  std::string theirs = BareLineFeeds(python);
  return ours == theirs || ours == theirs + "\n";
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus_ = test::CorpusDirectory();
    if (corpus_.empty()) GTEST_SKIP() << "no shared corpus beside the checkout";
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const std::string& f : test::ListFilesRecursive(corpus_)) {
      if (f.size() > 4 && (f.compare(f.size() - 4, 4, ".tsv") == 0 ||
                           f.compare(f.size() - 3, 3, ".md") == 0)) {
        continue;
      }
      out.push_back(f);
    }
    return out;
  }
  std::string corpus_;
};

TEST_F(CorpusTest, EveryMessagePassesTwice) {
  test::ScopedTempDir dir;
  int count = 0;
  for (const std::string& message : Messages()) {
    SCOPED_TRACE(message);
    RecordingSink sink;
    sink.checkedMark = "corpus";
    sink.certificationText = "Checked by the corpus test";
    MailProcessor engine;
    engine.sink = &sink;
    std::string first = dir.File("first.eml");
    std::string second = dir.File("second.eml");
    int r1 = engine.Process(message.c_str(), first.c_str(), false);
    EXPECT_NE(-1, r1);
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
    RecordingSink again;
    again.checkedMark = "corpus2";
    again.certificationText = "Checked again";
    engine.sink = &again;
    int r2 = engine.Process(first.c_str(), second.c_str(), false);
    EXPECT_NE(-1, r2);
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
    ++count;
  }
  EXPECT_GT(count, 0);
}

TEST_F(CorpusTest, OfferedItemsHoldTheDecodedBytes) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not available";
  test::ScopedTempDir dir;
  const std::vector<std::string> messages = Messages();
  std::string listing;
  for (const std::string& message : messages) listing += message + "\n";
  test::WriteFileBytes(dir.File("messages"), listing);
  const std::string leaves = dir.File("leaves");
  ASSERT_EQ(0, std::system(("mkdir " + ShellQuote(leaves)).c_str()));
  const std::string tool = test::SourcePath("tests/tools/decoded_leaves.py");
  ASSERT_EQ(0, std::system(("python3 " + ShellQuote(tool) + " " + ShellQuote(dir.File("messages")) +
                            " " + ShellQuote(leaves)).c_str()));

  // Python's leaves, by message.
  std::map<size_t, std::vector<std::string>> expected;
  for (const std::string& file : test::ListFilesRecursive(leaves)) {
    std::string name = file.substr(file.rfind('/') + 1);
    expected[std::stoul(name.substr(0, name.find('.')))].push_back(test::ReadFileBytes(file));
  }
  ASSERT_FALSE(expected.empty());
  for (const auto& [index, want] : expected) {
    SCOPED_TRACE(messages[index]);
    std::multiset<std::string> offered;
    RecordingSink sink;
    sink.dropIf = [&](const test::ExtractedItem& item) {
      offered.insert(item.bytes);
      return false;
    };
    MailProcessor engine;
    engine.sink = &sink;
    (void)engine.Process(messages[index].c_str(), nullptr, false);  // only the items are compared
    for (const std::string& bytes : want) {
      auto it = offered.find(bytes);
      if (it == offered.end()) {
        it = std::find_if(offered.begin(), offered.end(), [&](const std::string& item) {
          return LooselyEqual(item, bytes);
        });
      }
      EXPECT_TRUE(it != offered.end()) << "no offered item holds these " << bytes.size() << " bytes";
      if (it != offered.end()) offered.erase(it);
    }
  }
}

}  // namespace
}  // namespace zel
