// Whole passes over small messages built here, for what the leaf handlers do:
// which name an item is offered under, what a kept or dropped attachment
// leaves in the output, and how uuencoded blocks inside plain text are found,
// offered and copied.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::RecordingSink;
using test::WriteFileBytes;

using test::PassRun;
using test::RunPass;

// A multipart/mixed message with boundary "BB" around the given body parts
// (each a header section, an empty line and a body).
std::string Mixed(const std::vector<std::string>& parts) {
  // Delimiter lines are added straight after each part, so a part must bring its own final line
  // end; without it the next "--BB" would stand in the middle of a line and separate nothing.
  std::string m = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=BB\r\n\r\n";
  for (const std::string& part : parts) m += "--BB\r\n" + part;
  return m + "--BB--\r\n";
}

// Holds no file name and no block, so it adds nothing to the items offered and the tests can count
// only what the other parts bring.
const char kText[] = "Content-Type: text/plain\r\n\r\nHello.\r\n";

// Counts matches that do not overlap, going on behind each one. The needle must not be empty: the
// search would then find the same place again without end.
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Base64 of "Hello, attachment!" and the bytes it stands for.
const char kBase64Body[] = "SGVsbG8sIGF0dGFjaG1lbnQh\r\n";
// These 18 bytes fill six base64 groups exactly, so the encoded line has no padding and a further
// line of data can follow it.
const char kDecoded[] = "Hello, attachment!";

// The name parameter comes first, then the quoted name after "Text from file" in the description,
// then message.htm for HTML text and attach.bin for the rest. A missing closing quote lets the
// name run to the end of the line; a missing opening quote means there is no name.
TEST(LeafPartsTest, DisplayNames) {
  struct Case {
    const char* what;
    const char* headers;  // the attachment's header lines, CR LF ended
    const char* name;
    bool html;
  };
  // Encoded words are decoded to bytes without changing the character set: =E9 from iso-8859-1
  // stays the single byte E9, and the UTF-8 name keeps C3 A4. That expected name is written as two
  // literals because "bc" would otherwise be read as more digits of the hex escape.
  const Case cases[] = {
      {"name parameter", "Content-Type: application/pdf; NAME=\"a.pdf\"\r\n", "a.pdf", false},
      {"name beats description",
       "Content-Type: image/gif; name=n.gif\r\nContent-Description: Text from file 'd.gif'\r\n",
       "n.gif", false},
      {"description", "Content-Type: image/gif\r\nContent-Description: Text from file 'd.gif'\r\n",
       "d.gif", false},
      {"description in capitals",
       "Content-Type: image/gif\r\nContent-Description:   TEXT FROM FILE 'up.gif' rest\r\n", "up.gif",
       false},
      {"description without closing quote",
       "Content-Type: image/gif\r\nContent-Description: Text from file 'open end\r\n", "open end",
       false},
      {"description without quote",
       "Content-Type: image/gif\r\nContent-Description: Text from file plain\r\n", "attach.bin",
       false},
      {"html text", "Content-Type: TEXT/HTML; charset=utf-8\r\n", "message.htm", true},
      {"nothing to go by", "Content-Type: application/octet-stream\r\n", "attach.bin", false},
      {"base64 encoded word", "Content-Type: application/pdf; name=\"=?utf-8?B?w6RiYy5wZGY=?=\"\r\n",
       "\xC3\xA4" "bc.pdf", false},
      {"quoted-printable encoded word",
       "Content-Type: application/pdf; name=\"=?iso-8859-1?q?a_b=E9.txt?=\"\r\n", "a b\xE9.txt",
       false},
      {"not an encoded word", "Content-Type: application/pdf; name==?x.pdf\r\n", "=?x.pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    // The rows give only the lines the name depends on. Encoding and body are the same for all, so
    // each item must decode to kDecoded whatever it is called.
    std::string part = std::string(c.headers) + "Content-Transfer-Encoding: base64\r\n\r\n" +
                       kBase64Body;
    PassRun run = RunPass(dir, Mixed({kText, part}));
    EXPECT_EQ(0, run.result);
    // Stops the test when nothing was offered, as the lines below index the first item.
    ASSERT_EQ(1u, run.sink.items.size());
    EXPECT_EQ(c.name, run.sink.items[0].name);
    EXPECT_EQ(c.html, run.sink.items[0].html);
    EXPECT_EQ(kDecoded, run.sink.items[0].bytes);
  }
}

TEST(LeafPartsTest, KeptAndDroppedAttachments) {
  // The body has two base64 lines, which decode as one run: 18 bytes of text, then "AAEC" for the
  // bytes 0, 1 and 2.
  const std::string attachment =
      "Content-Type: application/octet-stream; name=r.bin\r\n"
      "X-Note: one\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      std::string(kBase64Body) + "AAEC\r\n";
  const std::string message = Mixed({kText, attachment, kText});
  {
    SCOPED_TRACE("kept: the body byte for byte, headers handed to the host");
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, message);
    EXPECT_EQ(0, run.result);
    ASSERT_EQ(1u, run.sink.items.size());
    // The length is given because the literal starts with a NUL and would otherwise make an empty
    // string.
    EXPECT_EQ(std::string(kDecoded) + std::string("\0\1\2", 3), run.sink.items[0].bytes);
    ASSERT_TRUE(run.sink.items[0].headers.has_value());
    // The host gets the remaining header lines only; Content-Type and Content-Transfer-Encoding
    // are not among them.
    EXPECT_EQ("X-Note: one\r\n", *run.sink.items[0].headers);
    // The header lines change their order even when the item is kept: X-Note stood after
    // Content-Type in the input and is written before it. The body and the delimiter behind it
    // follow without any byte added.
    EXPECT_NE(std::string::npos,
              run.output.find("X-Note: one\r\nContent-Type: application/octet-stream; name=r.bin\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n" +
                              std::string(kBase64Body) + "AAEC\r\n--BB\r\n"));
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
  {
    SCOPED_TRACE("dropped: no trace, not even the delimiter line");
    test::ScopedTempDir dir;
    // This sink only carries the settings into the pass; what was offered is read from run.sink.
    RecordingSink sink;
    sink.dropNames = {"r.bin"};
    PassRun run = RunPass(dir, message, sink);
    // One dropped item makes the result 1. The input has three "--BB" delimiter lines: the dropped
    // part's goes and the certification part brings one, so three are expected below, and one left
    // behind would make four. The closing "--BB--" does not match the text counted.
    EXPECT_EQ(1, run.result);
    EXPECT_EQ(std::string::npos, run.output.find("r.bin"));
    EXPECT_EQ(std::string::npos, run.output.find("SGVsbG8"));
    // Two text parts and the certification part remain.
    EXPECT_EQ(3u, Count(run.output, "--BB\r\n"));
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
}

TEST(LeafPartsTest, EncodingsExtractionAndNoSink) {
  // In the data line "#" stands for a length of 3 (35 - 32), and "0D-$" gives the values 16, 36,
  // 13 and 4, whose 24 bits are the bytes "BCD". The line with the backquote has length zero and
  // ends the data.
  const std::string uuPart =
      "Content-Type: application/octet-stream; name=u.bin\r\n"
      "Content-Transfer-Encoding: X-UUENCODE\r\n\r\n"
      "begin 644 u.bin\r\n#0D-$\r\n`\r\nend\r\n";
  const std::string unknownPart =
      "Content-Type: application/octet-stream; name=x.bin\r\n"
      "Content-Transfer-Encoding: x-gzip64\r\n\r\nH4sI\r\n";
  {
    SCOPED_TRACE("uuencode: offered decoded, written back as x-uue");
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, Mixed({kText, uuPart}));
    // The encoding's name is rewritten in the output, yet this does not count as a change.
    EXPECT_EQ(0, run.result);
    ASSERT_EQ(1u, run.sink.items.size());
    EXPECT_EQ("BCD", run.sink.items[0].bytes);
    EXPECT_NE(std::string::npos, run.output.find("Content-Transfer-Encoding: x-uue\r\n"));
  }
  {
    SCOPED_TRACE("unrecognised encoding: left out unasked, counted as a change");
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, Mixed({kText, unknownPart}));
    // The result is 1 although the host refused nothing: it tells that something was left out, not
    // who decided it.
    EXPECT_EQ(1, run.result);
    EXPECT_TRUE(run.sink.items.empty());
    EXPECT_EQ(std::string::npos, run.output.find("x.bin"));
    EXPECT_EQ(std::string::npos, run.output.find("H4sI"));
  }
  {
    SCOPED_TRACE("extraction not allowed: written unchanged, host not asked");
    test::ScopedTempDir dir;
    RecordingSink sink;
    sink.allowExtraction = false;
    PassRun run = RunPass(dir, Mixed({kText, uuPart}), sink);
    EXPECT_EQ(0, run.result);
    EXPECT_TRUE(run.sink.items.empty());
    EXPECT_NE(std::string::npos, run.output.find("begin 644 u.bin\r\n#0D-$\r\n`\r\nend\r\n"));
  }
  {
    SCOPED_TRACE("no sink: decoded, deleted, written unchanged");
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, Mixed({kText, uuPart}), {}, false);
    // The value 2 sets a pass without a host apart from one whose host kept everything (0) and
    // from one that left something out (1).
    EXPECT_EQ(2, run.result);
    EXPECT_NE(std::string::npos, run.output.find("begin 644 u.bin\r\n#0D-$\r\n`\r\nend\r\n"));
    EXPECT_EQ(std::string::npos, run.output.find("x-zel-checked"));
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
}

TEST(LeafPartsTest, TextPartsMarkedAsFilesAndOldCertificationParts) {
  // The description makes this text part a file in its own right, and its body also holds a block,
  // so it can be offered at two levels.
  const std::string described =
      "Content-Type: text/plain\r\nContent-Description: Text from file 'notes.txt'\r\n\r\n"
      "Some notes.\r\nbegin 644 in.bin\r\n#0D-$\r\n`\r\nend\r\n";
  // The value is in capitals to show that the mark is recognised whatever its case.
  const std::string cert =
      "Content-Type: text/plain; x-zel=CERT; x-zel-checked=old\r\n\r\nOld certificate.\r\n";
  const std::string notCert = "Content-Type: text/plain; x-zel=other\r\n\r\nKeep me.\r\n";
  {
    SCOPED_TRACE("offered whole, then searched for blocks");
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, Mixed({described}));
    // The whole part comes first and the block inside it second; the checks below depend on that
    // order.
    ASSERT_EQ(2u, run.sink.items.size());
    EXPECT_EQ("notes.txt", run.sink.items[0].name);
    EXPECT_EQ("in.bin", run.sink.items[1].name);
    EXPECT_EQ("BCD", run.sink.items[1].bytes);
    EXPECT_NE(std::string::npos, run.output.find("Some notes.\r\nbegin 644 in.bin\r\n"));
  }
  {
    SCOPED_TRACE("dropped whole");
    test::ScopedTempDir dir;
    RecordingSink sink;
    sink.dropNames = {"notes.txt"};
    PassRun run = RunPass(dir, Mixed({kText, described}), sink);
    EXPECT_EQ(1, run.result);
    // Once the whole part is dropped its text is not searched any more, so in.bin is never
    // offered.
    EXPECT_EQ(1u, run.sink.items.size());
    EXPECT_EQ(std::string::npos, run.output.find("Some notes."));
  }
  {
    SCOPED_TRACE("certification parts of an earlier pass go, other x-zel values stay");
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, Mixed({kText, cert, notCert}));
    // Removing an old certification part is not counted as a change.
    EXPECT_EQ(0, run.result);
    // The old part is looked for by its text, because it spells the mark in capitals and the count
    // below matches lower case only.
    EXPECT_EQ(std::string::npos, run.output.find("Old certificate."));
    EXPECT_NE(std::string::npos, run.output.find("Keep me."));
    EXPECT_EQ(1u, Count(run.output, "x-zel=cert"));  // the new one
  }
}

// Data lines of a uuencoded "BCD".
const char kBlock[] = "begin 644 b.bin\n#0D-$\n`\nend\n";

// Each row runs one text body through a pass and checks the names offered, the result and the text
// written. Every block in the table holds the data line for "BCD", so one check of the bytes
// serves all rows.
TEST(LeafPartsTest, InlineBlocks) {
  struct Case {
    const char* what;
    std::string text;         // body of the plain-text part
    bool inMultipart;
    const char* drop;         // name to drop, or null
    std::vector<std::string> offered;  // names, in order
    int result;
    // Searched for as one unbroken run: "before + after" therefore also shows that nothing of a
    // dropped block, not even an empty line, remains between the two texts.
    std::string kept;         // must appear in the output
    std::string gone;         // must not appear in the output (empty: no check)
  };
  const std::string before = "Text before.\n";
  const std::string after = "Text after.\n";
  // After a kept block the search goes on inside it, which is how b.bin is found within outer.bin;
  // dropping b.bin then removes the inner lines only. The outer item must still decode to a single
  // "BCD", so its data does not run on through the inner block. A block without an end line
  // reaches to the end of the text.
  const Case cases[] = {
      {"top level, kept", before + kBlock + after, false, nullptr, {"b.bin"}, 0,
       before + kBlock + after, ""},
      {"top level, dropped", before + kBlock + after, false, "b.bin", {"b.bin"}, 1,
       before + after, "#0D-$"},
      {"in a multipart, kept", before + kBlock + after, true, nullptr, {"b.bin"}, 0,
       before + kBlock + after, ""},
      {"in a multipart, dropped: the text stays", before + kBlock + after, true, "b.bin",
       {"b.bin"}, 1, before + after, "#0D-$"},
      {"no end line at the end of the text", before + "begin 644 e.bin\n#0D-$\n", false, "e.bin",
       {"e.bin"}, 1, before, "#0D-$"},
      {"empty lines inside a dropped block go with it",
       before + "begin 644 b.bin\n\n#0D-$\n\n`\nend\n" + after, false, "b.bin", {"b.bin"}, 1,
       before + after, "#0D-$"},
      {"a capital Begin line before a block, dropped: its text stays",
       "Begin forwarded message:\n" + before + kBlock + after, false, "b.bin", {"b.bin"}, 1,
       "Begin forwarded message:\n" + before + after, "#0D-$"},
      {"a capital Begin line before a block, kept: offered once",
       "Begin forwarded message:\n" + before + kBlock + after, false, nullptr, {"b.bin"}, 0,
       "Begin forwarded message:\n" + before + kBlock, ""},
      {"a block inside a kept block is offered on its own",
       "begin 644 outer.bin\n#0D-$\n" + std::string(kBlock) + after, false, "b.bin",
       {"outer.bin", "b.bin"}, 1, "begin 644 outer.bin\n#0D-$\n" + after, "begin 644 b.bin"},
      {"bare CRs between data lines", before + "begin 644 cr.bin\r#0D-$\r`\rend\n" + after, false,
       "cr.bin", {"cr.bin"}, 1, before + after, "#0D-$"},
      {"beginning is a word, a six-byte begin line opens nothing",
       "beginning of text\nbegin1\nbegin\n", false, nullptr, {}, 0,
       "beginning of text\nbegin1\nbegin\n", ""},
      {"a last line without a line end gets one", "no end", false, nullptr, {}, 0, "no end\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    // At the top level the text runs to the end of the file, which lets a row end without a line
    // end. Between two other parts the same text is bounded by delimiter lines.
    std::string message =
        c.inMultipart ? Mixed({kText, "Content-Type: text/plain\r\n\r\n" + c.text, kText})
                      : "From: a@example.com\r\nContent-Type: text/plain\r\n\r\n" + c.text;
    RecordingSink sink;
    if (c.drop != nullptr) sink.dropNames = {c.drop};
    PassRun run = RunPass(dir, message, sink);
    EXPECT_EQ(c.result, run.result);
    std::vector<std::string> names;
    for (const test::ExtractedItem& item : run.sink.items) {
      names.push_back(item.name);
      // A block in the text has no header section of its own, so the host gets no headers at all,
      // not an empty string.
      EXPECT_FALSE(item.headers.has_value());
      EXPECT_EQ("BCD", item.bytes);
    }
    EXPECT_EQ(c.offered, names);
    EXPECT_NE(std::string::npos, run.output.find(c.kept)) << run.output;
    // An empty string is found in any output at position 0, so a row without a forbidden text has
    // to skip this check.
    if (!c.gone.empty()) {
      EXPECT_EQ(std::string::npos, run.output.find(c.gone)) << run.output;
    }
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
}

// Line after line of begin lines without data or an end line: text, not
// items; the work stays linear.
TEST(LeafPartsTest, BeginLinesWithoutDataAreText) {
  test::ScopedTempDir dir;
  // A search from each begin line to the end of the text would look at about two million lines
  // (2000 * 1999 / 2) instead of 2000.
  const int lines = 2000;
  std::string text;
  for (int i = 0; i < lines; ++i) text += "begin 644 x\n";
  PassRun run = RunPass(dir, "Content-Type: text/plain\r\n\r\n" + text);
  EXPECT_EQ(0, run.result);
  // Every begin line is followed by another one or by the end of the text, so none of them has
  // data or an end line.
  EXPECT_EQ(0u, run.sink.items.size());
  EXPECT_NE(std::string::npos, run.output.find(text));

  // A block with a data line, or with an end line, is offered as before; a
  // begin line without a name is offered as attach.bin with its data.
  const struct {
    std::string text;
    std::vector<std::string> names;
  } kBlocks[] = {
      {"begin 644 a.bin\n#86)C\n", {"a.bin"}},
      {"begin 644 e.bin\nend\n", {"e.bin"}},
      {"begin 644 x\nbegin 644 y\n#86)C\nend\n", {"y"}},
      {"begin 644\n#86)C\nend\n", {"attach.bin"}},
  };
  // "#86)C" decodes to "abc": length 3, then the values 24, 22, 9 and 35. In the third row x is
  // followed at once by another begin line and stays text, so only y is offered.
  for (const auto& b : kBlocks) {
    SCOPED_TRACE(b.text);
    PassRun one = RunPass(dir, "Content-Type: text/plain\r\n\r\ntext\n" + b.text);
    std::vector<std::string> names;
    for (const test::ExtractedItem& item : one.sink.items) names.push_back(item.name);
    EXPECT_EQ(b.names, names);
    // The row with only an end line has no bytes to compare. The test for an empty list is needed
    // because a failed name check does not stop the test, and back() must not be called on an
    // empty vector.
    if (!one.sink.items.empty() && b.text.find("#86)C") != std::string::npos) {
      EXPECT_EQ("abc", one.sink.items.back().bytes);
    }
  }
}

// Header sections inside plain text, which readers take for parts of their
// own and save as files when they name a file or are not text, and their
// body is encoded (quoted-printable only with a name): the file is offered
// decoded as far as readers decode it, to the next part's field line or the
// end of the text, "--" lines included. Text is written unchanged unless the
// host drops a part; then its header lines and its data go, and nothing
// else. Everything else is text, even to a host that drops every item.
TEST(LeafPartsTest, EmbeddedParts) {
  // The length is explicit because the bytes include NULs. These 12 bytes are the 16 base64
  // characters in exeBlock.
  const std::string exe("MZ\x90\0\x03\0\0\0\x04\0\0\0", 12);
  const std::string exeHeaders =
      "Content-Type: application/octet-stream; name=\"evil.exe\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string exeBlock = exeHeaders + "TVqQAAMAAAAEAAAA\r\n";
  const std::string delimited = "hello\r\n\r\n--xyz\r\n" + exeBlock + "\r\n--xyz--\r\n";
  // What readers decode from the text after the data: "xyz" and "bye".
  const std::string afterXyz = exe + "\xC7,";
  // Three base64 characters carry 18 bits, which make two bytes and leave two bits over: "bye"
  // gives "o'", and "xyz" gives C7 and a comma. The dashes and line ends around them are skipped
  // in decoding.
  const std::string afterBye = exe + "o'";
  std::string headerDump;
  // None of these 2000 fields describes content, so the run opens no part however long it is.
  for (int i = 0; i < 2000; ++i) headerDump += "X-Field-" + std::to_string(i) + ": value\r\n";
  struct Case {
    const char* what;
    std::string text;  // body of the plain-text part
    bool inMultipart;
    const char* drop;  // name to drop, or null
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    std::string kept;  // in the output
    std::string gone;  // not in the output (empty: no check)
  };
  // What is offered can reach further than what is cut. In the row with "bye" the item holds two
  // bytes decoded from that word, but dropping it removes only the header lines and the real data,
  // and "--" and "bye" stay in the text. In the row with two parts the first body stops before the
  // second part's field line, so "b25l" gives just "one" and dropping a.bin leaves b.bin whole.
  const Case cases[] = {
      // Parts readers save as files.
      {"with delimiters, kept", delimited, false, nullptr, {"evil.exe"}, {afterXyz}, delimited, ""},
      {"with delimiters, dropped: the delimiters stay", delimited, false, "evil.exe", {"evil.exe"}, {afterXyz},
       "hello\r\n\r\n--xyz\r\n\r\n--xyz--\r\n", "TVqQ"},
      {"without delimiters, dropped", "hello\r\n\r\n" + exeBlock, false, "evil.exe", {"evil.exe"}, {exe},
       "hello\r\n\r\n", "evil.exe"},
      {"right after a line of text, dropped: the text after the data stays",
       "hello\r\n" + exeBlock + "--\r\nbye\r\n", false, "evil.exe", {"evil.exe"}, {afterBye},
       "hello\r\n--\r\nbye\r\n", "Content-Type: application"},
      {"a bare \"--\" line inside the data: the item goes on after it",
       "hello\r\n" + exeHeaders + "TVqQAAMA\r\n--\r\nAAAEAAAA\r\n", false, nullptr, {"evil.exe"}, {exe}, "", ""},
      {"two parts: a body ends at the next part's field line",
       "Content-Type: application/x-a; name=a.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nb25l\r\n"
       "content-disposition: attachment; filename=b.bin\r\ncontent-transfer-encoding: base64\r\n\r\ndHdv\r\n",
       false, "a.bin", {"a.bin", "b.bin"}, {"one", "two"},
       "content-disposition: attachment; filename=b.bin\r\ncontent-transfer-encoding: base64\r\n\r\ndHdv\r\n", "b25l"},
      {"in a multipart, dropped: the text part stays", delimited, true, "evil.exe", {"evil.exe"}, {afterXyz},
       "hello\r\n\r\n--xyz\r\n\r\n--xyz--\r\n", "TVqQ"},
      {"quoted-printable with a name",
       "a\r\n\r\nContent-Type: text/plain; name=n.txt\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nx=3Dy=\r\nz\r\n",
       false, nullptr, {"n.txt"}, {"x=yz\r\n"}, "x=3Dy=\r\nz\r\n", ""},
      {"a type other than text, unnamed",
       "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n", false, nullptr,
       {"attach.bin"}, {"%PDF"}, "JVBERg==", ""},
      {"uuencode, dropped with its block",
       "hi\r\nContent-Disposition: attachment; filename=u.bin\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
       "begin 644 u.bin\r\n#86)C\r\n`\r\nend\r\nbye\r\n",
       false, "u.bin", {"u.bin"}, {"abc"}, "hi\r\nbye\r\n", "begin"},
      {"a block at the very end without a line end, dropped",
       "hello\r\nContent-Type: application/x-e; name=e.bin\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj", false,
       "e.bin", {"e.bin"}, {"abc"}, "hello\r\n", "YWJj"},
      // Text.
      {"Content-Type: inside a sentence",
       "I wrote Content-Type: application/octet-stream; name=\"evil.exe\" here\r\n\r\nTVqQAAMAAAAEAAAA\r\n",
       false, nullptr, {}, {}, "I wrote Content-Type:", ""},
      {"forwarded header lines naming plain text",
       "From: x@y\r\nSubject: s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n", false, nullptr,
       {}, {}, "charset=utf-8\r\n\r\nbody\r\n", ""},
      {"a patch's header lines",
       "From: a@b\r\nSubject: [PATCH] fix\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
       "Content-Transfer-Encoding: 8bit\r\n\r\n---\r\n a.c | 2 +-\r\n", false, nullptr, {}, {}, "[PATCH]", ""},
      {"a quoted log line naming a file, its body not encoded",
       "The log said:\r\nContent-Disposition: attachment; filename=invoice.exe\r\n\r\nand then the mail bounced.\r\n",
       false, nullptr, {}, {}, "and then the mail bounced.", ""},
      {"quoted-printable text without a name",
       "a\r\n\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nx=3Dy=\r\nz\r\n",
       false, nullptr, {}, {}, "", ""},
      {"base64 HTML without a name", "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPGI+\r\n",
       false, nullptr, {}, {}, "", ""},
      {"quoted-printable that is not text, unnamed",
       "Content-Type: application/x-a\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3Db\r\n", false,
       nullptr, {}, {}, "", ""},
      {"a type readers cannot read, not encoded", "Content-Type: is what we set\r\n\r\nbody\r\n", false, nullptr,
       {}, {}, "body", ""},
      {"a header line at the very end without a line end",
       "hello\r\nContent-Disposition: attachment; filename=z.bin", false, nullptr, {}, {}, "filename=z.bin", ""},
      {"a long run of header lines without one", headerDump + "\r\ntext\r\n", false, nullptr, {}, {},
       headerDump + "\r\ntext\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    const std::string message =
        c.inMultipart ? Mixed({kText, "Content-Type: text/plain\r\n\r\n" + c.text, kText})
                      : "From: a@example.com\r\nContent-Type: text/plain\r\n\r\n" + c.text;
    RecordingSink sink;
    if (c.drop != nullptr) sink.dropNames = {c.drop};
    // Text stays text to a host that drops everything.
    if (c.names.empty()) sink.dropIf = [](const test::ExtractedItem&) { return true; };
    PassRun run = RunPass(dir, message, sink);
    // Rows without items use a host that drops everything, so text wrongly taken for a part would
    // show up here as 1 instead of 0.
    EXPECT_EQ(c.drop != nullptr ? 1 : 0, run.result);
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    for (const test::ExtractedItem& item : run.sink.items) {
      names.push_back(item.name);
      bytes.push_back(item.bytes);
    }
    // Comparing whole lists checks number, order and content at once, and a missing item cannot
    // lead to an index out of range.
    EXPECT_EQ(c.names, names);
    EXPECT_EQ(c.bytes, bytes);
    // An empty kept text matches at once and checks nothing; the rows that have one drop nothing,
    // so the comparison with the full text below covers them.
    EXPECT_NE(std::string::npos, run.output.find(c.kept)) << run.output;
    if (!c.gone.empty()) {
      EXPECT_EQ(std::string::npos, run.output.find(c.gone)) << run.output;
    }
    if (c.drop == nullptr) {
      EXPECT_NE(std::string::npos, run.output.find(c.text)) << run.output;
    }
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
}

// Both ways to an item need a temporary file: an attachment that is the whole message, and a block
// inside plain text. If the file cannot be made, the pass must fail and not go on with the item
// unseen.
TEST(LeafPartsTest, NoTemporaryFileFailsThePass) {
  const std::string attachment =
      "From: a@example.com\r\nContent-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + std::string(kBase64Body);
  const std::string text = "From: a@example.com\r\nContent-Type: text/plain\r\n\r\n" +
                           std::string(kBlock);
  for (const std::string& message : {attachment, text}) {
    test::ScopedTempDir dir;
    // The input is written before TMPDIR changes, so only the pass itself meets the missing
    // folder.
    WriteFileBytes(dir.File("in.eml"), message);
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    std::string previous = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", dir.File("missing/folder").c_str(), 1);
    RecordingSink sink;
    sink.certificationText = "Checked";
    // The engine is called directly, not through RunPass, so that TMPDIR is changed for the one
    // call to Process and set again before the checks.
    MailProcessor engine;
    engine.sink = &sink;
    int result = engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
    ::setenv("TMPDIR", previous.c_str(), 1);
    EXPECT_EQ(-1, result);
    // The failure comes before the host is asked, so it never sees an item that could not be
    // stored.
    EXPECT_TRUE(sink.items.empty());
  }
}

}  // namespace
}  // namespace zel
