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
#include <poll.h>
#include <sys/inotify.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "decoding/decode_stream.h"
#include "decoding/quoted_printable.h"
#include "engine/mail_processor.h"
#include "platform/system_clock.h"
#include "tests/support/test_util.h"

#if !defined(__SANITIZE_ADDRESS__)
// Makes the decoder's buffer allocations fail on request: they are the only
// nothrow allocations of their size.
static std::atomic<bool> failDecoderBuffers{false};

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failDecoderBuffers.load() && size == zel::kDecodeChunkSize + zel::kQuotedPrintableHeldBytes) {
    return nullptr;
  }
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
#endif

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

  // The racer hears of every file made or closed in the folder at once and
  // swaps in the link: between a creation and an open by name, and between
  // the close of a written file and its reopening for reading.
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(::inotify_add_watch(events, tmp.c_str(), IN_CREATE | IN_CLOSE_WRITE), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread racer([&] {
    alignas(inotify_event) char buffer[4096];
    while (!stop.load()) {
      pollfd watch = {events, POLLIN, 0};
      if (::poll(&watch, 1, 10) <= 0) continue;
      const ssize_t n = ::read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0 || std::string(e->name).compare(0, 3, "zel") != 0) continue;
        const std::string path = tmp + "/" + e->name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0 && ::symlink(victim.c_str(), path.c_str()) == 0) ++swaps;
      }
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
  ::close(events);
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

std::string Attachment(const std::string& boundary, const std::string& name, const std::string& body) {
  return "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body + "\r\n";
}

std::string Items(int count) {
  std::string m = "Subject: items\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n";
  for (int i = 0; i < count; ++i) m += Attachment("z", "i" + std::to_string(i) + ".bin", "QUJD");
  return m + "--z--\r\n";
}

// An attached message in base64, decoded into a scratch copy that spills to
// disk past the pass's memory.
std::string EncodedMessage(std::size_t innerBytes) {
  std::string inner = "Subject: inner\r\n\r\n";
  while (inner.size() < innerBytes) inner += std::string(70, 'x') + "\r\n";
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t i = 0; i + 3 <= inner.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(inner[i]) << 16) |
                       (static_cast<unsigned char>(inner[i + 1]) << 8) |
                       static_cast<unsigned char>(inner[i + 2]);
    for (int k = 3; k >= 0; --k) encoded += kAlphabet[(v >> (6 * k)) & 63];
    if (encoded.size() % 78 == 76) encoded += "\r\n";
  }
  return "Subject: m\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\n"
         "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         encoded + "\r\n--z--\r\n";
}

std::string HeaderLines(std::size_t bytes) {
  std::string lines;
  while (lines.size() < bytes) lines += "X-Filler: " + std::string(60, 'a') + "\r\n";
  return lines;
}

// Every bound on what a sender controls: past it the pass fails with the
// limit named, the host is offered nothing more, and no temporary file stays.
TEST(HardeningTest, LimitsFailThePassNamingTheLimit) {
  struct Case {
    const char* what;
    std::string message;
    std::function<void(PassLimits&)> set;
    std::string detail;
  };
  const std::string nested = [] {
    std::string m = "Subject: deep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    std::string close;
    for (int i = 0; i < 70; ++i) {
      m += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
           std::to_string(i + 1) + "\r\n\r\n";
      close = "--b" + std::to_string(i) + "--\r\n" + close;
    }
    return m + close;
  }();
  const Case cases[] = {
      {"top header section past the default", "Subject: big\r\n" + HeaderLines(1 << 21) + "\r\nbody\r\n",
       nullptr, "header section over the limit of 1048576 bytes"},
      {"a part's header section", "Subject: p\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\n" +
           HeaderLines(5000) + "Content-Type: text/plain\r\n\r\nx\r\n--z--\r\n",
       [](PassLimits& l) { l.headerSectionBytes = 4096; }, "header section over the limit of 4096 bytes"},
      {"items past the limit", Items(6), [](PassLimits& l) { l.itemsPerMessage = 5; },
       "more items than the limit of 5"},
      {"temporary disk",
       "Subject: d\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n" +
           Attachment("z", "big.bin", std::string(20000, 'Q')) + "--z--\r\n", [](PassLimits& l) { l.temporaryDiskBytes = 10000; },
       "temporary files over the limit of 10000 bytes"},
      {"temporary disk of a spilled scratch copy", EncodedMessage(400000),
       [](PassLimits& l) { l.temporaryDiskBytes = 100000; },
       "temporary files over the limit of 100000 bytes"},
      {"nesting past the default", nested, nullptr, "nested deeper than the limit of 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScopedTempDir dir;
    WriteFileBytes(dir.File("in.eml"), c.message);
    RecordingSink sink;
    sink.certificationText = "Checked";
    MailProcessor engine;
    engine.sink = &sink;
    if (c.set) c.set(engine.limits);
    EXPECT_EQ(engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false),
              RewriteFailed);
    EXPECT_EQ(engine.failure.kind, FailureKind::kLimit);
    EXPECT_NE(engine.failure.detail.find(c.detail), std::string::npos) << engine.failure.detail;
    EXPECT_LE(sink.items.size(), engine.limits.itemsPerMessage);
    EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
  }
}

// Within the limits the same messages pass; a long name is shortened, not refused.
TEST(HardeningTest, WithinTheLimitsMessagesPassAndLongNamesAreCut) {
  test::ScopedTempDir dir;
  EXPECT_EQ(test::RunPass(dir, Items(5)).result, RewriteClean);
  EXPECT_EQ(test::RunPass(dir, "Subject: h\r\n" + HeaderLines(1 << 19) + "\r\nbody\r\n").result,
            RewriteClean);
  const std::string longName(10000, 'n');
  test::PassRun run = test::RunPass(
      dir, "Subject: n\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n" +
               Attachment("z", longName + ".exe", "QUJD") +
               "--z\r\nContent-Type: text/plain\r\n\r\nbegin 644 " + longName +
               "\r\n#86)C\r\n`\r\nend\r\n--z--\r\n");
  EXPECT_EQ(run.result, RewriteClean);
  ASSERT_EQ(run.sink.items.size(), 2u);
  // Shortened from the middle: the extension stays.
  EXPECT_EQ(run.sink.items[0].name, std::string(4092, 'n') + ".exe");
  EXPECT_EQ(run.sink.items[1].name, std::string(4096, 'n'));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Runs one pass over `path` in a child whose address space is capped at its
// own size now plus `headroom`, and returns the failure kind it ended with
// (kNone for success), or -1 when the child died.
int PassUnderMemoryLimit(const std::string& path, std::size_t headroom,
                         std::function<void(PassLimits&)> set) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* status = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (status == nullptr || std::fscanf(status, "%lu", &pages) != 1) ::_exit(100);
    std::fclose(status);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = pages * ::sysconf(_SC_PAGESIZE) + headroom;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(101);
    MailProcessor engine;
    if (set) set(engine.limits);
    const int result = engine.Process(path.c_str(), nullptr, false);
    ::_exit(result == RewriteFailed ? static_cast<int>(engine.failure.kind) : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a sender makes long used to be held whole, several times its size in
// memory: a 100 MB header section (of the message or of a part), a 100 MB
// begin line. Under a 64 MiB cap the pass now ends at the header limit or
// cuts the name; with the limit lifted, running out of memory is a failed
// pass, not a crash.
TEST(HardeningTest, LongSenderTextStaysWithinMemory) {
  test::ScopedTempDir dir;
  const std::string huge = HeaderLines(100u << 20);
  struct Case {
    const char* what;
    std::string message;
    FailureKind kind;
  };
  const Case cases[] = {
      {"message header", "Subject: huge\r\n" + huge + "\r\nbody\r\n", FailureKind::kLimit},
      {"part header",
       "Subject: p\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\n" + huge +
           "\r\nbody\r\n--z--\r\n",
       FailureKind::kLimit},
      {"begin line", "Subject: u\r\n\r\nbegin 644 " + std::string(100u << 20, 'n') +
                         "\r\n#86)C\r\n`\r\nend\r\n",
       FailureKind::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("huge.eml");
    WriteFileBytes(path, c.message);
    EXPECT_EQ(PassUnderMemoryLimit(path, 64u << 20, nullptr), static_cast<int>(c.kind));
  }
  WriteFileBytes(dir.File("huge.eml"), cases[0].message);
  EXPECT_EQ(PassUnderMemoryLimit(dir.File("huge.eml"), 64u << 20,
                                 [](PassLimits& l) { l.headerSectionBytes = UINT64_MAX; }),
            static_cast<int>(FailureKind::kMemory));
  EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
}
#endif

#if !defined(__SANITIZE_ADDRESS__)
// A decoder without its buffers used to report success: the host was offered
// an empty item as if whole and a kept part was written with an empty body.
TEST(HardeningTest, DecoderWithoutMemoryFailsThePass) {
  test::ScopedTempDir dir;
  WriteFileBytes(dir.File("in.eml"), NestedItemsMessage());
  RecordingSink sink;
  sink.certificationText = "Checked";
  MailProcessor engine;
  engine.sink = &sink;
  failDecoderBuffers = true;
  const int result = engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
  failDecoderBuffers = false;
  EXPECT_EQ(result, RewriteFailed);
  EXPECT_EQ(engine.failure.kind, FailureKind::kMemory);
  for (const test::ExtractedItem& item : sink.items) EXPECT_FALSE(item.bytes.empty()) << item.name;
  EXPECT_TRUE(dir.FilesWithPrefix("zel").empty());
}
#endif

}  // namespace
}  // namespace zel
