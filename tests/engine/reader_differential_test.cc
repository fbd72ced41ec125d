// The engine's output read by real mail readers (Python's email package and
// ripmime) over the shared corpus, the messages of tests/data and the
// readers' own fixtures: every leaf a reader finds in the output that is not
// plain text was offered whole, and every leaf of the input is still there
// (the host kept everything). And a second pass over the output changes
// nothing but the certification text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::RecordingSink;
using test::RunCommand;
using test::ShellQuote;

constexpr char kCertification[] = "Checked by the reader test";

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every message the readers are run over, by a short name.
std::vector<std::pair<std::string, std::string>> Messages() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string corpus = test::CorpusDirectory();
  if (!corpus.empty()) {
    for (const std::string& f : test::ListFilesRecursive(corpus)) {
      if (EndsWith(f, ".tsv") || EndsWith(f, ".md")) continue;
      out.emplace_back("corpus" + f.substr(corpus.size()), f);
    }
  }
  for (const char* folder : {"tests/data/messages", "tests/data/readers", "tests/data/sample", "tests/data/host"}) {
    const std::string dir = test::SourcePath(folder);
    for (const std::string& f : test::ListFilesRecursive(dir)) {
      if (EndsWith(f, ".eml")) out.emplace_back(std::string(folder).substr(11) + f.substr(dir.size()), f);
    }
  }
  return out;
}

RecordingSink KeepingSink() {
  RecordingSink sink;
  sink.checkedMark = "readers";
  sink.certificationText = kCertification;
  return sink;
}

// The cases the readers themselves misread, by message, reader and kind.
std::set<std::string> KnownMisreads() {
  std::set<std::string> out;
  std::ifstream in(test::SourcePath("tests/tools/reader_misreads.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, reader, kind;
    std::getline(fields, name, '\t');
    std::getline(fields, reader, '\t');
    std::getline(fields, kind, '\t');
    out.insert(name + "\t" + reader + "\t" + kind);
  }
  return out;
}

std::string JsonField(const std::string& line, const std::string& key) {
  std::smatch m;
  const std::regex re("\"" + key + "\": (\"((?:[^\"\\\\]|\\\\.)*)\"|([0-9]+))");
  if (!std::regex_search(line, m, re)) return "";
  return m[2].matched ? m[2].str() : m[3].str();
}

TEST(ReaderDifferentialTest, ReadersFindOnlyOfferedItemsAndEveryInputLeaf) {
  if (RunCommand("python3 -c 'print(1)' 2>/dev/null") != "1\n") GTEST_SKIP() << "python3 is not available";
  const bool haveRipmime = std::system("command -v ripmime >/dev/null 2>&1") == 0;
  test::ScopedTempDir dir;
  std::string listing;
  int n = 0;
  for (const auto& [name, path] : Messages()) {
    const std::string output = dir.File("out" + std::to_string(n) + ".eml");
    const std::string items = dir.File("items" + std::to_string(n));
    ASSERT_EQ(0, std::system(("mkdir " + ShellQuote(items)).c_str()));
    RecordingSink sink = KeepingSink();
    MailProcessor engine;
    engine.sink = &sink;
    EXPECT_NE(-1, engine.Process(path.c_str(), output.c_str(), false)) << name;
    for (size_t k = 0; k < sink.items.size(); ++k) {
      test::WriteFileBytes(items + "/" + std::to_string(k), sink.items[k].bytes);
    }
    listing += name + "\t" + path + "\t" + output + "\t" + items + "\n";
    ++n;
  }
  test::WriteFileBytes(dir.File("listing"), listing);
  const std::string report = RunCommand("python3 " + ShellQuote(test::SourcePath("tests/tools/reader_check.py")) +
                                        " " + ShellQuote(dir.File("listing")));
  const std::set<std::string> known = KnownMisreads();
  std::istringstream lines(report);
  std::string line, totals;
  int misses = 0, knownMisses = 0;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    if (line.find("\"messages\"") != std::string::npos) {
      totals = line;
      continue;
    }
    const std::string key = JsonField(line, "message") + "\t" + JsonField(line, "reader") + "\t" + JsonField(line, "kind");
    if (known.count(key) != 0) {
      ++knownMisses;
      seen.insert(key);
      continue;
    }
    ++misses;
    ADD_FAILURE() << line;
  }
  ASSERT_FALSE(totals.empty()) << report;
  // Listed cases that read alike now (or whose message is absent) are only named.
  for (const std::string& key : known) {
    if (seen.count(key) == 0) std::cout << "listed but not missed: " << key << "\n";
  }
  std::cout << "readers" << (haveRipmime ? " (Python, ripmime)" : " (Python only: no ripmime)") << ": " << totals
            << ", known misreads " << knownMisses << ", other misses " << misses << "\n";
  EXPECT_EQ(n, std::stoi(JsonField(totals, "messages")));
}

// A second pass over the output, with the same answers, offers the same
// items and writes the same message; plain text gains one more
// certification after its body, as designed.
TEST(ReaderDifferentialTest, SecondPassChangesNothing) {
  test::ScopedTempDir dir;
  const std::string first = dir.File("first.eml");
  const std::string second = dir.File("second.eml");
  const std::string signature = std::string("\r\n\r\n-- \r\n") + kCertification + "\r\n";
  int count = 0;
  for (const auto& [name, path] : Messages()) {
    SCOPED_TRACE(name);
    RecordingSink one = KeepingSink();
    RecordingSink two = KeepingSink();
    MailProcessor engine;
    engine.sink = &one;
    if (engine.Process(path.c_str(), first.c_str(), false) == -1) continue;
    engine.sink = &two;
    ASSERT_NE(-1, engine.Process(first.c_str(), second.c_str(), false));
    const std::string a = test::ReadFileBytes(first);
    const std::string b = test::ReadFileBytes(second);
    if (b != a) {
      EXPECT_EQ(a + signature, b) << "the second pass changed the output";
    }
    ASSERT_EQ(one.items.size(), two.items.size());
    for (size_t i = 0; i < one.items.size(); ++i) {
      EXPECT_EQ(one.items[i].name, two.items[i].name);
      const std::string& a1 = one.items[i].bytes;
      const std::string& b1 = two.items[i].bytes;
      // A part inside a top-level plain text reaches as far as readers
      // decode it: when that is the end of the text, the next pass (and
      // every reader of the output) decodes the certification after it too.
      const bool intoCertification = EndsWith(a, signature) && b1.compare(0, a1.size(), a1) == 0;
      EXPECT_TRUE(a1 == b1 || intoCertification) << one.items[i].name;
    }
    ++count;
  }
  EXPECT_GT(count, 0);
}

}  // namespace
}  // namespace zel
