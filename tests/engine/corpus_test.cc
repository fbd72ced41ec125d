// Every real message of the shared corpus goes through a whole pass: no
// failure, no temporary file left behind, an output that a second pass takes
// again, and extracted items that hold exactly the decoded bytes.
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::RecordingSink;

// SHA-256 over the items is left to Python; here items are compared by size
// and content through a hex digest computed the same way on both sides.
std::string RunCommand(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

bool HavePython() { return RunCommand("python3 -c 'print(1)' 2>/dev/null") == "1\n"; }

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''"; else out += c;
  }
  return out + "'";
}

std::string Sha256Hex(const std::string& path) {
  std::string line = RunCommand("sha256sum " + ShellQuote(path));
  return line.substr(0, line.find(' '));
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
  const std::string tool = test::SourcePath("tests/tools/decoded_leaves.py");
  int compared = 0;
  for (const std::string& message : Messages()) {
    std::string expected = RunCommand("python3 " + ShellQuote(tool) + " " + ShellQuote(message) +
                                      " 2>/dev/null");
    if (expected.empty()) continue;
    SCOPED_TRACE(message);
    std::map<std::string, int> offered;
    RecordingSink sink;
    sink.dropIf = [&](const test::ExtractedItem& item) {
      std::string path = dir.File("item.bin");
      test::WriteFileBytes(path, item.bytes);
      offered[Sha256Hex(path) + " " + std::to_string(item.bytes.size())]++;
      return false;
    };
    MailProcessor engine;
    engine.sink = &sink;
    engine.Process(message.c_str(), nullptr, false);
    std::istringstream lines(expected);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_GT(offered[line]--, 0) << "no offered item holds " << line;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace zel
