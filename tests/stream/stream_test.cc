// The byte streams: counts, flags and positions of every read, and what an
// output file holds after telling, truncating, flushing and failing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

// Larger than any buffer of the streams, so that every test crosses refills.
constexpr std::size_t kBig = 100000;

// Every byte value, NUL, CR and LF included, in a pattern that does not repeat
// with the buffer size.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

class StreamTest : public ::testing::Test {
 protected:
  // Writes `bytes` to a file and opens it for reading.
  void OpenInput(const std::string& bytes) {
    test::WriteFileBytes(dir_.File("in"), bytes);
    ASSERT_TRUE(input_.Open(dir_.File("in").c_str()));
  }
  void OpenOutput() { ASSERT_TRUE(output_.Open(dir_.File("out").c_str())); }
  std::string OutputBytes() const { return test::ReadFileBytes(dir_.File("out")); }

  test::ScopedTempDir dir_;
  InputStream input_;
  OutputStream output_;
};

// ---- ReadLine -------------------------------------------------------------

struct LineStep {
  std::string stored;
  std::size_t count;
  unsigned state;
};

struct LineCase {
  const char* name;
  std::string input;
  std::vector<LineStep> steps;
};

const std::string k1022(1022, 'a');
const std::string k1023(1023, 'b');

std::vector<LineCase> LineCases() {
  const unsigned kEnd = kEof | kFail;
  return {
      {"1022 bytes and LF", k1022 + "\n", {{k1022, 1023, kGood}, {"", 0, kEnd}}},
      {"1023 bytes and LF fit in one call", k1023 + "\n", {{k1023, 1024, kGood}, {"", 0, kEnd}}},
      {"1024 bytes and LF are cut",
       k1023 + "c\n",
       {{k1023, 1023, kFail}, {"c", 2, kGood}, {"", 0, kEnd}}},
      {"2046 bytes and LF: the second piece takes the LF",
       k1023 + k1023 + "\n",
       {{k1023, 1023, kFail}, {k1023, 1024, kGood}, {"", 0, kEnd}}},
      {"longer than two line buffers",
       k1023 + k1023 + k1022 + "xy\n",
       {{k1023, 1023, kFail},
        {k1023, 1023, kFail},
        {k1022 + "x", 1023, kFail},
        {"y", 2, kGood}}},
      {"1023 bytes at the end of the input", k1023, {{k1023, 1023, kEof}, {"", 0, kEnd}}},
      {"last line without LF", "ab\ncd", {{"ab", 3, kGood}, {"cd", 2, kEof}, {"", 0, kEnd}}},
      {"empty lines", "\n\n", {{"", 1, kGood}, {"", 1, kGood}, {"", 0, kEnd}}},
      {"CR is stored", "a\r\n\r\r\n", {{"a\r", 3, kGood}, {"\r\r", 3, kGood}}},
      {"NUL is stored", std::string("a\0b\n", 4), {{std::string("a\0b", 3), 4, kGood}}},
      {"empty input", "", {{"", 0, kEnd}, {"", 0, kEnd}}},
  };
}

TEST_F(StreamTest, ReadLineCountsAndFlags) {
  for (const LineCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    OpenInput(c.input);
    std::int64_t consumed = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i + 1));
      const LineStep& want = c.steps[i];
      char line[kLineBufferSize];
      std::memset(line, 'Z', sizeof line);
      input_.ReadLine(line);
      EXPECT_EQ(input_.Count(), want.count);
      EXPECT_EQ(input_.State(), want.state);
      ASSERT_LT(want.stored.size(), kLineBufferSize);
      EXPECT_EQ(std::string(line, want.stored.size()), want.stored);
      EXPECT_EQ(line[want.stored.size()], '\0');
      consumed += static_cast<std::int64_t>(input_.Count());
      EXPECT_EQ(input_.TellRead(), consumed);
      // As the engine does: a cut line is read on after removing kFail.
      if (input_.Count() > 0 && (input_.State() & kFail) != 0) {
        input_.SetState(input_.State() & ~static_cast<unsigned>(kFail));
      }
    }
  }
}

// Lines of every length from 0 to past two line buffers, with LF and CR LF
// ends, over several stream buffers: the pieces put together give back the
// input, and TellRead follows the counts exactly.
TEST_F(StreamTest, ReadLineReassemblesLargeInput) {
  std::string input;
  for (std::size_t len = 0; input.size() < 3 * kBig; len = (len + 97) % 2600) {
    input += std::string(len, static_cast<char>('A' + len % 26));
    input += len % 3 == 0 ? "\r\n" : "\n";
  }
  input += "tail without line end";
  OpenInput(input);
  std::string rebuilt;
  std::int64_t consumed = 0;
  char line[kLineBufferSize];
  for (;;) {
    input_.ReadLine(line);
    const std::size_t count = input_.Count();
    if (count == 0) break;
    const bool cut = (input_.State() & kFail) != 0;
    const bool tookLf = !cut && (input_.State() & kEof) == 0;
    ASSERT_EQ(std::strlen(line) + (tookLf ? 1 : 0), count);
    rebuilt.append(line);
    if (tookLf) rebuilt += '\n';
    consumed += static_cast<std::int64_t>(count);
    ASSERT_EQ(input_.TellRead(), consumed);
    if (cut) input_.SetState(input_.State() & ~static_cast<unsigned>(kFail));
  }
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kEof | kFail));
  EXPECT_EQ(rebuilt.size(), input.size());
  EXPECT_TRUE(rebuilt == input);
}

// ---- state rules ------------------------------------------------------------

TEST_F(StreamTest, ReadsRefusedWhileStateNotEmpty) {
  const unsigned states[] = {kEof, kFail, kBad, kEof | kFail};
  for (unsigned state : states) {
    SCOPED_TRACE("state " + std::to_string(state));
    OpenInput("abc\ndef\n");
    char c = 'x';
    ASSERT_TRUE(input_.ReadChar(c));
    const std::int64_t before = input_.TellRead();
    const unsigned refused = state | kFail;

    input_.SetState(state);
    char line[kLineBufferSize] = "junk";
    input_.ReadLine(line);
    EXPECT_EQ(line[0], '\0');
    EXPECT_EQ(input_.Count(), 0u);
    EXPECT_EQ(input_.State(), refused);

    input_.SetState(state);
    EXPECT_FALSE(input_.ReadChar(c));
    EXPECT_EQ(input_.Count(), 0u);
    EXPECT_EQ(input_.State(), refused);

    input_.SetState(state);
    char block[8];
    EXPECT_EQ(input_.ReadBlock(block, sizeof block), 0u);
    EXPECT_EQ(input_.Count(), 0u);
    EXPECT_EQ(input_.State(), refused);

    input_.SetState(state);
    input_.PutBackChar('a');
    EXPECT_EQ(input_.State(), refused);

    // Nothing moved, and telling works whatever the state.
    EXPECT_EQ(input_.TellRead(), before);
    EXPECT_EQ(input_.State(), refused);
    input_.SetState(kGood);
    input_.ReadLine(line);
    EXPECT_STREQ(line, "bc");
  }
}

// ---- ReadChar, PutBackChar, TellRead ------------------------------------------

TEST_F(StreamTest, ReadCharPutBackAndTell) {
  const std::string data = Pattern(kBig);
  OpenInput(data);
  char c = 0;
  EXPECT_EQ(input_.TellRead(), 0);
  // Nothing has been read yet: there is nothing to push back.
  input_.PutBackChar('q');
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kFail));
  EXPECT_EQ(input_.TellRead(), 0);
  input_.SetState(kGood);

  for (std::size_t i = 0; i < data.size(); ++i) {
    ASSERT_TRUE(input_.ReadChar(c)) << i;
    ASSERT_EQ(c, data[i]) << i;
    ASSERT_EQ(input_.Count(), 1u);
    if (i % 4093 == 0 || i % 32768 == 0 || i % 32768 == 32767) {
      // The byte pushed back counts as unread and comes back from every kind of read.
      input_.PutBackChar(c);
      ASSERT_EQ(input_.State(), static_cast<unsigned>(kGood)) << i;
      ASSERT_EQ(input_.TellRead(), static_cast<std::int64_t>(i)) << i;
      char again = 0;
      if (i % 2 == 0) {
        ASSERT_TRUE(input_.ReadChar(again));
      } else {
        ASSERT_EQ(input_.ReadBlock(&again, 1), 1u);
      }
      ASSERT_EQ(again, data[i]) << i;
    }
    ASSERT_EQ(input_.TellRead(), static_cast<std::int64_t>(i + 1));
  }
  EXPECT_FALSE(input_.ReadChar(c));
  EXPECT_EQ(input_.Count(), 0u);
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kEof | kFail));
  EXPECT_EQ(input_.TellRead(), static_cast<std::int64_t>(kBig));
}

TEST_F(StreamTest, PutBackCharBeforeReadLine) {
  OpenInput("Xline\nnext\n");
  char c = 0;
  ASSERT_TRUE(input_.ReadChar(c));
  input_.PutBackChar(c);
  char line[kLineBufferSize];
  input_.ReadLine(line);
  EXPECT_STREQ(line, "Xline");
  EXPECT_EQ(input_.Count(), 6u);
  EXPECT_EQ(input_.TellRead(), 6);
}

// ---- ReadBlock ----------------------------------------------------------------

TEST_F(StreamTest, ReadBlockInPiecesAndShortLastRead) {
  const std::string data = Pattern(kBig);
  OpenInput(data);
  std::string got;
  std::vector<char> block(8192);
  for (;;) {
    std::size_t n = input_.ReadBlock(block.data(), block.size());
    EXPECT_EQ(input_.Count(), n);
    got.append(block.data(), n);
    EXPECT_EQ(input_.TellRead(), static_cast<std::int64_t>(got.size()));
    if (n < block.size()) {
      EXPECT_EQ(n, kBig % 8192);
      EXPECT_EQ(input_.State(), static_cast<unsigned>(kEof | kFail));
      break;
    }
    EXPECT_EQ(input_.State(), static_cast<unsigned>(kGood));
  }
  EXPECT_TRUE(got == data);
}

// Reads larger than the stream buffer, from a partly consumed buffer: exact
// bytes and positions, and a short read only where the input ends.
TEST_F(StreamTest, ReadBlockLargeReadsAreExact) {
  const std::string data = Pattern(3 * kBig);
  OpenInput(data);
  char c = 0;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(input_.ReadChar(c));
  std::vector<char> block(2 * kBig);
  ASSERT_EQ(input_.ReadBlock(block.data(), 70000), 70000u);
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kGood));
  EXPECT_TRUE(std::string(block.data(), 70000) == data.substr(10, 70000));
  EXPECT_EQ(input_.TellRead(), 70010);
  // A small read after a large one comes from the right place.
  ASSERT_TRUE(input_.ReadChar(c));
  EXPECT_EQ(c, data[70010]);
  ASSERT_EQ(input_.ReadBlock(block.data(), 2 * kBig), 2 * kBig);
  EXPECT_TRUE(std::string(block.data(), 2 * kBig) == data.substr(70011, 2 * kBig));
  const std::size_t rest = data.size() - 70011 - 2 * kBig;
  EXPECT_EQ(input_.ReadBlock(block.data(), 2 * kBig), rest);
  EXPECT_EQ(input_.Count(), rest);
  EXPECT_TRUE(std::string(block.data(), rest) == data.substr(data.size() - rest));
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kEof | kFail));
  EXPECT_EQ(input_.TellRead(), static_cast<std::int64_t>(data.size()));
}

// ---- SeekRead -----------------------------------------------------------------

TEST_F(StreamTest, SeekReadInsideAndOutsideTheBufferedWindow) {
  const std::string data = Pattern(3 * kBig);
  OpenInput(data);
  struct Seek {
    std::int64_t offset;
    std::size_t readAfter;  // bytes read with ReadBlock after the seek
  };
  const Seek seeks[] = {
      {5, 3},           // back inside the first buffer
      {40000, 10},      // forward beyond it
      {39990, 20},      // back into the current buffer, across its start
      {5, 1},           // far back
      {250000, 30000},  // far forward, reading across a refill
      {270000, 1},      // forward inside the window that read left
      {0, 0},
      {299999, 1},  // the last byte
  };
  std::vector<char> block(kBig);
  for (const Seek& s : seeks) {
    SCOPED_TRACE("seek to " + std::to_string(s.offset));
    input_.SeekRead(s.offset);
    EXPECT_EQ(input_.State(), static_cast<unsigned>(kGood));
    EXPECT_EQ(input_.TellRead(), s.offset);
    ASSERT_EQ(input_.ReadBlock(block.data(), s.readAfter), s.readAfter);
    EXPECT_TRUE(std::string(block.data(), s.readAfter) ==
                data.substr(static_cast<std::size_t>(s.offset), s.readAfter));
    EXPECT_EQ(input_.TellRead(), s.offset + static_cast<std::int64_t>(s.readAfter));
  }
}

TEST_F(StreamTest, SeekReadAfterTheEnd) {
  const std::string data = Pattern(kBig);
  OpenInput(data);
  std::vector<char> block(2 * kBig);
  EXPECT_EQ(input_.ReadBlock(block.data(), block.size()), kBig);
  ASSERT_EQ(input_.State(), static_cast<unsigned>(kEof | kFail));

  // Seeking leaves the state alone: reads stay refused until it is emptied.
  input_.SeekRead(50);
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kEof | kFail));
  EXPECT_EQ(input_.TellRead(), 50);
  char c = 0;
  EXPECT_FALSE(input_.ReadChar(c));
  EXPECT_EQ(input_.TellRead(), 50);

  input_.SetState(kGood);
  input_.SeekRead(50);
  ASSERT_TRUE(input_.ReadChar(c));
  EXPECT_EQ(c, data[50]);

  // Past the end of the file: the seek itself succeeds, the next read finds the end.
  input_.SeekRead(2 * kBig);
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kGood));
  EXPECT_EQ(input_.TellRead(), static_cast<std::int64_t>(2 * kBig));
  EXPECT_FALSE(input_.ReadChar(c));
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kEof | kFail));

  input_.SetState(kGood);
  input_.SeekRead(-1);
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kFail));
}

// ---- opening --------------------------------------------------------------------

TEST_F(StreamTest, OpenFailures) {
  const std::string missing = dir_.File("missing");
  EXPECT_FALSE(input_.Open(missing.c_str()));
  EXPECT_FALSE(input_.IsOpen());
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kFail));
  EXPECT_FALSE(platform::FileExists(missing.c_str()));
  EXPECT_EQ(input_.TellRead(), -1);

  EXPECT_FALSE(output_.Open(dir_.File("no/such/dir").c_str()));
  EXPECT_FALSE(output_.IsOpen());
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kFail));
  EXPECT_EQ(output_.TellWrite(), -1);
  output_.WriteText("x");
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kFail));

  // A stream that failed to open can open another file afterwards.
  OpenInput("ok\n");
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kGood));
}

TEST_F(StreamTest, OutputOpenTruncatesAnExistingFile) {
  test::WriteFileBytes(dir_.File("out"), std::string(5000, 'x'));
  OpenOutput();
  output_.WriteText("new");
  output_.Close();
  EXPECT_EQ(OutputBytes(), "new");
}

// ---- OutputStream ------------------------------------------------------------------

TEST_F(StreamTest, WritesKeepEveryByte) {
  OpenOutput();
  const std::string big = Pattern(kBig);
  output_.WriteText("text\0hidden");  // text ends at its NUL
  output_.WriteBytes("a\0b", 3);
  output_.PutChar('\0').PutChar('\r').PutChar('\n');
  output_.WriteBytes(big.data(), big.size());
  output_.WriteBytes(nullptr, 0);
  for (char c : big.substr(0, 40000)) output_.PutChar(c);
  EXPECT_EQ(output_.TellWrite(), static_cast<std::int64_t>(4 + 3 + 3 + kBig + 40000));
  output_.Close();
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
  EXPECT_TRUE(OutputBytes() ==
              std::string("texta\0b\0\r\n", 10) + big + big.substr(0, 40000));
}

// The walker's sequence: tell before a part, write it, drop it by
// truncating back, write on. The dropped part is longer than what follows, so
// a truncation that only moved the write position would leave its tail.
TEST_F(StreamTest, TruncateAtDropsEverythingAfterTheMark) {
  struct Step {
    const char* name;
    std::size_t before;   // bytes written before the mark
    bool flushAtMark;     // Flush right after telling the mark
    std::size_t dropped;  // bytes written after the mark, then dropped
    std::size_t after;    // bytes written after the truncation
  };
  const Step steps[] = {
      {"inside the buffer", 100, false, 50, 10},
      {"mark in the file, dropped bytes still buffered", 100, true, 50, 10},
      {"dropped bytes partly flushed", 100, false, 40000, 10},
      {"mark after a flush by size", 50000, false, 200000, 7},
      {"dropped part written in one large call", 10, false, 3 * kBig, 0},
      {"truncate to the start", 0, true, 70000, 3},
      {"empty part", 500, false, 0, 5},
  };
  const std::string data = Pattern(4 * kBig);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    OpenOutput();
    output_.WriteBytes(data.data(), s.before);
    const std::int64_t mark = output_.TellWrite();
    ASSERT_EQ(mark, static_cast<std::int64_t>(s.before));
    if (s.flushAtMark) output_.Flush();
    output_.WriteBytes(data.data() + s.before, s.dropped);
    ASSERT_EQ(output_.TellWrite(), mark + static_cast<std::int64_t>(s.dropped));
    output_.TruncateAt(mark);
    EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
    EXPECT_EQ(output_.TellWrite(), mark);
    const std::string tail(s.after, 'T');
    output_.WriteBytes(tail.data(), tail.size());
    EXPECT_EQ(output_.TellWrite(), mark + static_cast<std::int64_t>(s.after));
    output_.Close();
    EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
    const std::string got = OutputBytes();
    EXPECT_EQ(got.size(), s.before + s.after);
    EXPECT_TRUE(got == data.substr(0, s.before) + tail);
  }
}

// A mark beyond what was written (told before an earlier, lower truncation):
// the file grows to it and keeps every byte written before it.
TEST_F(StreamTest, TruncateAtBeyondTheEndKeepsBufferedBytes) {
  OpenOutput();
  output_.WriteText("flushed");
  output_.Flush();
  output_.WriteText("buffered");
  output_.TruncateAt(20);
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
  EXPECT_EQ(output_.TellWrite(), 20);
  output_.WriteText("!");
  output_.Close();
  EXPECT_TRUE(OutputBytes() == std::string("flushedbuffered\0\0\0\0\0!", 21));
}

// Nested parts drop inner parts and then outer ones; check a mixed sequence of
// writes, flushes and truncations against a model of the file.
TEST_F(StreamTest, TellWriteAndTruncateAtFollowAModel) {
  OpenOutput();
  std::string model;
  std::vector<std::int64_t> marks;
  std::uint32_t r = 12345;
  auto next = [&r](std::uint32_t n) {
    r = r * 1103515245u + 12345u;
    return (r >> 8) % n;
  };
  for (int i = 0; i < 2000; ++i) {
    switch (next(6)) {
      case 0:
      case 1: {
        std::size_t n = next(4) == 0 ? next(70000) : next(300);
        std::string bytes(n, static_cast<char>('a' + i % 26));
        output_.WriteBytes(bytes.data(), n);
        model += bytes;
        break;
      }
      case 2:
        output_.PutChar(static_cast<char>(i));
        model += static_cast<char>(i);
        break;
      case 3:
        marks.push_back(output_.TellWrite());
        ASSERT_EQ(marks.back(), static_cast<std::int64_t>(model.size()));
        break;
      case 4:
        if (!marks.empty()) {
          std::int64_t mark = marks.back();
          marks.pop_back();
          if (mark <= static_cast<std::int64_t>(model.size())) {
            output_.TruncateAt(mark);
            model.resize(static_cast<std::size_t>(mark));
          }
        }
        break;
      case 5:
        if (next(3) == 0) output_.Flush();
        break;
    }
    ASSERT_EQ(output_.State(), static_cast<unsigned>(kGood)) << i;
    ASSERT_EQ(output_.TellWrite(), static_cast<std::int64_t>(model.size())) << i;
  }
  output_.Close();
  EXPECT_TRUE(OutputBytes() == model);
}

TEST_F(StreamTest, WritesRefusedWhileStateNotEmpty) {
  const unsigned states[] = {kFail, kBad, kEof};
  for (unsigned state : states) {
    SCOPED_TRACE("state " + std::to_string(state));
    OpenOutput();
    output_.WriteText("kept ");
    output_.SetState(state);
    output_.WriteText("text");
    EXPECT_EQ(output_.State(), state | kFail);
    output_.SetState(state);
    output_.WriteBytes("bytes", 5);
    EXPECT_EQ(output_.State(), state | kFail);
    output_.SetState(state);
    output_.PutChar('c');
    EXPECT_EQ(output_.State(), state | kFail);
    const std::string big(kBig, 'B');
    output_.WriteBytes(big.data(), big.size());
    // Telling still works and shows that nothing was taken.
    EXPECT_EQ(output_.TellWrite(), 5);
    output_.SetState(kGood);
    output_.WriteText("again");
    output_.Close();
    EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
    EXPECT_EQ(OutputBytes(), "kept again");
  }
}

// The null device takes every write and every truncation: a pass that drops
// a part after more than a buffer of output must not fail there.
TEST_F(StreamTest, NullDeviceTakesWritesAndTruncations) {
  ASSERT_TRUE(output_.Open(platform::NullDevicePath()));
  const std::string big = Pattern(kBig);
  output_.WriteBytes(big.data(), big.size());
  const std::int64_t mark = output_.TellWrite();
  output_.WriteBytes(big.data(), big.size());
  output_.TruncateAt(mark);
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
  EXPECT_EQ(output_.TellWrite(), mark);
  output_.WriteText("end");
  output_.TruncateAt(0);
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
  output_.Close();
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
  EXPECT_FALSE(output_.HadError());
}

#if defined(__linux__)
// /dev/full refuses every write with an error.
TEST_F(StreamTest, WriteErrorSetsFailAndBad) {
  struct Case {
    const char* name;
    std::size_t size;  // a buffered write fails at the flush, a large one at once
    bool flush;
  };
  const Case cases[] = {{"buffered, then flushed", 10, true}, {"larger than the buffer", kBig, false}};
  const std::string big(kBig, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(output_.Open("/dev/full"));
    output_.WriteBytes(big.data(), c.size);
    if (c.flush) {
      EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
      output_.Flush();
    }
    EXPECT_EQ(output_.State(), static_cast<unsigned>(kFail | kBad));
    EXPECT_TRUE(output_.HadError());
    output_.PutChar('x');
    EXPECT_EQ(output_.State(), static_cast<unsigned>(kFail | kBad));
    // Nothing is buffered any more: the close itself succeeds and empties the
    // state, but the error is still known.
    output_.Close();
    EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
    EXPECT_TRUE(output_.HadError());
  }
}

TEST_F(StreamTest, CloseReportsAFailedFinalFlush) {
  ASSERT_TRUE(output_.Open("/dev/full"));
  output_.WriteText("still buffered");
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
  output_.Close();
  EXPECT_NE(output_.State() & kFail, 0u);
  EXPECT_TRUE(output_.HadError());
  EXPECT_FALSE(output_.IsOpen());

  // A new file starts with a clean record.
  OpenOutput();
  EXPECT_FALSE(output_.HadError());
  output_.WriteText("fine");
  output_.Close();
  EXPECT_EQ(output_.State(), static_cast<unsigned>(kGood));
  EXPECT_FALSE(output_.HadError());
  EXPECT_EQ(OutputBytes(), "fine");
}

// Reading /proc/self/mem at offset 0 fails with an I/O error.
TEST_F(StreamTest, ReadErrorSetsFailAndBadNotEof) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE("read kind " + std::to_string(kind));
    ASSERT_TRUE(input_.Open("/proc/self/mem"));
    char line[kLineBufferSize];
    char c = 0;
    if (kind == 0) {
      input_.ReadLine(line);
    } else if (kind == 1) {
      EXPECT_FALSE(input_.ReadChar(c));
    } else {
      EXPECT_EQ(input_.ReadBlock(line, 1), 0u);
    }
    EXPECT_EQ(input_.Count(), 0u);
    EXPECT_NE(input_.State() & kBad, 0u);
    EXPECT_NE(input_.State() & kFail, 0u);
    if (kind != 2) {
      EXPECT_EQ(input_.State() & kEof, 0u);
    }
    EXPECT_TRUE(input_.HadError());
    // HadError survives SetState, so that a pass can tell an error from the end.
    input_.SetState(kGood);
    EXPECT_TRUE(input_.HadError());
    input_.Close();
  }
}
#endif

#if defined(ZEL_FAULT_INJECTION)
// Every platform call is counted: reading lines and bytes and telling
// positions costs one system read per stream buffer, not one per byte.
TEST_F(StreamTest, ReadingCostsOneSystemCallPerBuffer) {
  std::string data;
  while (data.size() < 4 * kBig) data += "a line of text\r\n";
  OpenInput(data);
  platform::ArmFault(0);
  char line[kLineBufferSize];
  char c = 0;
  for (int i = 0;; ++i) {
    input_.TellRead();
    if (i % 3 == 0) {
      if (!input_.ReadChar(c)) break;
      input_.PutBackChar(c);
    }
    input_.ReadLine(line);
    if (input_.Count() == 0) break;
  }
  EXPECT_LE(platform::FaultCallsCounted(), data.size() / 32768 + 2);

  OpenOutput();
  platform::ArmFault(0);
  for (char ch : data) {
    output_.PutChar(ch);
    output_.TellWrite();
  }
  output_.Close();
  EXPECT_LE(platform::FaultCallsCounted(), data.size() / 32768 + 3);
  platform::ArmFault(0);
}

TEST_F(StreamTest, InjectedFaultsSetTheErrorFlags) {
  const std::string data = Pattern(kBig);
  OpenInput(data);
  char line[kLineBufferSize];
  platform::ArmFault(1);  // the next ReadFile
  input_.ReadLine(line);
  EXPECT_EQ(input_.State(), static_cast<unsigned>(kFail | kBad));
  EXPECT_TRUE(input_.HadError());

  OpenOutput();
  output_.WriteText("abc");
  const std::int64_t mark = output_.TellWrite();
  output_.Flush();
  output_.WriteBytes(data.data(), data.size());
  platform::ArmFault(1);  // the truncation
  output_.TruncateAt(mark);
  EXPECT_NE(output_.State() & kFail, 0u);
  EXPECT_TRUE(output_.HadError());
  platform::ArmFault(0);
}
#endif

}  // namespace
}  // namespace zel
