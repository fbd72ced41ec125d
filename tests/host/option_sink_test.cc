/*
 * Drives OptionSink the way an engine would, calling its methods directly and checking answers,
 * scans and trace lines. The first two tests give it options alone; the ScanningSinkTest ones add
 * a trace file and a scripted scan function, so no scanner program is needed to get a verdict.
 * Call order matters there, as a failed scan changes every later answer that is checked. The last
 * test pins the digest code whose output the trace lines carry.
 */
#include "host/option_sink.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/sha256.h"
#include "tests/support/test_util.h"

namespace zel::host {
namespace {

// One row sets options through `set` and lists the answer expected from each getter.
struct AnswerCase {
  const char* what;
  std::function<void(HostOptions&)> set;
  const char* mark;
  // Kept apart from certText because an empty text can be an answer: with --cert-text '' the
  // getter returns true and gives "", while by default it returns false and gives the same "".
  bool certAnswer;
  const char* certText;
  const char* charset;
  bool allowCertification;
  bool allowExtraction;
};

TEST(OptionSinkTest, AnswersFromTheOptions) {
  const AnswerCase cases[] = {
      {"defaults", [](HostOptions&) {}, "", false, "", "", true, true},
      {"--mark", [](HostOptions& o) { o.mark = "m1"; }, "m1", false, "", "", true, true},
      {"--cert-text", [](HostOptions& o) { o.certText = "ok"; }, "", true, "ok", "", true, true},
      {"--cert-text ''", [](HostOptions& o) { o.certText = ""; }, "", true, "", "", true, true},
      {"--cert-charset", [](HostOptions& o) { o.certCharset = "utf-8"; }, "", false, "", "utf-8",
       true, true},
      {"--no-certify", [](HostOptions& o) { o.noCertify = true; }, "", false, "", "", false, true},
      {"--no-extract", [](HostOptions& o) { o.noExtract = true; }, "", false, "", "", true, false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    HostOptions options;
    c.set(options);
    // No trace and no scan function, so what the sink answers comes from the options alone.
    OptionSink sink(options, nullptr, nullptr);
    // Out texts are replaced, not appended to.
    std::string mark = "stale", text = "stale", charset = "stale";
    EXPECT_TRUE(sink.GetCheckedMark(mark));
    EXPECT_EQ(mark, c.mark);
    EXPECT_EQ(sink.GetCertificationText(text), c.certAnswer);
    EXPECT_EQ(text, c.certText);
    sink.GetCertificationCharset(charset);
    EXPECT_EQ(charset, c.charset);
    EXPECT_EQ(sink.AllowCertification(), c.allowCertification);
    EXPECT_EQ(sink.AllowExtraction(), c.allowExtraction);
    // No option supplies this text, so the answer is false in every row.
    EXPECT_FALSE(sink.GetAuxiliaryText(text));
    EXPECT_FALSE(sink.Failed());
  }
}

// `drop` is the expected return of OnExtractedFile, true meaning the item is to be removed; one
// matching glob out of several is enough.
struct DropCase {
  std::vector<std::string> globs;
  bool dropHtml;
  const char* name;
  bool html;
  bool drop;
};

TEST(OptionSinkTest, DropsByNameAndHtmlFlag) {
  const DropCase cases[] = {
      {{}, false, "a.exe", false, false},
      {{"*.exe"}, false, "A.EXE", false, true},
      {{"*.exe"}, false, "a.exe.txt", false, false},
      {{"*.zip", "*.exe"}, false, "a.exe", false, true},
      {{}, true, "message.htm", true, true},
      // The flag, not the name, marks the HTML body.
      {{}, true, "message.htm", false, false},
      {{"*.htm"}, false, "message.htm", true, true},
  };
  test::ScopedTempDir dir;
  std::string item = dir.File("item");
  test::WriteFileBytes(item, "x");
  for (const DropCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.html ? " html" : ""));
    HostOptions options;
    options.dropGlobs = c.globs;
    options.dropHtml = c.dropHtml;
    // A new sink for each row, so nothing carries over from the row before.
    OptionSink sink(options, nullptr, nullptr);
    EXPECT_EQ(sink.OnExtractedFile(item.c_str(), c.name, c.html, ""), c.drop);
  }
}

// Returns the whole file from its start. The rewind is needed because the trace was written
// through this same stream, which C requires to be repositioned between writing and reading.
std::string ReadBack(std::FILE* file) {
  std::rewind(file);
  std::string text;
  // An int, so that EOF stays distinct from a byte of value 0xFF.
  int c;
  while ((c = std::fgetc(file)) != EOF) text += static_cast<char>(c);
  return text;
}

// Holds one item file containing "abc", a trace file and options with a scan command, a drop rule
// and a certification text. Each test builds its own sink over them.
class ScanningSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item_ = dir_.File("item");
    test::WriteFileBytes(item_, "abc");
    // A tmpfile() is deleted when closed, so TearDown leaves nothing behind.
    trace_file_ = std::tmpfile();
    ASSERT_NE(trace_file_, nullptr);
    options_.scanCommand = {"scanner"};
    options_.dropGlobs = {"*.exe"};
    // With a text set, GetCertificationText would answer true, so a false after a failed scan can
    // come only from the failure.
    options_.certText = "ok";
  }
  void TearDown() override { std::fclose(trace_file_); }

  // Builds a scan function that gives the answers in turn. It reads the file during the call,
  // which proves the item was there to be scanned, and a scan beyond the last answer makes at()
  // throw. The answers are copied into the function, but the fixture is captured by pointer and
  // must outlive it.
  ScanFunction Scripted(std::vector<ScanResult> answers) {
    return [this, answers](const std::string& path, const std::string&) {
      scanned_.push_back(test::ReadFileBytes(path));
      return answers.at(scanned_.size() - 1);
    };
  }

  test::ScopedTempDir dir_;
  std::string item_;
  std::FILE* trace_file_ = nullptr;
  HostOptions options_;
  // The content seen by each scan, in order; its size also picks the next answer.
  std::vector<std::string> scanned_;
};

// SHA-256 of "abc", the content of item_, expected both in the trace lines and from Sha256 itself.
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST_F(ScanningSinkTest, ScansWhatNoRuleDropped) {
  TraceWriter trace(trace_file_);
  // Three items but two answers: "rule.exe" falls to the "*.exe" rule and must use up none, so
  // kKeep goes to "clean.txt" and kDrop to "flagged.doc".
  OptionSink sink(options_, &trace,
                  Scripted({{ScanVerdict::kKeep, ""}, {ScanVerdict::kDrop, ""}}));
  // Null headers are traced as null and empty ones as "", which the searches below tell apart.
  EXPECT_TRUE(sink.OnExtractedFile(item_.c_str(), "rule.exe", false, nullptr));
  EXPECT_FALSE(sink.OnExtractedFile(item_.c_str(), "clean.txt", false, ""));
  EXPECT_TRUE(sink.OnExtractedFile(item_.c_str(), "flagged.doc", false, ""));
  EXPECT_EQ(scanned_, (std::vector<std::string>{"abc", "abc"}));
  EXPECT_FALSE(sink.Failed());
  std::string lines = ReadBack(trace_file_);
  EXPECT_NE(lines.find(std::string("\"name\":\"clean.txt\",\"html\":false,\"headers\":\"\","
                                   "\"size\":3,\"sha256\":\"") + kAbcSha256 + "\",\"drop\":false"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("\"name\":\"rule.exe\",\"html\":false,\"headers\":null"), std::string::npos);
}

TEST_F(ScanningSinkTest, AFailedScanEndsTheTraceAndFailsThePass) {
  TraceWriter trace(trace_file_);
  // The second answer is there so that an unwanted second scan shows up in the count of scans
  // instead of as an exception.
  OptionSink sink(options_, &trace,
                  Scripted({{ScanVerdict::kFailed, "scanner exited with status 2"},
                            {ScanVerdict::kKeep, ""}}));
  std::string mark;
  sink.OnMessageStart(false);
  sink.GetCheckedMark(mark);
  EXPECT_TRUE(sink.AllowExtraction());
  sink.OnExtractedFile(item_.c_str(), "a.doc", false, "");
  ASSERT_TRUE(sink.Failed());
  // The reason has to name both the item and what the scanner reported.
  EXPECT_NE(sink.Failure().find("a.doc"), std::string::npos);
  EXPECT_NE(sink.Failure().find("exited with status 2"), std::string::npos);
  // Whatever the engine asks afterwards is neither scanned nor traced.
  EXPECT_FALSE(sink.AllowExtraction());
  sink.OnExtractedFile(item_.c_str(), "b.doc", false, "");
  EXPECT_FALSE(sink.AllowCertification());
  std::string text;
  EXPECT_FALSE(sink.GetCertificationText(text));
  EXPECT_EQ(scanned_.size(), 1u);
  // The whole trace is compared, so a line for any later call would fail it. The failing item is
  // the last one, with "drop" null because no verdict was reached.
  EXPECT_EQ(ReadBack(trace_file_),
            std::string("{\"call\":\"OnMessageStart\",\"flag\":false}\n"
                        "{\"call\":\"GetCheckedMark\"}\n"
                        "{\"call\":\"AllowExtraction\",\"answer\":true}\n"
                        "{\"call\":\"OnExtractedFile\",\"name\":\"a.doc\",\"html\":false,"
                        "\"headers\":\"\",\"size\":3,\"sha256\":\"") +
                kAbcSha256 + "\",\"drop\":null,\"type\":\"text/plain\",\"mismatch\":[\"name\"]}\n");
}

// The digest of no bytes, then "abc" fed as "a" and "bc", which must equal the digest of the
// whole.
TEST(Sha256Test, KnownDigestsInPiecesOrWhole) {
  Sha256 empty;
  EXPECT_EQ(empty.FinishHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  pieces.Update("a", 1);
  pieces.Update("bc", 2);
  EXPECT_EQ(pieces.FinishHex(), kAbcSha256);
}

}  // namespace
}  // namespace zel::host
