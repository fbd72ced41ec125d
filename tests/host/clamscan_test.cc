// A real scanner behind --scan: ClamAV's clamscan with a one-signature
// database made here from one of ClamAV's harmless test files, so no
// signature download is needed. Skipped when clamscan is not installed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/zelmail_runner.h"
#include "tests/support/test_util.h"

namespace zel::test {
namespace {

// Runs the zelmail program over one message with a real scanner command, then checks the verdicts
// in its trace and the message it wrote. A harmless and a flagged payload each travel twice, as a
// uuencoded block in a text part and as a base64 attachment. The local encoders build the input
// and also give the text looked for in the output, so their line lengths and line endings are part
// of the check.
constexpr char kTestFile[] = "/usr/share/clamav-testfiles/clam.exe";

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::string::size_type start = 0;
  // Equality lets an empty last entry through, as substr accepts a start equal to the size. After
  // the last entry start is size + 1, which ends the loop.
  while (start <= dirs.size()) {
    std::string::size_type end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast keeps bytes from 0x80 up from sign-extending over the upper bits. A lone 'A' gives
    // v = 0x410000 and so "QQ==", with '=' for the positions past the input.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    // 76 characters are 19 groups, or 57 input bytes. The reset keeps a second CRLF from being
    // added when the data ends on a full line.
    if ((column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  if (column != 0) out += "\r\n";
  return out;
}

std::string Uuencode(const std::string& name, const std::string& bytes) {
  // Zero becomes a backquote because a space at a line's end can get lost in mail. A full line's
  // count, 45, becomes 'M' (77).
  auto digit = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
  std::string out = "begin 644 " + name + "\r\n";
  for (std::size_t i = 0; i < bytes.size(); i += 45) {
    std::size_t n = std::min<std::size_t>(45, bytes.size() - i);
    out += digit(static_cast<unsigned>(n));
    for (std::size_t j = 0; j < n; j += 3) {
      // Zeros fill a short last group; the count at the start of the line tells a reader how many
      // bytes are real.
      unsigned char b[3] = {0, 0, 0};
      for (std::size_t k = 0; k < 3 && j + k < n; ++k) {
        b[k] = static_cast<unsigned char>(bytes[i + j + k]);
      }
      out += digit(b[0] >> 2);
      out += digit(((b[0] << 4) | (b[1] >> 4)) & 63);
      out += digit(((b[1] << 2) | (b[2] >> 6)) & 63);
      out += digit(b[2] & 63);
    }
    out += "\r\n";
  }
  return out + "`\r\nend\r\n";
}

std::string Attachment(const std::string& name, const std::string& bytes) {
  // The part ends with a CRLF and no closing boundary, so the next part's boundary line can follow
  // directly.
  return "--scan-b\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64(bytes);
}

std::string TextWithBlock(const std::string& text, const std::string& name,
                          const std::string& bytes) {
  return "--scan-b\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + text + "\r\n" +
         Uuencode(name, bytes);
}

TEST(ClamscanTest, FlaggedItemsAreDroppedCleanOnesKept) {
  if (!OnPath("clamscan") || !OnPath("sigtool") || ::access(kTestFile, R_OK) != 0) {
    GTEST_SKIP() << "needs clamscan, sigtool and " << kTestFile
                 << " (Debian: clamav clamav-testfiles)";
  }
  ScopedTempDir dir;
  std::string flagged = ReadFileBytes(kTestFile);
  std::string clean = "Quarterly figures: 12, 15, 19.\n";

  // sigtool --md5 prints "md5:size:name", one line of a .hdb database.
  std::string sample = dir.File("clam.exe");
  WriteFileBytes(sample, flagged);
  std::string database = dir.File("test.hdb");
  std::string command = "sigtool --md5 '" + sample + "' > '" + database + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The shell creates the file before sigtool writes to it, so the content is checked, not just
  // the existence.
  ASSERT_NE(ReadFileBytes(database), "");

  std::string message =
      "From: a@example.org\r\nSubject: scan me\r\nContent-Type: multipart/mixed; "
      "boundary=\"scan-b\"\r\n\r\n" +
      TextWithBlock("Clean notes follow.", "notes.txt", clean) +
      TextWithBlock("A program follows.", "tool.exe", flagged) + Attachment("clam.exe", flagged) +
      Attachment("figures.txt", clean) + "--scan-b--\r\n";
  std::string input = dir.File("in.eml");
  WriteFileBytes(input, message);

  std::string trace = dir.File("trace.jsonl");
  // clamscan exits with 1 on a match and 0 on none. The database holds only the MD5 and size of
  // the whole sample, so a match needs the payload decoded exactly.
  ZelmailRun run = RunZelmail({"--scan", "clamscan --no-summary --quiet -d " + database,
                               "--cert-text", "Scanned.", "--trace", trace, "-o",
                               dir.File("out.eml"), input},
                              dir.path());
  ASSERT_EQ(run.status, 1) << run.err;
  std::vector<std::pair<std::string, bool>> drops;
  for (const nlohmann::json& line : ReadTrace(trace)) {
    if (line.value("call", "") == "OnExtractedFile") {
      drops.emplace_back(line["name"].get<std::string>(), line["drop"].get<bool>());
    }
  }
  // Comparing the whole list also catches a missing, extra or reordered item.
  EXPECT_EQ(drops, (std::vector<std::pair<std::string, bool>>{
                       {"notes.txt", false}, {"tool.exe", true}, {"clam.exe", true},
                       {"figures.txt", false}}));
  std::string output = ReadFileBytes(dir.File("out.eml"));
  EXPECT_NE(output.find(Uuencode("notes.txt", clean)), std::string::npos);
  EXPECT_NE(output.find(Base64(clean)), std::string::npos);
  EXPECT_EQ(output.find("begin 644 tool.exe"), std::string::npos);
  // The two flagged copies are encoded differently, so each needs its own search; the first base64
  // line stands for the attachment.
  EXPECT_EQ(output.find(Base64(flagged).substr(0, 76)), std::string::npos);
  EXPECT_NE(output.find("Scanned."), std::string::npos);
  EXPECT_EQ(dir.FilesWithPrefix("zel"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zel::test
