// The message pass beyond the golden files: failures, nesting, header
// queries, classification and the result codes.
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>

#include "engine/content_type.h"
#include "engine/mail_processor.h"
#include "engine/secure_mime.h"
#include "platform/file.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::ReadFileBytes;
using test::RecordingSink;
using test::WriteFileBytes;

using test::PassRun;
using test::RunPass;

// A chain of `levels` nested multiparts around one plain-text leaf.
std::string NestedMessage(int levels) {
  // Only the first boundary is declared here; the loop declares each later one in the part that
  // encloses it. For levels = 2 the result is the head with b0, "--b0" with a multipart declaring
  // b1, "--b1" with the leaf, then "--b1--" and "--b0--". With levels = 0 no delimiter and no leaf
  // would follow the head.
  std::string head = "Subject: deep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    std::string b = "b" + std::to_string(i);
    std::string inner = "b" + std::to_string(i + 1);
    open += "--" + b + "\r\n";
    if (i + 1 < levels) {
      open += "Content-Type: multipart/mixed; boundary=" + inner + "\r\n\r\n";
    } else {
      open += "Content-Type: text/plain\r\n\r\nleaf text\r\n";
    }
    // Each closing line goes in front of those gathered so far, so the innermost multipart closes
    // first. Appending would close b0 while b1 is still open.
    close = "--" + b + "--\r\n" + close;
  }
  return head + open + close;
}

// An input that cannot be opened must have no side effects: no empty output file is left and the
// sink hears nothing about a message that was never read.
TEST(MailProcessorTest, MissingInputFailsWithoutCreatingAnything) {
  test::ScopedTempDir dir;
  RecordingSink sink;
  MailProcessor engine;
  engine.sink = &sink;
  std::string missing = dir.File("missing.eml");
  EXPECT_EQ(-1, engine.Process(missing.c_str(), dir.File("out.eml").c_str(), false));
  EXPECT_FALSE(platform::FileExists(missing.c_str()));
  EXPECT_FALSE(platform::FileExists(dir.File("out.eml").c_str()));
  EXPECT_TRUE(sink.calls.empty());
}

// On Linux /dev/full can be opened but fails writes for lack of space, so the pass gets beyond
// opening its files. A message this short may sit in a buffer until the file is flushed or closed,
// so an error reported only then has to reach the result too.
TEST(MailProcessorTest, OutputThatCannotBeWrittenFailsThePass) {
  if (!platform::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  test::ScopedTempDir dir;
  WriteFileBytes(dir.File("in.eml"), "Subject: x\r\n\r\nbody\r\n");
  RecordingSink sink;
  sink.certificationText = "Checked";
  MailProcessor engine;
  engine.sink = &sink;
  EXPECT_EQ(-1, engine.Process(dir.File("in.eml").c_str(), "/dev/full", false));
}

TEST(MailProcessorTest, TemporaryFileThatCannotBeMadeFailsThePass) {
  // Body parts read in place need no file; an item, and a scratch copy
  // beyond its memory, do.
  const std::string withItem =
      "Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=a.bin\r\n\r\nbytes\r\n--b--\r\n";
  // The engine has no sink in these runs, so the pass that succeeds ends as RewriteUncertified,
  // not as 0. The two NestedMessage(2) rows differ only in copyBodyParts, which shows that the
  // copy is what needs the file.
  struct Case {
    const char* name;
    std::string message;
    bool copyBodyParts;
    int result;
  } cases[] = {
      {"nested text in place", NestedMessage(2), false, RewriteUncertified},
      {"an item", withItem, false, -1},
      {"nested text copied, no memory", NestedMessage(2), true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTempDir dir;
    WriteFileBytes(dir.File("in.eml"), c.message);
    const char* previous = std::getenv("TMPDIR");
    // The value is copied before setenv runs, because the pointer from getenv may refer to storage
    // that setenv changes.
    std::string saved = previous != nullptr ? previous : "";
    ::setenv("TMPDIR", dir.File("no/such/dir").c_str(), 1);
    MailProcessor engine;
    engine.copyBodyParts = c.copyBodyParts;
    // With a budget of 0 a scratch copy cannot stay in memory and has to go to the temporary
    // directory, which does not exist here. The in-place case has the same budget and still
    // succeeds.
    engine.scratchBudget = 0;
    int result = engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
    ::setenv("TMPDIR", saved.c_str(), 1);
    EXPECT_EQ(c.result, result);
  }
}

// NestedMessage(64) has multiparts b0 to b63 at depths 0 to 63 and its leaf at depth 64, the last
// one accepted. One more level puts the leaf at 65 and the whole pass fails; the part is not
// skipped or passed through unread.
TEST(MailProcessorTest, NestingIsBounded) {
  test::ScopedTempDir dir;
  // The top level is depth 0, so 64 nested body parts still reach the leaf.
  PassRun ok = RunPass(dir, NestedMessage(64));
  EXPECT_EQ(0, ok.result);
  EXPECT_NE(std::string::npos, ok.output.find("leaf text"));
  // Deeper fails the pass, before the stack could run out.
  PassRun deep = RunPass(dir, NestedMessage(65));
  EXPECT_EQ(RewriteFailed, deep.result);
  PassRun veryDeep = RunPass(dir, NestedMessage(3000));
  EXPECT_EQ(RewriteFailed, veryDeep.result);
  // This comes after the two failed passes as well as the good one, so it also covers the removal
  // of temporary files when a pass gives up midway.
  EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
}

// The sink drops nothing here, yet the result is 1, because the engine itself could not carry the
// content over in its old form. In the last case the extended boundary parameter has an empty
// value, so the "--zz" lines match no declared boundary.
TEST(MailProcessorTest, LostContentCountsAsModified) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"multipart without any delimiter line",
       "Content-Type: multipart/alternative; boundary=zz\r\n\r\nall the text\r\n"},
      {"body part whose encoding is unknown",
       "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\nContent-Type: image/png\r\n"
       "Content-Transfer-Encoding: x-strange\r\n\r\nAAAA\r\n--zz--\r\n"},
      {"mixed without boundary parameter",
       "Content-Type: multipart/mixed; boundary*=; x=1\r\n\r\n--zz\r\n\r\ntext\r\n--zz--\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, c.message);
    EXPECT_EQ(1, run.result);
    // The same message without a sink gives 2 instead of 1: the missing certification takes
    // precedence over the modification in the result code.
    PassRun noSink = RunPass(dir, c.message, {}, false);
    EXPECT_EQ(2, noSink.result);  // certifying needs a host
  }
}

// There is no delimiter line here either, but the body is only blanks and line ends. No content is
// lost, so the result stays 0, unlike that of the multipart holding "all the text" in the test
// before.
TEST(MailProcessorTest, BlankMultipartBodyIsNotModified) {
  test::ScopedTempDir dir;
  PassRun run = RunPass(dir, "Content-Type: multipart/mixed; boundary=zz\r\n\r\n\r\n  \r\n");
  EXPECT_EQ(0, run.result);
}

TEST(MailProcessorTest, MixedWithoutBoundaryIsWrappedWellFormed) {
  test::ScopedTempDir dir;
  PassRun run = RunPass(dir, "Subject: s\r\nContent-Type: multipart/mixed; boundary*=zz\r\n\r\ntext\r\n");
  // The engine makes a new random boundary for each wrapped message. Replacing it with a fixed
  // text lets the whole output be compared as one string, so a stray or missing line end fails
  // too.
  std::string out = test::NormalizeBoundaries(run.output);
  const std::string b = "=======ZELMAIL-BOUNDARY=======";
  EXPECT_EQ("Subject: s\r\nMime-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + b +
                "\"\r\n\r\n--" + b + "\r\nContent-Type: text/plain; name=attach.bin\r\n\r\ntext\r\n--" + b +
                "\r\nContent-Type: text/plain; x-zel=cert\r\nContent-Transfer-Encoding: 8bit\r\n"
                "Content-Disposition: inline\r\nContent-Description: \"ZEL certification\"\r\n\r\n"
                "Checked\r\n--" + b + "--\r\n",
            out);
}

// Dropping has to take the part's delimiter, headers and body together, and leave the neighbouring
// part and the closing delimiter in place.
TEST(MailProcessorTest, DroppedPartLeavesNoTrace) {
  test::ScopedTempDir dir;
  // A run of one letter means that a search for four of them finds even a small remainder of the
  // dropped body.
  std::string big(100000, 'A');
  RecordingSink sink;
  sink.dropNames = {"big.bin"};
  PassRun run = RunPass(dir,
                    "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n"
                    "Content-Type: application/octet-stream; name=big.bin\r\n\r\n" + big +
                        "\r\n--zz\r\nContent-Type: text/plain\r\n\r\nshort\r\n--zz--\r\n",
                    sink);
  EXPECT_EQ(1, run.result);
  EXPECT_EQ(std::string::npos, run.output.find("big.bin"));
  EXPECT_EQ(std::string::npos, run.output.find("AAAA"));
  const std::string tail = "--zz--\r\n";
  // The check guards the substr below: with a shorter output the unsigned subtraction would wrap
  // round and substr would throw.
  ASSERT_GE(run.output.size(), tail.size());
  EXPECT_EQ(tail, run.output.substr(run.output.size() - tail.size()));
  // Two delimiters in a row would mean that the dropped part's delimiter was still written, which
  // readers would show as an empty part.
  EXPECT_EQ(std::string::npos, run.output.find("--zz\r\n--zz\r\n"));
}

TEST(MailProcessorTest, HeaderQueries) {
  test::ScopedTempDir dir;
  MailProcessor engine;
  // Before the first pass there are no headers to return, so both forms of the query give an empty
  // optional.
  EXPECT_FALSE(engine.GetHeader("Subject:"));
  EXPECT_FALSE(engine.GetHeader(nullptr));
  WriteFileBytes(dir.File("in.eml"),
                 "Subject: first\r\n\tsecond\r\nContent-Type: text/plain\r\nX-A: 1\r\n\r\nbody\r\n");
  // A null output path still runs the pass over the input and keeps its headers. The result is 2
  // because no sink is set.
  EXPECT_EQ(2, engine.Process(dir.File("in.eml").c_str(), nullptr, false));
  // The name is matched without regard to case. Unfolding removes only the line end, so the tab
  // that began the continuation line stays in the value.
  EXPECT_EQ("Subject: first\tsecond", engine.GetHeader("subject:").value_or(""));
  // Content-Type is not among the headers the queries return. The null query below leaves it out
  // too, while it keeps the other lines in order and still folded.
  EXPECT_FALSE(engine.GetHeader("Content-Type:"));
  EXPECT_EQ("Subject: first\r\n\tsecond\r\nX-A: 1\r\n", engine.GetHeader(nullptr).value_or(""));
  // A pass that cannot open its files keeps the last message's headers.
  EXPECT_EQ(-1, engine.Process(dir.File("missing.eml").c_str(), nullptr, false));
  EXPECT_EQ("X-A: 1", engine.GetHeader("X-A:").value_or(""));
}

TEST(MailProcessorTest, NoSinkRunsAndLeavesNoTemporaryFiles) {
  test::ScopedTempDir dir;
  std::string message = ReadFileBytes(test::SourcePath("tests/data/messages/mixed.eml"));
  PassRun run = RunPass(dir, message, {}, false);
  EXPECT_EQ(2, run.result);
  // The checked mark speaks for the host, so a pass without a host must not write that header.
  EXPECT_EQ(std::string::npos, run.output.find("x-zel-checked"));
  EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
}

// A PKCS type counts by itself, in upper or lower case. For application/octet-stream the name
// decides, by what follows its last dot: "a.b.P7S" counts, but "x.p7mx" and a bare "p7m" without a
// dot do not. An image type does not count, whatever its name.
TEST(MailProcessorTest, SecureMimeClassification) {
  struct Case {
    const char* line;
    bool secure;
  } cases[] = {
      {"Content-Type: application/pkcs7-mime; smime-type=enveloped-data", true},
      {"Content-Type: application/PKCS10", true},
      {"Content-Type: application/octet-stream; name=x.p7m", true},
      {"Content-Type: application/octet-stream; name=\"a.b.P7S\"", true},
      {"Content-Type: application/octet-stream; name=x.p7mx", false},
      {"Content-Type: application/octet-stream; name=p7m", false},
      {"Content-Type: image/p7m; name=x.p7m", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<ContentType> ct = ParseContentType(c.line);
    // The optional is dereferenced next, so a line that does not parse has to end the test here.
    ASSERT_TRUE(ct);
    EXPECT_EQ(c.secure, IsSecureMime(*ct));
  }
}

// The boundary has 15 leading characters, 8 hex digits of time, 24 random ones and 7 closing
// signs, 54 in all. That is within the 70 that MIME allows.
TEST(MailProcessorTest, BoundaryFormat) {
  std::optional<std::string> a = MailProcessor::MakeBoundary();
  std::optional<std::string> b = MailProcessor::MakeBoundary();
  ASSERT_TRUE(a && b);
  // The time, then 96 random bits.
  EXPECT_TRUE(std::regex_match(*a, std::regex("=======ZELMAIL-[0-9A-F]{8}[0-9A-F]{24}=======")));
  // Two calls close together may share the time digits, so the random digits are what keeps the
  // boundaries apart.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace zel
