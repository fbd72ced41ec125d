// What a hostile sender or an unlucky host can do to a pass: race the
// temporary files, predict the container's boundary, throw from a callback.
// Each case runs the attack and shows that it fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <cstdlib>
#include <dirent.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/mail_processor.h"
#include "platform/system_clock.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using test::ReadFileBytes;
using test::RecordingSink;
using test::WriteFileBytes;

// Nested multiparts with an attachment and a uuencoded block at the bottom:
// a copy per level, a decoded item, an inline item.
std::string NestedItemsMessage() {
  return "Subject: items\r\nContent-Type: multipart/mixed; boundary=a\r\n\r\n"
         "--a\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nbegin 644 u.txt\r\n#86)C\r\n`\r\nend\r\n"
         "--b\r\nContent-Type: application/octet-stream; name=x.bin\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nQUJDREVGR0g=\r\n--b--\r\n"
         "--a--\r\n";
}

// A temporary folder that anyone may write, without the sticky bit: a racer
// keeps replacing every file the pass makes with a link to a file the pass
// could write. The pass must neither write through the link nor read from it.
TEST(HardeningTest, TemporaryFilesResistASymlinkRace) {
  test::ScopedTempDir dir;
  const std::string tmp = std::getenv("TMPDIR");
  ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);
  const std::string victim = dir.File("victim");
  const std::string secret = "SECRET CONTENT OF A FILE THE PASS CAN WRITE\r\n";
  WriteFileBytes(victim, secret);

  const std::string message = NestedItemsMessage();
  WriteFileBytes(dir.File("in.eml"), message);
  auto pass = [&](const std::string& out) {
    RecordingSink sink;
    sink.certificationText = "Checked";
    MailProcessor engine;
    engine.sink = &sink;
    return engine.Process(dir.File("in.eml").c_str(), out.c_str(), false);
  };
  const std::string quietOut = dir.File("quiet.eml");
  ASSERT_EQ(pass(quietOut), RewriteClean);
  const std::string expected = test::NormalizeBoundaries(ReadFileBytes(quietOut));

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread racer([&] {
    while (!stop.load()) {
      DIR* d = ::opendir(tmp.c_str());
      if (d == nullptr) continue;
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, 3, "zel") != 0) continue;
        const std::string path = tmp + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0 && ::symlink(victim.c_str(), path.c_str()) == 0) ++swaps;
      }
      ::closedir(d);
    }
  });
  int differing = 0;
  for (int i = 0; i < 200 && differing == 0; ++i) {
    const std::string out = dir.File("raced.eml");
    const int result = pass(out);
    if (result != RewriteClean || test::NormalizeBoundaries(ReadFileBytes(out)) != expected) {
      ++differing;
    }
  }
  stop = true;
  racer.join();
  EXPECT_GT(swaps.load(), 0) << "the racer never reached a temporary file";
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(ReadFileBytes(victim), secret);
  // The links the racer left under the pass's names are gone with them.
  for (const std::string& name : dir.FilesWithPrefix("zel")) ::unlink((tmp + "/" + name).c_str());
}

// The container's boundary used to be the time and a generator seeded with
// the same second: a sender who puts a delimiter line for every boundary of a
// window of seconds into an HTML body (wrapped by the pass in a new
// container) could end the container early for readers of the output and
// smuggle in a part the host never saw.
TEST(HardeningTest, ContainerBoundaryCannotBePredicted) {
  test::ScopedTempDir dir;
  const unsigned now = platform::NowSeconds();
  std::string html = "<html><body>hello</body></html>\r\n";
  std::vector<std::string> guesses;
  for (unsigned t = now - 30; t <= now + 30; ++t) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", t);
    // The old generator: a linear congruential step seeded with the second,
    // reseeded with its first value; the first few boundaries of an engine.
    std::uint32_t state = t;
    auto next = [&state] {
      state = state * 214013u + 2531011u;
      return (state >> 16) & 0x7fff;
    };
    state = next();
    for (int k = 0; k < 4; ++k) {
      char b[80];
      std::snprintf(b, sizeof b, "=======ZELMAIL-%s%04X=======", hex, next());
      guesses.push_back(b);
    }
  }
  for (const std::string& g : guesses) {
    html += "--" + g + "\r\nContent-Type: application/x-msdownload; name=evil.exe\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA\r\n";
  }
  const std::string message =
      "Subject: html\r\nContent-Type: text/html\r\n\r\n" + html;
  test::PassRun run = test::RunPass(dir, message);
  ASSERT_EQ(run.result, RewriteClean);
  // The container's boundary is none of the planted ones, and the whole HTML
  // body went to the host as one item.
  const std::string::size_type at = run.output.find("boundary=");
  ASSERT_NE(at, std::string::npos);
  std::string boundary = run.output.substr(at + 9, run.output.find_first_of(";\r\n", at) - at - 9);
  if (!boundary.empty() && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  for (const std::string& g : guesses) ASSERT_NE(boundary, g);
  EXPECT_EQ(run.output.find("--" + boundary + "\r\nContent-Type: application/x-msdownload"),
            std::string::npos);
  ASSERT_EQ(run.sink.items.size(), 1u);
  EXPECT_EQ(run.sink.items[0].bytes, html);
}

// A host whose callback throws: nothing crosses Process, the pass fails with
// the host named, and no temporary file of any level stays behind.
TEST(HardeningTest, ThrowingHostFailsThePassAndLeavesNoFile) {
  struct Case {
    const char* what;
    std::function<void()> thrower;
    FailureKind kind;
  };
  const Case cases[] = {
      {"runtime_error", [] { throw std::runtime_error("scanner gone"); }, FailureKind::kHost},
      {"bad_alloc", [] { throw std::bad_alloc(); }, FailureKind::kMemory},
      {"an int", [] { throw 42; }, FailureKind::kHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    RecordingSink sink;
    sink.certificationText = "Checked";
    sink.dropIf = [&](const test::ExtractedItem&) -> bool {
      c.thrower();
      return false;
    };
    WriteFileBytes(dir.File("in.eml"), NestedItemsMessage());
    MailProcessor engine;
    engine.sink = &sink;
    int result = RewriteClean;
    EXPECT_NO_THROW(result = engine.Process(dir.File("in.eml").c_str(),
                                            dir.File("out.eml").c_str(), false));
    EXPECT_EQ(result, RewriteFailed);
    EXPECT_EQ(engine.failure.kind, c.kind);
    EXPECT_FALSE(engine.failure.detail.empty());
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
    // The next pass starts clean.
    sink.dropIf = nullptr;
    EXPECT_EQ(engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false),
              RewriteClean);
    EXPECT_EQ(engine.failure.kind, FailureKind::kNone);
  }
}

}  // namespace
}  // namespace zel
