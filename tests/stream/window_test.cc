// Windows over a parent stream and scratch copies: whatever is read, in
// whatever pieces and after whatever seeks, is the bytes the filter gives or
// the bytes written, and a window leaves its parent where it ends.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "stream/scratch_buffer.h"
#include "stream/stream.h"
#include "stream/window.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

// Upper-cases every line up to an "END" line (which ends the window at its
// start), so that a window's bytes differ from its parent's.
class UpperUntilEnd : public WindowFilter {
 public:
  // Fills out with upper-cased pieces from ReadLine and returns the bytes written. It stops with
  // ended untouched once less than a line buffer of room is left, so a capacity below
  // kLineBufferSize gives 0 without an end.
  std::size_t Next(InputStream& parent, char* line, char* out, std::size_t capacity,
                   unsigned& state, bool& ended) override {
    std::size_t written = 0;
    while (capacity - written >= kLineBufferSize) {
      // Told before the read, so that the END line can be given back to the parent.
      const std::int64_t mark = parent.TellRead();
      parent.ReadLine(line);
      const std::size_t count = parent.Count();
      if (count == 0 || std::string(line) == "END") {
        // A read at the end of the input leaves kEof and kFail. SeekRead does not clear them, and
        // they would refuse the parent's next read.
        parent.SetState(kGood);
        parent.SeekRead(mark);
        ended = true;
        return written;
      }
      // The rest of a cut line can be read only without kFail. kEof stays, so after a last line
      // without LF the next count is 0 and the window ends.
      if ((parent.State() & kFail) != 0) parent.SetState(parent.State() & ~unsigned{kFail});
      for (std::size_t i = 0; i < count; ++i) {
        // The count includes the LF, which is not stored: "ab\n" counts 3 with length 2, so index
        // 2 gives the LF. A cut piece counts just its length and gets none.
        const char c = i < std::strlen(line) ? line[i] : '\n';
        out[written++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      }
      ++state;
    }
    return written;
  }
};

std::string Lines(std::size_t count, std::size_t width) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    s += "line " + std::to_string(i) + " " + std::string(i % width, 'a' + i % 26) + "\n";
  }
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s;
}

TEST(WindowTest, ReadsSeeksAndLeavesTheParentAtItsEnd) {
  test::ScopedTempDir dir;
  const std::string body = Lines(3000, 90);
  test::WriteFileBytes(dir.File("in"), "head\n" + body + "END\ntail\n");
  InputStream parent;
  ASSERT_TRUE(parent.Open(dir.File("in").c_str()));
  char line[kLineBufferSize];
  // With "head" consumed, offset 0 of the window is the first byte of body.
  parent.ReadLine(line);

  UpperUntilEnd filter;
  Window window(parent, filter);
  InputStream in;
  ASSERT_TRUE(in.Open(window, true));
  const std::string want = Upper(body);
  // The fixed seed repeats the same steps in every run.
  std::mt19937 random(7);
  // Reads of every size from single bytes to more than a buffer, and seeks
  // back and forth, the way the engine's readers mix them.
  std::int64_t at = 0;
  for (int step = 0; step < 400; ++step) {
    if (random() % 4 == 0) {
      at = static_cast<std::int64_t>(random() % want.size());
      in.SetState(kGood);
      in.SeekRead(at);
      ASSERT_EQ(in.TellRead(), at);
    }
    // Asks for 1 to 20000 bytes. Once the end is reached, reads give nothing and match the empty
    // substr at want.size() until the next seek.
    std::string got(1 + random() % 20000, '\0');
    got.resize(in.ReadBlock(got.data(), got.size()));
    ASSERT_EQ(got, want.substr(static_cast<std::size_t>(at), got.size())) << "step " << step;
    at += static_cast<std::int64_t>(got.size());
    ASSERT_EQ(in.TellRead(), at);
  }
  in.Close();
  // The last step may have stopped anywhere, so the rest is skipped before the parent is used
  // again.
  ASSERT_TRUE(window.SkipToEnd());
  EXPECT_FALSE(window.Failed());
  parent.ReadLine(line);
  EXPECT_STREQ(line, "END");
}

// The outer window holds back the END line, so the inner filter ends on a count of 0 instead.
TEST(WindowTest, WindowOverAWindow) {
  test::ScopedTempDir dir;
  const std::string body = Lines(500, 40);
  test::WriteFileBytes(dir.File("in"), body + "END\n");
  InputStream parent;
  ASSERT_TRUE(parent.Open(dir.File("in").c_str()));
  UpperUntilEnd outer;
  Window first(parent, outer);
  InputStream middle;
  ASSERT_TRUE(middle.Open(first, true));
  UpperUntilEnd inner;
  Window second(middle, inner);
  InputStream in;
  ASSERT_TRUE(in.Open(second, true));
  // Ten bytes more than the body, so that anything delivered past its end would show.
  std::string all(body.size() + 10, '\0');
  all.resize(in.ReadBlock(all.data(), all.size()));
  EXPECT_EQ(all, Upper(body));
  in.SetState(kGood);
  in.SeekRead(5);
  char c = 0;
  ASSERT_TRUE(in.ReadChar(c));
  EXPECT_EQ(c, Upper(body)[5]);
}

TEST(ScratchBufferTest, MemoryFirstThenAnUnnamedFile) {
  struct Case {
    const char* name;
    std::size_t budget;
    bool spills;
  } cases[] = {{"all in memory", 1 << 20, false}, {"part spilled", 40 * 1024, true},
               {"no memory", 0, true}};
  // 160490 bytes: they fit in 1 << 20, exceed 40 * 1024 and need the file entirely when the budget
  // is 0.
  const std::string bytes = Lines(4000, 60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedTempDir dir;
    ScratchBudget budget;
    budget.bytesLeft = c.budget;
    {
      ScratchBuffer scratch(budget);
      EXPECT_FALSE(scratch.Spilled());  // nothing written: no file
      OutputStream out;
      ASSERT_TRUE(out.Open(scratch));
      out.WriteBytes(bytes.data(), bytes.size());
      out.Close();
      // Checked after Close, since a failed final flush shows only then.
      ASSERT_TRUE(out.Good());
      EXPECT_EQ(scratch.Spilled(), c.spills);
      EXPECT_EQ(scratch.Size(), static_cast<std::int64_t>(bytes.size()));
      EXPECT_EQ(dir.FilesWithPrefix("z").size(), 0u) << "a spill file has a name";
      InputStream in;
      ASSERT_TRUE(in.Open(scratch, true));
      // 50000 lies beyond the 40960 bytes of the middle budget; 0 and 123 start below it and read
      // across.
      for (std::int64_t from : {std::int64_t{0}, std::int64_t{50000}, std::int64_t{123}}) {
        in.SetState(kGood);
        in.SeekRead(from);
        std::string got(bytes.size(), '\0');
        got.resize(in.ReadBlock(got.data(), got.size()));
        EXPECT_EQ(got, bytes.substr(static_cast<std::size_t>(from)));
      }
    }
    // The inner block has destroyed the scratch buffer by now, which must return what it took from
    // the budget.
    EXPECT_EQ(budget.bytesLeft, c.budget) << "memory not given back";
  }
}

}  // namespace
}  // namespace zel
