// Shapes a sender controls that once let an item pass unseen or damaged the
// mail: a byte order mark before the header section, status reports that
// name files, bodies without a final line end, over-long names, long
// boundaries and parts hidden in plain text. Each case runs a pass and a
// second pass over its output, which must offer the same items.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::PassRun;
using test::RunPass;
using test::kExe;
using test::kExeBase64;

// Builds mail messages in memory, runs the engine over them and checks the result code, the items
// offered to the sink and the bytes written. Most cases are rows of ShapeCase that RunCases puts
// through RunPass twice, feeding the first output back in as the second input. Tests that need a
// limit, a cut reporter, scratch copies or a count of created files set up MailProcessor
// themselves: they write in.eml, attach the sink, call Process and read out.eml. The small
// builders share the boundary "b" and a line-end convention, so header strings passed to them must
// end in CRLF.
struct ShapeCase {
  const char* what;
  std::string message;
  std::vector<std::string> names;      // the items offered, in order
  std::vector<std::string> present;    // in the output
  std::vector<std::string> absent;     // nowhere in the output
  std::vector<std::string> itemBytes;  // the bytes of the first items, in order
  // Cases are filled in by position, so a new field belongs at the end or every table shifts. A
  // case that stops early gets RewriteClean here and empty lists, which check nothing, except that
  // an empty names list demands that no item is offered.
  int result = RewriteClean;
  std::string outputStart;  // what the output begins with, when given
};

// Keeps the order in which the sink received the items, so comparing the result also checks order
// and count.
std::vector<std::string> Names(const PassRun& run) {
  std::vector<std::string> names;
  for (const test::ExtractedItem& item : run.sink.items) names.push_back(item.name);
  return names;
}

// The sink carries the host's answers, such as dropNames, and the same settings serve both passes
// of each case.
void RunCases(const std::vector<ShapeCase>& cases, test::RecordingSink sink = {}) {
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, c.message, sink);
    EXPECT_EQ(c.result, run.result);
    EXPECT_EQ(c.names, Names(run));
    // The bound on both sizes lets a case give bytes for its first items alone, and keeps a
    // missing item, already reported by the name comparison, from being read past the end.
    for (size_t i = 0; i < c.itemBytes.size() && i < run.sink.items.size(); ++i) {
      EXPECT_EQ(c.itemBytes[i], run.sink.items[i].bytes) << "item " << i;
    }
    for (const std::string& text : c.present) EXPECT_NE(std::string::npos, run.output.find(text)) << text;
    for (const std::string& text : c.absent) EXPECT_EQ(std::string::npos, run.output.find(text)) << text;
    if (!c.outputStart.empty()) {
      EXPECT_EQ(c.outputStart, run.output.substr(0, c.outputStart.size()));
    }
    // A finished pass must leave no file whose name starts with "zel" in its directory.
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());

    // What was kept is offered the same way again.
    test::ScopedTempDir again;
    // The output becomes the input, so an item lost, renamed or altered by the rewriting shows up
    // here even if the first pass looked right.
    PassRun second = RunPass(again, run.output, sink);
    std::vector<std::string> kept;
    std::vector<std::string> keptBytes;
    for (const test::ExtractedItem& item : run.sink.items) {
      bool dropped = false;
      // Dropped items are left out of what the second pass should offer. This looks at dropNames
      // alone; a case that drops through dropIf would need the same test added here.
      for (const std::string& name : sink.dropNames) dropped = dropped || name == item.name;
      if (!dropped) kept.push_back(item.name);
      if (!dropped) keptBytes.push_back(item.bytes);
    }
    EXPECT_EQ(kept, Names(second)) << "second pass";
    std::vector<std::string> secondBytes;
    for (const test::ExtractedItem& item : second.sink.items) secondBytes.push_back(item.bytes);
    EXPECT_EQ(keptBytes, secondBytes) << "second pass";
  }
}

// An attachment part holding the executable, under boundary "b".
std::string ExePart(const std::string& name = "x.exe") {
  // Writes one part with its opening delimiter and no closing one, so calls can be chained and the
  // caller adds "--b--" at the end. The name lands between quotes and must hold no quote or line
  // break.
  return "--b\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kExeBase64 + "\r\n";
}

TEST(SenderShapesTest, ByteOrderMarkBeforeTheHeaderSection) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string multipart = "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" +
                                ExePart() + "--b--\r\n";
  // In the last case no header follows the mark, so the mark counts as body: the output must have
  // a blank line in front of it, which ends the header section before the body text starts.
  RunCases({
      {"a multipart after the mark is walked; the mark stays first", bom + multipart, {"x.exe"},
       {"Content-Type: multipart/mixed;"}, {}, {kExe}, RewriteClean, bom + "Subject: s\r\n"},
      {"a named text part after the mark is offered",
       bom + "From: a@b\r\nContent-Type: text/plain; name=a.txt\r\n\r\nhello\r\n", {"a.txt"}, {}, {},
       {"hello\r\n"}, RewriteClean, bom + "From: a@b\r\n"},
      {"a mark before body text alone stays in the body", bom + "hello\r\n", {},
       {"\r\n" + bom + "hello\r\n"}, {}},
  });

  // The header section the host is told of is the one after the mark.
  test::ScopedTempDir dir;
  // RunCases has no check for headerBlocks, so this case runs separately. The expected block has
  // neither the mark nor the blank line that ends the section.
  PassRun run = RunPass(dir, bom + multipart);
  ASSERT_EQ(1u, run.sink.headerBlocks.size());
  EXPECT_EQ("Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n", run.sink.headerBlocks[0]);
}

// A status report part under boundary "b" with these header lines and body.
std::string ReportMessage(const std::string& headers, const std::string& body) {
  // The headers must end in CRLF, because the CRLF added after them forms the blank line before
  // the body. The one added after the body comes before the closing delimiter and counts as part
  // of the item: "A=3DB" is offered as "A=B" plus CRLF.
  return "Subject: s\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nNot delivered.\r\n--b\r\n" +
         headers + "\r\n" + body + "\r\n--b--\r\n";
}

TEST(SenderShapesTest, StatusReportsThatReadersSaveAreOffered) {
  const std::string status = "Reporting-MTA: dns; mx.example\r\n\r\nFinal-Recipient: rfc822; a@b\r\n";
  // A name, an attachment disposition or an encoding that needs decoding each makes a report an
  // item, and one without a name is offered as attach.bin. With 7bit or 8bit and none of these it
  // stays text and no item is expected.
  RunCases({
      {"base64 and named: decoded and offered under its name",
       ReportMessage("Content-Type: message/delivery-status; name=a.exe\r\nContent-Transfer-Encoding: base64\r\n",
                     kExeBase64),
       {"a.exe"}, {kExeBase64}, {}, {kExe}},
      {"a filename and an attachment disposition",
       ReportMessage("Content-Type: message/disposition-notification\r\n"
                     "Content-Disposition: attachment; filename=\"r.exe\"\r\n", status),
       {"r.exe"}, {"Final-Recipient"}, {}, {status + "\r\n"}},
      {"an attachment disposition alone",
       ReportMessage("Content-Type: message/feedback-report\r\nContent-Disposition: attachment\r\n", status),
       {"attach.bin"}, {"Final-Recipient"}},
      {"quoted-printable without a name",
       ReportMessage("Content-Type: message/global-delivery-status\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n", "A=3DB"),
       {"attach.bin"}, {"A=3DB"}, {}, {"A=B\r\n"}},
      {"uuencode", ReportMessage("Content-Type: message/delivery-status\r\nContent-Transfer-Encoding: x-uuencode\r\n",
                                 "begin 644 r.txt\r\n#86)C\r\n`\r\nend"),
       {"attach.bin"}, {}, {}, {"abc"}},
      {"7bit, unnamed, inline: text as before",
       ReportMessage("Content-Type: message/delivery-status\r\nContent-Transfer-Encoding: 7bit\r\n"
                     "Content-Disposition: inline\r\n", status),
       {}, {"Content-Type: message/delivery-status\r\n", status}},
      {"8bit and binary: text", ReportMessage("Content-Type: message/feedback-report\r\nContent-Transfer-Encoding: 8bit\r\n", status),
       {}, {status}},
  });

  // The host's answer holds: a dropped report leaves the output.
  test::RecordingSink dropping;
  // With a.exe dropped the result changes to RewriteModified, the text part stays, and the second
  // pass must offer nothing.
  dropping.dropNames = {"a.exe"};
  RunCases({{"a dropped report is gone",
             ReportMessage("Content-Type: message/delivery-status; name=a.exe\r\n"
                           "Content-Transfer-Encoding: base64\r\n", kExeBase64),
             {"a.exe"}, {"Not delivered."}, {kExeBase64, "message/delivery-status"}, {}, RewriteModified}},
           dropping);
}

TEST(SenderShapesTest, BodiesWithoutAFinalLineEndKeepTheirBytesOnEveryPass) {
  const std::string html = "Subject: s\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n<p>y</p>";
  // A delimiter has to start on a new line, and that line end would be read back as part of the
  // item. A body lacking its own is therefore expected in base64, where the added CRLF lies
  // outside the data and the decoded bytes stay equal on the second pass. The last case ends in
  // CRLF already and must not be encoded.
  RunCases({
      {"top-level HTML", html, {"message.htm"}, {"Content-Transfer-Encoding: base64\r\n\r\nPHA+eDwvcD4NCjxwPnk8L3A+\r\n--"},
       {"<p>y</p>"}, {"<p>x</p>\r\n<p>y</p>"}},
      {"top-level binary data, 8bit",
       "Subject: s\r\nContent-Type: application/octet-stream; name=a.bin\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xff\x01\x7f!",
       {"a.bin"}, {"Content-Transfer-Encoding: base64\r\n"}, {}, {"\xff\x01\x7f!"}},
      {"a last part that no closing delimiter ends",
       "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
       "--b\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\n%PDF-1.4 x",
       {"a.pdf"}, {"hi\r\n", "JVBERi0xLjQgeA==\r\n--b"}, {}, {"%PDF-1.4 x"}},
      {"a multipart that no delimiter opens",
       "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\nno parts here", {"attach.bin"},
       {"bm8gcGFydHMgaGVyZQ==\r\n"}, {}, {"no parts here"}, RewriteModified},
      {"a body with its line end is left as it is",
       "Subject: s\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n", {"message.htm"}, {"\r\n\r\n<p>x</p>\r\n--"},
       {"base64"}, {"<p>x</p>\r\n"}},
  });
}

class CutKinds : public CutReporter {
 public:
  // Stores the kinds in order of arrival, so a test can check both which cut was told and that it
  // was told once.
  void OnCut(const CutReport& report) override { kinds.push_back(CutKindName(report.kind)); }
  std::vector<std::string> kinds;
};

// Every spelling of a name over the limit: the host sees its start and its
// last 255 bytes, so that an extension rule still fires, and the cut is told.
TEST(SenderShapesTest, LongNamesKeepTheirStartAndExtension) {
  // 4996 letters and ".exe" make 5000 bytes, 904 over the 4096 that the checks below expect to be
  // kept.
  const std::string name = std::string(4996, 'a') + ".exe";
  const std::string body = std::string("Content-Transfer-Encoding: base64\r\n\r\n") + kExeBase64 + "\r\n";
  // The body string starts with one more header line, so the headers passed in must end in CRLF
  // and must not include the blank line.
  auto inMultipart = [&](const std::string& headers) {
    return "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + headers + body +
           "--b--\r\n";
  };
  auto inText = [](const std::string& text) {
    return "Subject: s\r\nContent-Type: text/plain\r\n\r\nHello,\r\n" + text + "Bye.\r\n";
  };
  std::string sections;
  // Splits the name into five sections, filename*0 to filename*4, of 1000 bytes each; the last
  // holds 996 letters and the extension.
  for (size_t at = 0; at < name.size(); at += 1000) {
    sections += "; filename*" + std::to_string(at / 1000) + "=\"" + name.substr(at, 1000) + "\"";
  }
  struct NameCase {
    const char* what;
    std::string message;
  };
  // The same 5000 bytes reach the engine in each row by another route. In the encoded words row
  // the space between the two words is not part of the decoded name, so the two halves of 2500
  // bytes join without a gap.
  const NameCase cases[] = {
      {"name=", inMultipart("Content-Type: application/octet-stream; name=\"" + name + "\"\r\n")},
      {"filename=", inMultipart("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=" +
                                name + "\r\n")},
      {"RFC 2231 sections",
       inMultipart("Content-Type: application/octet-stream\r\nContent-Disposition: attachment" + sections + "\r\n")},
      {"encoded words", inMultipart("Content-Type: application/octet-stream; name=\"=?us-ascii?Q?" + name.substr(0, 2500) +
                                    "?= =?us-ascii?Q?" + name.substr(2500) + "?=\"\r\n")},
      {"a begin line", inText("begin 644 " + name + "\r\n#86)C\r\n`\r\nend\r\n")},
      {"a part hidden in the text",
       inText("Content-Type: application/octet-stream; name=\"" + name + "\"\r\n" + body)},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    test::WriteFileBytes(dir.File("in.eml"), c.message);
    test::RecordingSink sink;
    sink.certificationText = "Checked";
    // Stands for a host rule on extensions. It matches only if the shortened name still ends in
    // ".exe", so the RewriteModified expected below depends on the tail being kept. The size test
    // comes first because size() - 4 would wrap round on a shorter name.
    sink.dropIf = [](const test::ExtractedItem& item) {
      return item.name.size() >= 4 && item.name.compare(item.name.size() - 4, 4, ".exe") == 0;
    };
    CutKinds cuts;
    MailProcessor engine;
    engine.sink = &sink;
    engine.cutReporter = &cuts;
    EXPECT_EQ(RewriteModified, engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false));
    ASSERT_EQ(1u, sink.items.size());
    const std::string& offered = sink.items[0].name;
    EXPECT_EQ(4096u, offered.size());
    // The kept name is the first 3841 bytes followed directly by the last 255, which together make
    // 4096.
    EXPECT_EQ(name.substr(0, 4096 - 255), offered.substr(0, 4096 - 255));
    EXPECT_EQ(name.substr(name.size() - 255), offered.substr(4096 - 255));
    EXPECT_EQ(std::vector<std::string>{"name-shortened"}, cuts.kinds);
    // The last 1000 bytes of the name stand unbroken in every spelling, being exactly the fifth
    // section in the RFC 2231 row, so one search shows for all rows that the item is gone.
    EXPECT_EQ(std::string::npos, test::ReadFileBytes(dir.File("out.eml")).find(name.substr(4000))) << "not dropped";
  }

  // At the limit nothing is left out or told; a small limit keeps only the end.
  test::ScopedTempDir dir;
  // 4092 letters and ".exe" come to exactly 4096 bytes.
  const std::string exact = std::string(4092, 'a') + ".exe";
  test::WriteFileBytes(dir.File("in.eml"), inMultipart("Content-Type: application/octet-stream; name=" + exact + "\r\n"));
  // With a limit of 10 there is no room for a 255-byte tail, so the whole allowance goes to the
  // end of the name: six letters and ".exe".
  for (const std::uint64_t limit : {std::uint64_t{4096}, std::uint64_t{10}}) {
    test::RecordingSink sink;
    CutKinds cuts;
    MailProcessor engine;
    engine.sink = &sink;
    engine.cutReporter = &cuts;
    engine.limits.nameBytes = limit;
    // The offered name is the point here, not the pass's status.
    (void)engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
    ASSERT_EQ(1u, sink.items.size());
    EXPECT_EQ(limit == 4096 ? exact : "aaaaaa.exe", sink.items[0].name);
    EXPECT_EQ(limit == 4096 ? 0u : 1u, cuts.kinds.size());
  }
}

// Boundaries longer than a line read, around the read's size and far past
// it, in a multipart nested in another: every part is found, and lines that
// begin like a delimiter and are none stay as they were. Read in place and
// from scratch copies alike.
TEST(SenderShapesTest, LongBoundariesAreRecognised) {
  for (const size_t length : {1019u, 1020u, 1021u, 1022u, 2043u, 2044u, 2045u, 2046u, 7000u, 100000u}) {
    std::string boundary;
    // Cycles through the alphabet until the exact length is reached. The boundary thus holds
    // letters only, and the '#' used below cannot occur in it.
    for (size_t i = 0; boundary.size() < length; ++i) boundary += static_cast<char>('a' + i % 26);
    // Lines that begin as the delimiter does and go on otherwise, or stop short.
    const std::string lookalikes = "--" + boundary.substr(0, length - 1) + "#\r\n--" + boundary.substr(0, length / 2) +
                                   "\r\n--" + boundary + "x\r\n--" + boundary.substr(0, std::min<size_t>(1021, length - 1)) + "\r\n";
    // Starts with its own Content-Type line, so the same text can follow the Subject line of a
    // message or the delimiter of an outer part. The second delimiter carries two trailing spaces
    // and must still be recognised; the output check below expects it without them.
    const std::string inner = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\npreamble\r\n--" +
                              boundary + "\r\nContent-Type: text/plain\r\n\r\nhello\r\n" + lookalikes + "--" +
                              boundary + "  \r\n" + "Content-Type: application/octet-stream; name=x.exe\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n" + kExeBase64 + "\r\n--" + boundary + "--\r\n";
    const std::string top = "Subject: s\r\n" + inner;
    const std::string nested = "Subject: s\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n" + inner + "--o--\r\n";
    for (const std::string* message : {&top, &nested}) {
      std::string inPlace;
      // The order matters: the run without copies stores its output in inPlace, and the copying
      // run is compared with it.
      for (const bool copy : {false, true}) {
        SCOPED_TRACE(std::to_string(length) + (message == &top ? " at the top" : " nested") + (copy ? ", copied" : ""));
        test::ScopedTempDir dir;
        test::WriteFileBytes(dir.File("in.eml"), *message);
        test::RecordingSink sink;
        sink.certificationText = "Checked";
        MailProcessor engine;
        engine.sink = &sink;
        engine.copyBodyParts = copy;
        EXPECT_EQ(RewriteClean, engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false));
        ASSERT_EQ(1u, sink.items.size());
        EXPECT_EQ("x.exe", sink.items[0].name);
        EXPECT_EQ(kExe, sink.items[0].bytes);
        const std::string output = test::ReadFileBytes(dir.File("out.eml"));
        EXPECT_NE(std::string::npos, output.find("hello\r\n" + lookalikes + "--" + boundary + "\r\n"));
        // At the top level the certification part follows the item in this multipart, so the
        // delimiter opens another part. In the nested message the inner multipart closes right
        // after the item.
        EXPECT_NE(std::string::npos, output.find(std::string(kExeBase64) + "\r\n--" + boundary + (message == &top ? "\r\nContent-Type: text/plain; x-zel=cert" : "--\r\n")));
        EXPECT_EQ(std::string::npos, output.find("preamble"));
        if (copy) {
          EXPECT_EQ(test::NormalizeBoundaries(inPlace), test::NormalizeBoundaries(output));
        }
        inPlace = output;
      }
    }
  }
}

// Begin lines that open no block make no temporary file; a block with data
// or an end line still makes its item.
TEST(SenderShapesTest, BeginLinesWithoutDataMakeNoFile) {
  // Each of the 500 begin lines is followed by another begin line, so none has data or an end.
  // After them come "empty", which has an end line and no data, and u.txt, which has both; these
  // two should become items.
  std::string text;
  for (int i = 0; i < 500; ++i) text += "begin 644 x" + std::to_string(i) + "\r\n";
  text += "begin 644 empty\r\nend\r\nbegin 644 u.txt\r\n#86)C\r\n`\r\nend\r\n";
  test::ScopedTempDir dir;
  // Non-blocking, so the read loop below stops once the queued events are used up instead of
  // waiting for more. The watch has to be in place before RunPass, because inotify reports nothing
  // that happened earlier.
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(::inotify_add_watch(events, std::getenv("TMPDIR"), IN_CREATE), 0);
  PassRun run = RunPass(dir, "Subject: s\r\nContent-Type: text/plain\r\n\r\n" + text);
  int created = 0;
  // The buffer is read as inotify_event records and needs their alignment.
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(events, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: the name field follows the fixed part and takes e->len bytes, so
      // both are added to reach the next one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->len > 0 && std::string(e->name).compare(0, 3, "zel") == 0) ++created;
    }
  }
  ::close(events);
  EXPECT_EQ(std::vector<std::string>({"empty", "u.txt"}), Names(run));
  EXPECT_EQ("abc", run.sink.items[1].bytes);
  EXPECT_EQ(2, created);
  // The unused begin lines must remain in the text as they were, right up to the first real block.
  EXPECT_NE(std::string::npos, run.output.find("begin 644 x499\r\nbegin 644 empty"));
}

// The item limit counts items offered: at the limit the pass goes on, one
// more fails it.
TEST(SenderShapesTest, ItemLimitIsExact) {
  // Three attachment parts and one uuencoded block inside a text part make four items, so the
  // limit is tested across both kinds of source.
  std::string message = "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < 3; ++i) message += ExePart("x" + std::to_string(i) + ".exe");
  message += "--b\r\nContent-Type: text/plain\r\n\r\nbegin 644 u.txt\r\n#86)C\r\n`\r\nend\r\n--b--\r\n";
  for (const std::uint64_t limit : {4u, 3u}) {
    SCOPED_TRACE(limit);
    test::ScopedTempDir dir;
    test::WriteFileBytes(dir.File("in.eml"), message);
    test::RecordingSink sink;
    sink.certificationText = "Checked";
    MailProcessor engine;
    engine.sink = &sink;
    engine.limits.itemsPerMessage = limit;
    const int result = engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
    EXPECT_EQ(limit == 4 ? RewriteClean : RewriteFailed, result);
    // With a limit of 3 the first three items are still offered before the fourth makes the pass
    // fail. The check after this one holds for the failed pass too: it must remove its temporary
    // files.
    EXPECT_EQ(limit == 4 ? 4u : 3u, sink.items.size());
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
}

}  // namespace
}  // namespace zel
