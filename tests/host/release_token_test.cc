// The release pass: the HMAC itself, the body digest's tolerance of the line
// ends an MTA changes (and nothing else), the key file's permissions, and
// every way a pass can be wrong.
#include "host/release_token.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace zel::host {
namespace {

// For a body starting "line one\r\n" the CR is at index 8, so the first piece has 9 bytes and ends
// in the CR while the LF opens the second. The digest must therefore remember a trailing CR
// between updates. A body without any CR is cut in the middle.
std::string Digest(const std::string& body) {
  BodyDigest d;
  // In two pieces split inside a CR LF, as reads split a file.
  std::size_t half = body.find('\r') != std::string::npos ? body.find('\r') + 1 : body.size() / 2;
  d.Update(body.data(), half);
  d.Update(body.data() + half, body.size() - half);
  return d.FinishHex();
}

TEST(ReleaseTokenTest, HmacMatchesKnownVectors) {
  // A 4-byte key is shorter than the 64-byte SHA-256 block and gets padded; the 131-byte key below
  // is longer and has to be hashed first. The two vectors cover both branches.
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(HmacSha256Hex(std::string(131, '\xaa'),
                          "Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(ReleaseTokenTest, BodyDigestReadsCrLfAsLfAndNothingElse) {
  const std::string lf = Digest("line one\nline two\n");
  EXPECT_EQ(Digest("line one\r\nline two\r\n"), lf);
  EXPECT_EQ(Digest("line one\r\nline two"), lf);       // no final line end
  EXPECT_EQ(Digest("line one\nline two\n\r\n\n"), lf);  // more of them at the end
  EXPECT_NE(Digest("line one\rline two\n"), lf);        // a bare CR is content
  EXPECT_NE(Digest("line one\n\nline two\n"), lf);      // an empty line inside is too
  EXPECT_NE(Digest("line one\nline tw0\n"), lf);

  test::ScopedTempDir dir;
  // The file adds headers and a blank line to the same two body lines, so equality with lf shows
  // that the digest starts after the blank line.
  test::WriteFileBytes(dir.File("m.eml"), "Subject: a\r\nX: b\r\n\r\nline one\r\nline two\r\n");
  std::string error;
  EXPECT_EQ(MessageBodyDigest(dir.File("m.eml"), error), lf) << error;
  EXPECT_TRUE(MessageBodyDigest(dir.File("none.eml"), error).empty());
  EXPECT_NE(error.find("none.eml"), std::string::npos);
}

// Starts from one good pass and then changes a single circumstance per row, so that a refusal can
// be traced to that row's cause.
TEST(ReleaseTokenTest, OnlyAFreshPassOfTheKeyForThatBodyHolds) {
  const std::string key(32, 'k');
  const std::string body = Digest("the stored body\n");
  const std::time_t now = 1798096653;
  const std::string token = MakeReleaseToken(key, "20261224T071733Z-1f0c5a9e3b7d2c41", now, body);
  std::string id;
  ASSERT_TRUE(CheckReleaseToken(key, token, body, now + 10, id));
  EXPECT_EQ(id, "20261224T071733Z-1f0c5a9e3b7d2c41");
  // White space around the pass is tolerated, as a value taken from a header line may carry it.
  EXPECT_TRUE(CheckReleaseToken(key, " " + token + "\r\n", body, now, id));

  std::string forged = token;
  // Picks a digit that differs from the present one, so the forged pass can never equal the real
  // one.
  forged.back() = forged.back() == '0' ? '1' : '0';
  // A pass reads as version, id, time and MAC with single spaces between. In the "another id" row,
  // position 2 is where "other" begins, and its five characters become "20261" while the MAC still
  // covers "other". The "too old" row lies one second past the limit. An empty body digest is what
  // MessageBodyDigest returns on failure, so it must not match.
  struct Case {
    const char* what;
    std::string key, value, body;
    std::time_t now;
  } cases[] = {
      {"another key", std::string(32, 'x'), token, body, now},
      {"another body", key, token, Digest("another body\n"), now},
      {"a changed mac", key, forged, body, now},
      {"another id", key, MakeReleaseToken(key, "other", now, body).replace(2, 5, "20261"), body, now},
      {"too old", key, token, body, now + kReleaseMaxAgeSeconds + 1},
      {"from the future", key, token, body, now - 120},
      {"no body digest", key, token, "", now},
      {"empty", key, "", body, now},
      {"another version", key, "2" + token.substr(1), body, now},
      {"words missing", key, token.substr(0, token.rfind(' ')), body, now},
      {"a time that is no number", key, "1 id 12x4 " + std::string(64, '0'), body, now},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CheckReleaseToken(c.key, c.value, c.body, c.now, id)) << c.what;
  }
}

TEST(ReleaseTokenTest, KeyFileMustBeItsOwnersAlone) {
  test::ScopedTempDir dir;
  const std::string path = dir.File("release.key");
  test::WriteFileBytes(path, std::string(32, 'k'));
  std::string key, error;
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  ASSERT_TRUE(ReadReleaseKey(path, key, error)) << error;
  EXPECT_EQ(key, std::string(32, 'k'));
  // The owner may read the file in all three modes, so a refusal comes from the extra bit: group
  // read, read by others, or group write.
  for (mode_t mode : {0440, 0404, 0620}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_FALSE(ReadReleaseKey(path, key, error)) << std::oct << mode;
    EXPECT_NE(error.find("release.key"), std::string::npos);
  }
  test::WriteFileBytes(dir.File("short.key"), "too short");
  // Mode 0600 gives group and others nothing, which leaves the nine-byte length as the reason for
  // the refusal.
  ASSERT_EQ(::chmod(dir.File("short.key").c_str(), 0600), 0);
  EXPECT_FALSE(ReadReleaseKey(dir.File("short.key"), key, error));
  EXPECT_FALSE(ReadReleaseKey(dir.File("missing.key"), key, error));
}

}  // namespace
}  // namespace zel::host
