// Messages that mail readers read in one way and a careless walk in another:
// duplicate header lines, padded delimiters, encoded attached messages,
// unusable Content-Types and multiparts that no delimiter opens. For each
// case, the items the host is offered and what the output shows readers.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::PassRun;
using test::RunPass;
using test::kExe;
using test::kExeBase64;

// The names have to match as a complete list, while present and absent are plain substring
// searches over the whole output, headers and parts alike. A text in absent therefore has to be
// exact enough not to match lines that the engine adds.
struct RuleCase {
  const char* what;
  std::string message;
  std::vector<std::string> names;      // the items offered, in order
  std::vector<std::string> present;    // in the output
  std::vector<std::string> absent;     // nowhere in the output
  // This list may be shorter than names; items beyond its end are checked by name only.
  std::vector<std::string> itemBytes;  // the bytes of the first items, in order
  // Most rows leave the later fields out, which then are empty lists and 0 here. A row that
  // expects a modified message has to give its 1 explicitly.
  int result = 0;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The top header section of an output (up to its empty line).
std::string TopSection(const std::string& output) { return output.substr(0, output.find("\r\n\r\n") + 2); }

void RunCases(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, c.message);
    EXPECT_EQ(c.result, run.result);
    std::vector<std::string> names;
    for (const test::ExtractedItem& item : run.sink.items) names.push_back(item.name);
    // Comparing the whole list catches an extra item, a missing one and a wrong order at once.
    EXPECT_EQ(c.names, names);
    // The second bound keeps the index valid when fewer items were offered than expected; the
    // comparison of names has already reported that.
    for (size_t i = 0; i < c.itemBytes.size() && i < run.sink.items.size(); ++i) {
      EXPECT_EQ(c.itemBytes[i], run.sink.items[i].bytes) << "item " << i;
    }
    for (const std::string& text : c.present) EXPECT_NE(std::string::npos, run.output.find(text)) << text;
    for (const std::string& text : c.absent) EXPECT_EQ(std::string::npos, run.output.find(text)) << text;
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
}

// An attachment part holding the executable, under boundary "b".
std::string ExePart(const std::string& headers = "") {
  // The extra headers come after the part's own base64 line, so an encoding passed in is the
  // second one. Each has to bring its own line end. The closing delimiter is left to the caller,
  // so that more parts can follow.
  return "--b\r\nContent-Type: application/x-msdownload; name=\"x.exe\"\r\n"
         "Content-Transfer-Encoding: base64\r\n" + headers + "\r\n" + kExeBase64 + "\r\n";
}

// Readers take the first of several equal headers. If the engine went by another one, or wrote
// both, the host would be asked about a different message from the one the reader shows.
TEST(ReaderRulesTest, DuplicateHeaderLinesKeepTheFirst) {
  const std::string multipart = "Content-Type: multipart/mixed; boundary=\"b\"\r\n";
  const std::string text = "Content-Type: text/plain\r\n";
  // The leading line end is the empty line that closes the header section, so the two Content-Type
  // lines can be put before it in either order.
  const std::string body = "\r\n" + ExePart() + "--b--\r\n";
  // Some searched texts rely on exact form. "Content-Type: text/plain" with its line end does not
  // match the certification part, whose line goes on with a parameter. "MIME-Version:" in capitals
  // does not match the engine's own "Mime-Version:", so its absence shows that both original lines
  // are gone. In the case with 7bit first, the item is the base64 text itself with its line end,
  // not the decoded executable.
  RunCases({
      {"text then multipart: text, and only the text line is written; the part inside it is offered",
       "Subject: s\r\n" + text + multipart + body, {"x.exe"}, {"Content-Type: text/plain\r\n"},
       {"boundary=\"b\"", "boundary=b"}, {kExe}},
      {"multipart then text: the attachment is offered, one Content-Type",
       "Subject: s\r\n" + multipart + text + body, {"x.exe"}, {}, {"Content-Type: text/plain\r\n"},
       {kExe}},
      {"multipart, other header, multipart of another boundary",
       "Subject: s\r\n" + multipart + "X: y\r\nContent-Type: multipart/mixed; boundary=c\r\n" + body,
       {"x.exe"}, {}, {"boundary=c"}},
      {"two encodings in a part: the first decides and stays alone",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
           ExePart("Content-Transfer-Encoding: 7bit\r\n") + "--b--\r\n",
       {"x.exe"}, {}, {"Content-Transfer-Encoding: 7bit"}, {kExe}},
      {"7bit before base64: the text is offered as it stands",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/x-msdownload; "
       "name=x.exe\r\nContent-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           std::string(kExeBase64) + "\r\n--b--\r\n",
       {"x.exe"}, {"Content-Transfer-Encoding: 7bit\r\n"}, {"Content-Transfer-Encoding: base64"},
       {std::string(kExeBase64) + "\r\n"}},
      {"two dispositions in a part: one is written",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
           ExePart("Content-Disposition: inline\r\nContent-Disposition: attachment\r\n") + "--b--\r\n",
       {"x.exe"}, {"Content-Disposition: inline\r\n"}, {"Content-Disposition: attachment"}},
      {"two MIME-Version lines at the top: the engine's own only",
       "MIME-Version: 1.0\r\nSubject: s\r\nMIME-Version: 2.0\r\n" + text + "\r\nhi\r\n", {}, {},
       {"MIME-Version:", "2.0"}},
      {"two MIME-Version lines in an attached message: the first stays",
       "Content-Type: message/rfc822\r\n\r\nMIME-Version: 1.0\r\nSubject: in\r\nMIME-Version: 9.9\r\n\r\nhi\r\n",
       {}, {"MIME-Version: 1.0\r\nSubject: in\r\n"}, {"9.9"}},
  });
  // Readers of the output find one Content-Type line in the top section.
  for (const std::string& order : {text + multipart, multipart + text}) {
    test::ScopedTempDir dir;
    PassRun run = RunPass(dir, "Subject: s\r\n" + order + body);
    // Only the top section is counted, because the parts below it have Content-Type lines of their
    // own.
    EXPECT_EQ(1u, Count(TopSection(run.output), "Content-Type:")) << order;
  }
}

TEST(ReaderRulesTest, PaddedDelimiterLines) {
  // Blanks and tabs after a delimiter are ignored, and so are those at the end of the boundary
  // parameter: "b  " matches "--b". Other text after the blank makes "--b x" an ordinary line of
  // the body. The bytes "GIF89a" come with a line end because an item keeps the one that stands
  // before the next delimiter.
  RunCases({
      {"every delimiter padded with blanks hides nothing",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b  \r\n"
       "Content-Type: application/x-msdownload; name=x.exe\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           std::string(kExeBase64) + "\r\n--b \t \r\nContent-Type: image/gif; name=y.gif\r\n\r\nGIF89a\r\n--b--   \r\n",
       {"x.exe", "y.gif"}, {}, {}, {kExe, "GIF89a\r\n"}},
      {"a boundary parameter's trailing blanks are ignored",
       "Content-Type: multipart/mixed; boundary=\"b  \"\r\n\r\n" + ExePart() + "--b--\r\n", {"x.exe"}},
      {"blank then text after the boundary is no delimiter",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + ExePart() + "--b x\r\n--b--\r\n", {"x.exe"}},
  });
}

// This encoder is written out so that messages can be encoded inside the test without using the
// engine's own code, whose faults would then cancel out.
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter for bytes such as 0xE4: where char is signed they would widen to a negative
    // number and overwrite the bits of their neighbours.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
    // Lines hold 76 characters and take 78 with their line end. The size is therefore 76 more than
    // a multiple of 78 exactly when a line is full: at 76, then at 154.
    if (out.size() % 78 == 76) out += "\r\n";
  }
  // One or two bytes are left over and are padded to four characters: "f" gives "Zg==" and "fo"
  // gives "Zm8=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  // The closing line end makes sure that a delimiter appended by the caller starts a line.
  return out + "\r\n";
}

// Delimiters inside an encoded attached message can be seen only after decoding. The engine
// therefore decodes it, walks it like any other message and writes it out decoded, with an
// encoding line that fits the result.
TEST(ReaderRulesTest, EncodedAttachedMessagesAreWalked) {
  const std::string inner = "Subject: inner\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n" + ExePart() +
                            "--b--\r\n";
  // The text stops after the encoding header's name, so each case goes on with its value, the
  // empty line and the body.
  const std::string wrapper = "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
                              "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: ";
  // The new encoding follows the decoded bytes: 7bit for plain ASCII, 8bit once 0xE4 occurs,
  // binary when a line feed stands alone. "U3" begins the base64 form of "Subject", so its absence
  // shows that the encoded message is gone, while the attachment's own base64 line may stay. In
  // the quoted-printable case "--=" and "b" on the next line join to the delimiter "--b", and
  // "GIF=38=39a" becomes "GIF89a".
  RunCases({
      {"base64 message inside a multipart",
       wrapper + "base64\r\n\r\n" + Base64(inner) + "--o--\r\n", {"x.exe"},
       {"Content-Transfer-Encoding: 7bit\r\n\r\nSubject: inner\r\n"}, {"Content-Transfer-Encoding: base64\r\n\r\nU3"},
       {kExe}},
      {"quoted-printable message",
       wrapper + "quoted-printable\r\n\r\n" + "Subject: inner\r\nContent-Type: multipart/mixed; boundary=3Db\r\n\r\n--=\r\nb\r\n"
       "Content-Type: image/gif; name=3Dy.gif\r\n\r\nGIF=38=39a\r\n--b--\r\n--o--\r\n",
       {"y.gif"}, {"Content-Transfer-Encoding: 7bit\r\n"}, {}, {"GIF89a\r\n"}},
      {"base64 message at the top level",
       "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(inner), {"x.exe"},
       {"Subject: inner\r\n"}, {}, {kExe}},
      {"eight-bit text inside keeps 8bit",
       wrapper + "base64\r\n\r\n" + Base64("Subject: \xE4\r\n\r\n\xE4\r\n") + "--o--\r\n", {},
       {"Content-Transfer-Encoding: 8bit\r\n\r\nSubject: \xE4\r\n"}},
      {"bare line feeds inside need binary",
       wrapper + "base64\r\n\r\n" + Base64("Subject: x\n\nbody\n") + "--o--\r\n", {},
       {"Content-Transfer-Encoding: binary\r\n\r\nSubject: x\n"}},
  });
}

// A Content-Type that is present but lacks a type or a subtype is not taken for text, not even the
// bare word "text". Its part is offered to the host and written as application/octet-stream.
TEST(ReaderRulesTest, UnusableContentTypeIsAnAttachment) {
  // A name parameter survives the broken type, as with "r.gz" and "x.bin". Without one the host is
  // given "attach.bin", but that name is not added to the header: the line in the "text" case ends
  // right after octet-stream.
  RunCases({
      {"top level without a slash: wrapped, offered under its name",
       "Subject: s\r\nContent-Type: application; name=\"r.gz\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           std::string(kExeBase64) + "\r\n",
       {"r.gz"}, {"Content-Type: application/octet-stream; name=r.gz\r\n", "ZEL certification"}, {}, {kExe}},
      {"in a multipart, a bare word with a name",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: BINARY; name=\"x.bin\"\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" + std::string(kExeBase64) + "\r\n--b--\r\n",
       {"x.bin"}, {"Content-Type: application/octet-stream; name=x.bin\r\n"}, {"BINARY"}, {kExe}},
      {"type without subtype", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text\r\n\r\nwords\r\n--b--\r\n",
       {"attach.bin"}, {"Content-Type: application/octet-stream\r\n\r\nwords\r\n"}, {}, {"words\r\n"}},
      {"empty subtype", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/; name=p.png\r\n\r\nPNG\r\n--b--\r\n",
       {"p.png"}, {}, {}, {"PNG\r\n"}},
      {"empty value", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type:\r\n\r\nbits\r\n--b--\r\n",
       {"attach.bin"}, {}, {}, {"bits\r\n"}},
  });
}

// If no line opens a part, the engine cannot tell what a reader will make of the body. It offers
// all of it as one item and rewrites the type to text/plain with a name, so that readers of the
// output no longer look for parts. That counts as a modification, hence the 1.
TEST(ReaderRulesTest, MultipartWithoutUsableDelimiterIsOfferedWhole) {
  // The delimiters here use "x" while the cases declare "b" or nothing, so the inner part is not
  // recognised. The expected item is the whole text, not "x.exe" alone.
  const std::string body = "--x\r\nContent-Type: application/x-msdownload; name=x.exe\r\n\r\nMZ\r\n--x--\r\n";
  // A closing delimiter opens nothing: with only "--x--" present, the item is "hidden" together
  // with that closing line. The blank body is the exception: it holds nothing to offer, so its
  // multipart header stays and the result is 0.
  RunCases({
      {"declared boundary never occurs",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n" + body, {"attach.bin"},
       {"Content-Type: text/plain; name=attach.bin\r\n\r\n" + body}, {"boundary=b"}, {body}, 1},
      {"no boundary parameter",
       "Content-Type: multipart/mixed\r\n\r\n" + body, {"attach.bin"},
       {"Content-Type: text/plain; name=attach.bin\r\n\r\n" + body}, {}, {body}, 1},
      {"only a closing delimiter",
       "Content-Type: multipart/mixed; boundary=x\r\n\r\nhidden\r\n--x--\r\n", {"attach.bin"},
       {"Content-Type: text/plain; name=attach.bin\r\n\r\nhidden\r\n--x--\r\n"}, {}, {"hidden\r\n--x--\r\n"}, 1},
      {"a name it carries is kept",
       "Content-Type: multipart/related; boundary=b; name=n.dat\r\n\r\n" + body, {"n.dat"},
       {"Content-Type: text/plain; name=n.dat\r\n"}, {}, {}, 1},
      {"inside a multipart",
       "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n" +
           body + "--o--\r\n",
       {"attach.bin"}, {"Content-Type: text/plain; name=attach.bin\r\n\r\n" + body + "--o\r\n"}, {}, {body}, 1},
      {"a blank body is written back as it is",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n\r\n  \r\n", {}, {"boundary=b\r\n\r\n\r\n  \r\n"}},
  });
}

// Where a header section ends decides what is a header and what is content. Taking a body line for
// a header, or the other way round, would put the engine's added lines in the wrong place.
TEST(ReaderRulesTest, HeaderSectionsEndWhereReadersEndThem) {
  // "Message removed" is no header line, so the attached message has an empty header section and
  // the added Content-Type and empty line go before the text. The fields of a delivery report must
  // not get such lines, as they would become part of the report. A delimiter ends the headers even
  // without an empty line, and a line holding one blank ends them instead of continuing the name.
  RunCases({
      {"a bounce's attached message holding only text: the engine's lines go before it",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
       "Message removed\r\n--b--\r\n",
       {}, {"Content-Type: message/rfc822\r\n\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nMessage removed\r\n"}},
      {"no empty line before the first delimiter",
       "Content-Type: multipart/mixed; boundary=b\r\n" + ExePart() + "--b--\r\n", {"x.exe"}, {}, {}, {kExe}},
      {"a line of blanks where the empty line should be",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/gif; name=y.gif\r\n \r\n"
       "GIF89a\r\n--b--\r\n",
       {"y.gif"}, {}, {}, {"GIF89a\r\n"}},
      {"a delivery report keeps its status fields as they are",
       "Content-Type: multipart/report; boundary=b\r\n\r\n--b\r\nContent-Type: message/delivery-status\r\n\r\n"
       "Reporting-MTA: dns; mx.example\r\n\r\nFinal-Recipient: rfc822; a@example.com\r\nAction: failed\r\n--b--\r\n",
       {}, {"Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example\r\n\r\nFinal-Recipient"},
       {"charset=us-ascii"}},
      {"a body part without header lines or empty line",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nplain words\r\n--b--\r\n", {},
       {"Content-Type: text/plain; charset=us-ascii\r\n\r\nplain words\r\n"}},
  });
}

// A delimiter counts only at the start of a line, so one written straight after the last byte of a
// part would be read as content and the next part would be lost.
TEST(ReaderRulesTest, DelimitersStartALine) {
  // In the first two cases the data has no final line end and the part is written in base64:
  // "<p>hello</p>" becomes "PHA+aGVsbG88L3A+" and "GIF89a" becomes "R0lGODlh". The line end needed
  // before the delimiter then does not change the decoded bytes. HTML that already ends its line
  // is written as it is, without a second line end.
  RunCases({
      {"wrapped HTML without a last line end",
       "Content-Type: text/html\r\n\r\n<p>hello</p>", {"message.htm"}, {"PHA+aGVsbG88L3A+\r\n--"}, {"</p>--", "+--"}},
      {"last body part without closing delimiter or line end",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/gif; name=y.gif\r\n\r\nGIF89a",
       {"y.gif"}, {"R0lGODlh\r\n--b"}, {"R0lGODlh--"}, {"GIF89a"}},
      {"a last line end stays single", "Content-Type: text/html\r\n\r\n<p>x</p>\r\n", {"message.htm"},
       {"<p>x</p>\r\n--"}, {"<p>x</p>\r\n\r\n--"}},
  });
}

// Certification text appended to a base64 body would be decoded along with it, and appended to a
// file it would change that file. Such text is wrapped in a multipart, and the certification
// becomes a separate part.
TEST(ReaderRulesTest, TopLevelPlainTextThatIsAFileIsWrapped) {
  const std::string text = "Content-Type: text/plain; name=notes.txt\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                           "aGVsbG8=\r\n";
  // Wrapping and offering are decided separately. "aGVsbG8=" is "hello": with a name it is wrapped
  // and offered, without one it is only wrapped. Unencoded text with an attachment disposition is
  // offered as "attach.bin". Ordinary text gets the certification in its own body, after a "-- "
  // line.
  RunCases({
      {"named base64 text: the certification is a part of its own", text, {"notes.txt"},
       {"Content-Type: multipart/mixed", "aGVsbG8=\r\n--", "ZEL certification"}, {"aGVsbG8=\r\n\r\n\r\n-- "},
       {"hello"}},
      {"attachment disposition",
       "Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nfile text\r\n", {"attach.bin"},
       {"Content-Type: multipart/mixed"}},
      {"unnamed base64 text", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n", {},
       {"Content-Type: multipart/mixed", "aGVsbG8=\r\n--"}},
      {"ordinary text keeps the signature form", "Content-Type: text/plain\r\n\r\nhi\r\n", {},
       {"hi\r\n\r\n\r\n-- \r\nChecked"}, {"multipart"}},
  });
}

// One attachment part with these header lines (and the executable as body).
std::string Named(const std::string& headers) {
  // The given headers have to end with a line end, or the encoding line would run into the last of
  // them. Since the body stays the same, the cases differ only in how the name is written.
  return "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + headers +
         "Content-Transfer-Encoding: base64\r\n\r\n" + kExeBase64 + "\r\n--b--\r\n";
}

// The host decides by the name, so it has to be given the one under which a reader would save the
// file.
TEST(ReaderRulesTest, NamesAsReadersSaveThem) {
  const std::string octet = "Content-Type: application/octet-stream";
  // The filename of the disposition wins over the name of the type, an RFC 2231 form over the
  // plain one, and the first of two equal parameters over the second. The sections "%78" and
  // ".exe" join to "x.exe", which is written back in plain form. "%2e%2e%2fx.exe" reaches the host
  // as "../x.exe", path included. Between two encoded words the line break and blank disappear, so
  // "Rechnung Mä" and "rz.pdf" become one name; the underscore stands for the blank.
  RunCases({
      {"filename only in the disposition", Named(octet + "\r\nContent-Disposition: attachment; filename=\"a.exe\"\r\n"),
       {"a.exe"}},
      {"name and filename disagree: the filename",
       Named(octet + "; name=\"harmless.txt\"\r\nContent-Disposition: attachment; filename=\"x.exe\"\r\n"), {"x.exe"}},
      {"RFC 2231 name with a path", Named(octet + "; name*=utf-8''%2e%2e%2fx.exe\r\n"), {"../x.exe"}},
      {"RFC 2231 filename in sections beats the plain one",
       Named(octet + "\r\nContent-Disposition: attachment; filename=\"a.txt\";\r\n filename*0*=utf-8'de'%78; filename*1=\".exe\"\r\n"),
       {"x.exe"}, {"Content-Disposition: attachment; filename=x.exe\r\n"}, {"a.txt", "filename*"}},
      {"two filenames: the first, and only it is written",
       Named(octet + "\r\nContent-Disposition: attachment; filename=x.exe; filename=y.txt\r\n"), {"x.exe"}, {},
       {"y.txt"}},
      {"Q name with escapes", Named(octet + "; name=\"=?utf-8?q?=41=41.exe?=\"\r\n"), {"AA.exe"}},
      {"name split into encoded words", Named(octet + "; name=\"=?utf-8?q?Rechnung_M=C3=A4?=\r\n =?utf-8?b?cnoucGRm?=\"\r\n"),
       {"Rechnung M\xC3\xA4rz.pdf"}},
      {"unquoted name with a blank", Named(octet + "; name=my file.exe\r\n"), {"my file.exe"}},
      {"an attached message named only in its own disposition",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n\r\n"
       "Subject: in\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"in.exe\"\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n" + std::string(kExeBase64) + "\r\n--b--\r\n",
       {"in.exe"}, {"Content-Disposition: attachment; filename=\"in.exe\"\r\n"}, {}, {kExe}},
      {"an attached message's text with an attachment disposition is an item",
       "Content-Type: message/rfc822\r\n\r\nSubject: in\r\nContent-Disposition: attachment\r\n\r\nfile text\r\n",
       {"attach.bin"}},
      {"plain text with a filename is an item",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
       "Content-Disposition: inline; filename=run.bat\r\n\r\ndel *\r\n--b--\r\n",
       {"run.bat"}, {}, {}, {"del *\r\n"}},
  });
}

TEST(ReaderRulesTest, ParametersAndEncodingsAsReadersTakeThem) {
  // The first line end finishes the Content-Type line of the case and the second is the empty
  // line, so the cases supply the header without an ending of its own.
  const std::string exe = "\r\n\r\n--=_a=b/c\r\nContent-Type: application/x-msdownload; name=x.exe\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n" + std::string(kExeBase64) + "\r\n--=_a=b/c--\r\n";
  // The same boundary "=_a=b/c" is given in three ways. Unquoted, only the first equals sign
  // separates name and value. In the RFC 2231 form, charset and language are empty and
  // "%3D_a%3Db%2Fc" decodes to it. "8bits" is read and written back as 8bit, and an empty encoding
  // means none. In the quoted-printable case the equals sign before a quotation mark stays, "=41"
  // becomes "A", and the one at the line end joins it to "B".
  RunCases({
      {"unquoted boundary holding = and /", "Content-Type: multipart/mixed; boundary==_a=b/c" + exe, {"x.exe"}},
      {"empty parameter before the boundary", "Content-Type: multipart/mixed;; boundary=\"=_a=b/c\"" + exe, {"x.exe"}},
      {"RFC 2231 boundary", "Content-Type: multipart/mixed; boundary*=''%3D_a%3Db%2Fc" + exe, {"x.exe"}},
      {"misspelt identity encoding keeps the part",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/gif; name=y.gif\r\n"
       "Content-Transfer-Encoding: 8bits\r\n\r\nGIF89a\r\n--b--\r\n",
       {"y.gif"}, {"Content-Transfer-Encoding: 8bit\r\n"}, {}, {"GIF89a\r\n"}},
      {"quoted-printable = that starts no escape stands",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n<font size=\"4\">=41=\r\nB</font>\r\n--b--\r\n",
       {"message.htm"}, {}, {}, {"<font size=\"4\">AB</font>\r\n"}},
      {"empty encoding value keeps the part",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/gif; name=y.gif\r\n"
       "Content-Transfer-Encoding:\r\n\r\nGIF89a\r\n--b--\r\n",
       {"y.gif"}},
  });
}

}  // namespace
}  // namespace zel
