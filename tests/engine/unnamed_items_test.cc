// Items without names: for a sink that reads items in this process, the
// engine offers each one by a name only this process can open, with no file
// in the temporary folder, and the pass is otherwise the same: the items'
// bytes, the host calls, the output, a dropped item, one over the memory
// bound and a uuencoded block in text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mail_processor.h"
#include "engine/pass_temp_file.h"
#include "tests/support/test_util.h"

namespace zel::test {
namespace {

// Records where each item was offered and what the temporary folder held then.
struct WhereSink : RecordingSink {
  std::string tmpDir;
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> folderAtOffer;
  bool OnExtractedFile(const char* path, const char* name, bool html, const char* headers) override {
    paths.push_back(path);
    folderAtOffer.push_back(ListFilesRecursive(tmpDir));
    return RecordingSink::OnExtractedFile(path, name, html, headers);
  }
};

std::string Base64Lines(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned b0 = static_cast<unsigned char>(bytes[i]);
    const unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += i + 1 < bytes.size() ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[b2 & 63] : '=';
    if ((column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  return out + "\r\n";
}

struct Pass {
  int result;
  std::string output;
  WhereSink sink;
};

Pass RunWith(const ScopedTempDir& dir, const std::string& message, bool named) {
  WriteFileBytes(dir.File("in.eml"), message);
  Pass run;
  run.sink.tmpDir = dir.path() + "/tmp";
  run.sink.certificationText = "Checked";
  run.sink.dropNames = {"drop.exe"};
  MailProcessor engine;
  engine.sink = &run.sink;
  engine.namedItems = named;
  run.result = engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
  run.output = ReadFileBytes(dir.File("out.eml"));
  return run;
}

TEST(UnnamedItemsTest, OfferedByAProcessNameWithNothingInTheTemporaryFolder) {
  ScopedTempDir dir;
  std::string large;
  for (int i = 0; large.size() < kItemMemoryBytes + 5000; ++i) large += std::to_string(i * 31) + ";";
  const std::string message =
      "From: a@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nText before.\r\nbegin 644 notes.txt\r\n#86)C\r\n`\r\nend\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=large.bin\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(large) +
      "--b\r\nContent-Type: application/octet-stream; name=drop.exe\r\n\r\nMZ\r\n--b--\r\n";
  const Pass named = RunWith(dir, message, true);
  const Pass unnamed = RunWith(dir, message, false);
  ASSERT_EQ(unnamed.result, named.result);
  EXPECT_EQ(unnamed.result, RewriteModified);
  EXPECT_EQ(NormalizeBoundaries(unnamed.output), NormalizeBoundaries(named.output));
  EXPECT_EQ(unnamed.sink.calls, named.sink.calls);
  ASSERT_EQ(unnamed.sink.items.size(), 3u);
  ASSERT_EQ(named.sink.items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(unnamed.sink.items[i].name);
    EXPECT_EQ(unnamed.sink.items[i].name, named.sink.items[i].name);
    EXPECT_EQ(unnamed.sink.items[i].bytes, named.sink.items[i].bytes);
    EXPECT_EQ(unnamed.sink.paths[i].rfind("/proc/self/fd/", 0), 0u) << unnamed.sink.paths[i];
    EXPECT_EQ(unnamed.sink.folderAtOffer[i], std::vector<std::string>{});
    // A named item is a file in the temporary folder while it is offered.
    EXPECT_EQ(named.sink.folderAtOffer[i].size(), 1u);
  }
  EXPECT_EQ(unnamed.sink.items[0].bytes, "abc");
  EXPECT_EQ(unnamed.sink.items[1].bytes, large);
  EXPECT_EQ(ListFilesRecursive(dir.path() + "/tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zel::test
