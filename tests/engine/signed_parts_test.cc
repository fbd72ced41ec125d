// The body parts of a multipart/signed go out as they were read, and a clean
// message can be written back as read (RewriteMode::kIfModified), unless the
// walk dropped, cut or reshaped something there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::RecordingSink;

// Runs whole messages through MailProcessor by way of temporary files and compares the bytes
// written with the bytes read. RunOne makes one pass and returns its PassOutcome. The first test
// cuts input and output apart with BodyParts and checks the parts of the signed container one by
// one; the second compares complete outputs in both rewrite modes. The inputs come from a few base
// messages, varied with Replace, Forwarded and Enclosed. Each pass has a folder, sink and engine
// of its own, so no case depends on the one before it.
struct PassOutcome {
  int result = 0;
  bool asRead = false;
  std::string output;
  std::vector<std::string> items;
};

// A null `drop` keeps every item; otherwise the item of that name is dropped. The engine holds a
// pointer to the sink and both are locals here, so all that a test looks at is copied into the
// outcome before returning.
PassOutcome RunOne(const std::string& message, const char* drop, RewriteMode mode = RewriteMode::kAlways,
         const char* mark = "m") {
  test::ScopedTempDir dir;
  const std::string in = dir.File("in.eml");
  const std::string out = dir.File("out.eml");
  test::WriteFileBytes(in, message);
  RecordingSink sink;
  sink.checkedMark = mark;
  sink.certificationText = "Checked";
  if (drop != nullptr) sink.dropNames.push_back(drop);
  MailProcessor engine;
  engine.sink = &sink;
  engine.rewriteMode = mode;
  PassOutcome run;
  run.result = engine.Process(in.c_str(), out.c_str(), false);
  run.asRead = engine.writtenAsRead;
  run.output = test::ReadFileBytes(out);
  for (const test::ExtractedItem& item : sink.items) run.items.push_back(item.name);
  return run;
}

// The bytes of each body part of `boundary`'s multipart: from after a
// delimiter line to the start of the next one.
std::vector<std::string> BodyParts(const std::string& text, const std::string& boundary) {
  std::vector<std::string> parts;
  const std::string delimiter = "--" + boundary;
  // The first match is taken for a delimiter line without a check that it starts a line. That
  // holds for these messages because the boundary parameter is written without the leading dashes.
  std::size_t at = text.find(delimiter);
  while (at != std::string::npos) {
    const std::size_t lineEnd = text.find('\n', at);
    // Two dashes right after the boundary mark the closing delimiter and end the loop, so an
    // epilogue is never returned as a part.
    if (lineEnd == std::string::npos || text.compare(at + delimiter.size(), 2, "--") == 0) break;
    // The search starts at the line feed itself and not after it, so that a part with no bytes at
    // all, its two delimiter lines adjacent, is still found and returned as an empty string.
    const std::size_t next = text.find("\n" + delimiter, lineEnd);
    if (next == std::string::npos) break;
    // The line feed before the next delimiter belongs to the part. For "--b\nab\n--b--", lineEnd
    // is 3 and next is 6, so three bytes from offset 4 are taken: "ab\n".
    parts.push_back(text.substr(lineEnd + 1, next + 1 - (lineEnd + 1)));
    at = next + 1;
  }
  return parts;
}

// Removes every CR, not just one before a line feed. The `mixed` message it is used on has none
// and comes back unchanged.
std::string Lf(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// A signed message as mail readers write it: LF line ends, folded and
// quoted fields, the encoding line first, an RFC 2231 name, and an
// attachment inside the signed part.
const char* const kSigned =
    "From: a@example.com\n"
    "Subject: signed\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/signed; micalg=pgp-sha256;\n"
    "\tprotocol=\"application/pgp-signature\";\n"
    " boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "content-type: multipart/mixed;\n"
    "  boundary=\"inner\"\n"
    "\n"
    "--inner\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "Content-Type: text/html; charset=\"utf-8\"\n"
    "\n"
    "<p>caf=C3=A9</p>\n"
    "--inner\n"
    "Content-Transfer-Encoding: base64\n"
    "Content-Disposition: attachment;\n"
    " filename*=utf-8''r%C3%A9sum%C3%A9.bin\n"
    "Content-Type: application/octet-stream\n"
    "\n"
    "AAECAw==\n"
    "--inner--\n"
    "\n"
    "--outer\n"
    "Content-Type: application/pgp-signature; name=\"signature.asc\"\n"
    "Content-Description: OpenPGP digital signature\n"
    "\n"
    "-----BEGIN PGP SIGNATURE-----\n"
    "iQ==\n"
    "-----END PGP SIGNATURE-----\n"
    "\n"
    "--outer--\n";

// The closing delimiter is appended directly, so `signedMessage` has to end with a line end. The
// enclosing message uses CRLF while kSigned keeps its LF, which gives the engine both in one
// input.
std::string Forwarded(const std::string& signedMessage) {
  return "From: b@example.com\r\nSubject: fwd\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"fwd\"\r\n\r\n"
         "--fwd\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
         "--fwd\r\nContent-Type: message/rfc822\r\n\r\n" +
         signedMessage + "--fwd--\r\n";
}

// The signed multipart as a body part of a mixed one.
std::string Enclosed(const std::string& signedMessage) {
  // The first match is the message's own Content-Type, so cutting there leaves From, Subject and
  // MIME-Version behind and the multipart/signed field opens the body part. The field must exist:
  // substr throws when given npos.
  const std::size_t type = signedMessage.find("Content-Type:");
  return "From: b@example.com\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"fwd\"\r\n\r\n"
         "--fwd\r\nContent-Type: text/plain\r\n\r\nSee below.\r\n"
         "--fwd\r\n" +
         signedMessage.substr(type) + "--fwd--\r\n";
}

// Changes the first occurrence only. If `from` is missing, the test fails but the text is returned
// unchanged; an ASSERT cannot be used here because it needs a function that returns void.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SignedPartsTest, BodyPartsAsReadUnlessChanged) {
  const std::string input = kSigned;
  const std::vector<std::string> original = BodyParts(input, "outer");
  // The two parts are the inner multipart and the signature. The "--inner" lines do not match the
  // outer delimiter, so they stay inside the first part.
  ASSERT_EQ(2u, original.size());
  struct Case {
    const char* name;
    std::string message;
    const char* drop;
    // In these cases Process gives 2 when the message itself is the signed container and nothing
    // is dropped, 0 when that container is nested in a mixed message, and 1 when an item is
    // dropped.
    int result;
    // Which of the two signed body parts go out as read.
    bool firstAsRead;
    bool secondAsRead;
  } cases[] = {
      {"top level", input, nullptr, 2, true, true},
      {"forwarded inside a mixed message", Forwarded(input), nullptr, 0, true, true},
      {"a body part of a mixed message", Enclosed(input), nullptr, 0, true, true},
      // Dropped or reshaped: the part is rewritten, the signature stays.
      {"an attachment dropped", input, "r\xC3\xA9sum\xC3\xA9.bin", 1, false, true},
      {"a repeated Content-Type",
       Replace(input, "Content-Type: application/octet-stream\n",
               "Content-Type: application/octet-stream\nContent-Type: text/plain\n"),
       nullptr, 2, false, true},
      {"a bare CR inside a line", Replace(input, "<p>caf=C3=A9</p>\n", "<p>caf\r--x</p>\n"), nullptr, 2,
       false, true},
      {"an irregular header section",
       Replace(input, "Content-Type: text/html; charset=\"utf-8\"\n\n",
               "Content-Type: text/html; charset=\"utf-8\"\nnot a field\n"),
       nullptr, 2, false, true},
      {"the signature dropped", input, "signature.asc", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode is kAlways by default, so a part that equals its input was carried through a
    // rewrite and did not survive merely because the whole message was written back.
    const PassOutcome run = RunOne(c.message, c.drop);
    EXPECT_EQ(c.result, run.result);
    // Both items inside are offered whatever is written.
    for (const char* name : {"signature.asc", "r\xC3\xA9sum\xC3\xA9.bin", "message.htm"}) {
      // Names are compared decoded: the percent-encoded filename* of kSigned arrives as UTF-8
      // bytes, and the HTML body, which has no name, is offered as message.htm.
      EXPECT_NE(std::find(run.items.begin(), run.items.end(), name), run.items.end()) << name;
    }
    const std::vector<std::string> in = BodyParts(c.message, "outer");
    const std::vector<std::string> out = BodyParts(run.output, "outer");
    const bool signatureDropped = c.drop != nullptr && std::string(c.drop) == "signature.asc";
    // Guards the indexing below. More parts than in the input are allowed, since a certification
    // can be added inside the signed container. With the signature dropped, only out[0] is looked
    // at.
    ASSERT_LE(signatureDropped ? 1u : 2u, out.size());
    // The comparison covers the part's header section too, and it works both ways: a case that
    // expects a change fails when the part comes out untouched.
    EXPECT_EQ(c.firstAsRead, out[0] == in[0]) << out[0];
    if (!c.firstAsRead) {
      EXPECT_NE(out[0].find("x-zel-checked=m"), std::string::npos);
    }
    if (!signatureDropped) {
      EXPECT_EQ(c.secondAsRead, out[1] == in[1]) << out[1];
    }
    // Certified unless protected: a drop certifies inside the signed container.
    EXPECT_EQ(c.result != 2, run.output.find("x-zel=cert") != std::string::npos);
    // The message's own header section is rewritten as ever.
    EXPECT_NE(run.output.find("x-zel-checked=m"), std::string::npos);
  }
}

TEST(SignedPartsTest, CleanMessageWrittenBackAsRead) {
  const std::string plain =
      "From: a@example.com\r\nX-Zel-Checked: forged\r\n  still forged\r\nSubject: hi\r\n"
      "Content-Type: text/plain\r\n\r\nHello.\r\n";
  // Has LF line ends throughout, so the added mark line must end in LF as well; for `plain` it
  // must end in CRLF.
  const std::string mixed =
      "From: a@example.com\nContent-Type: multipart/mixed; boundary=b\n\n"
      "--b\nContent-Type: text/plain\n\ntext\n--b\nContent-Type: application/zip; name=a.zip\n"
      "Content-Transfer-Encoding: base64\n\nUEsFBg==\n--b--\n";
  // The h= list names x-zel-checked, so the forged field from `plain` has to stay for the
  // signature's sake. The expected output therefore holds two such fields, the new one first.
  const std::string dkim =
      "DKIM-Signature: v=1; a=rsa-sha256; d=example.com; s=t;\r\n\th=From : Subject :\r\n"
      "\t x-zel-checked; bh=x; b=y\r\n" + plain;
  struct Case {
    const char* name;
    std::string message;
    const char* drop;
    // The expected output when written back as read; empty: rewritten.
    std::string asRead;
    // What a kAlways pass returns. A kIfModified pass returns the same when it writes the message
    // back as read, and 1 when it has to rewrite it.
    int result;
  } cases[] = {
      {"plain text, a forged field removed", plain, nullptr,
       "X-Zel-Checked: m\r\nFrom: a@example.com\r\nSubject: hi\r\nContent-Type: text/plain\r\n\r\nHello.\r\n", 0},
      {"a field DKIM signed stays", dkim, nullptr, "X-Zel-Checked: m\r\n" + dkim, 0},
      {"LF line ends", mixed, nullptr, "X-Zel-Checked: m\n" + mixed, 0},
      {"a byte order mark stays first", "\xEF\xBB\xBF" + mixed, nullptr,
       "\xEF\xBB\xBFX-Zel-Checked: m\n" + mixed, 0},
      {"signed", kSigned, nullptr, std::string("X-Zel-Checked: m\n") + kSigned, 2},
      // Rewritten: something dropped, or read in a shape the output changes.
      {"an item dropped", mixed, "a.zip", "", 1},
      {"a repeated Content-Type", Replace(mixed, "\n\n", "\nContent-Type: text/html\n\n"), nullptr, "", 0},
      {"a repeated field inside", Replace(mixed, "name=a.zip\n", "name=a.zip\nContent-Type: text/plain\n"),
       nullptr, "", 0},
      {"a preamble of prose", Replace(mixed, "\n\n--b", "\n\nThis is a multi-part message in MIME format.\n--b"),
       nullptr, "X-Zel-Checked: m\n" + Replace(mixed, "\n\n--b", "\n\nThis is a multi-part message in MIME format.\n--b"),
       0},
      {"a uuencoded block before the first delimiter",
       Replace(mixed, "\n\n--b", "\n\nbegin 644 x.exe\n--b"), nullptr, "", 0},
      {"a header section after the last", mixed + "Content-Type: application/x-msdownload\n", nullptr, "", 0},
      {"an earlier certification",
       Replace(mixed, "--b--", "--b\nContent-Type: text/plain; x-zel=cert\n\nChecked\n--b--"), nullptr, "", 0},
      {"a part no reader can read", Replace(mixed, "base64", "x-unknown"), nullptr, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PassOutcome ifModified = RunOne(c.message, c.drop, RewriteMode::kIfModified);
    const PassOutcome always = RunOne(c.message, c.drop, RewriteMode::kAlways);
    // Rewritten, it counts as modified.
    EXPECT_EQ(c.asRead.empty() ? 1 : c.result, ifModified.result);
    EXPECT_EQ(c.result, always.result);
    EXPECT_EQ(!c.asRead.empty(), ifModified.asRead);
    if (!c.asRead.empty()) {
      // Compared byte for byte without normalizing, as the message's own boundaries must be the
      // ones in the output.
      EXPECT_EQ(c.asRead, ifModified.output);
    } else {
      // When the message cannot go back as read, kIfModified has to end in the same rewrite as
      // kAlways, apart from what NormalizeBoundaries evens out.
      EXPECT_EQ(test::NormalizeBoundaries(always.output), test::NormalizeBoundaries(ifModified.output));
    }
    EXPECT_FALSE(always.asRead);
  }
  // Without a mark nothing is added.
  EXPECT_EQ(Lf(mixed), RunOne(mixed, nullptr, RewriteMode::kIfModified, "").output);
}

}  // namespace
}  // namespace zel
