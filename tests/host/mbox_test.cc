#include "host/mbox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zel::host {
namespace {

struct Message {
  std::string from;
  std::string bytes;
  bool operator==(const Message& o) const { return from == o.from && bytes == o.bytes; }
};

void PrintTo(const Message& m, std::ostream* out) { *out << ::testing::PrintToString(m.from + m.bytes); }

struct Collect : MboxSplitter::Handler {
  std::vector<Message> messages;
  bool open = false;
  bool Start(const std::string& from) override {
    if (open) return false;
    open = true;
    messages.push_back({from, ""});
    return true;
  }
  bool Bytes(const char* data, std::size_t size) override {
    if (!open) return false;
    messages.back().bytes.append(data, size);
    return true;
  }
  bool End() override {
    open = !open;
    return !open;
  }
};

// The mbox split with every piece `step` bytes long.
std::vector<Message> Split(const std::string& mbox, std::size_t step, std::string* error = nullptr) {
  Collect collect;
  MboxSplitter splitter(collect);
  bool ok = true;
  for (std::size_t at = 0; ok && at < mbox.size(); at += step) {
    ok = splitter.Feed(mbox.data() + at, std::min(step, mbox.size() - at));
  }
  ok = ok && splitter.Finish();
  if (error != nullptr) *error = splitter.Error();
  if (!ok) return {};
  EXPECT_FALSE(collect.open);
  return collect.messages;
}

std::string Write(const std::vector<Message>& messages, std::size_t step) {
  std::string out;
  for (const Message& m : messages) {
    MboxQuoter quoter([&](const char* d, std::size_t n) { return out.append(d, n), true; }, m.from);
    for (std::size_t at = 0; at < m.bytes.size(); at += step) {
      EXPECT_TRUE(quoter.Feed(m.bytes.data() + at, std::min(step, m.bytes.size() - at)));
    }
    EXPECT_TRUE(quoter.Finish());
  }
  return out;
}

const std::string kFrom1 = "From a@example.org Thu Jan  1 00:00:00 2026\n";
const std::string kFrom2 = "From b@example.org Fri Jan  2 00:00:00 2026\r\n";

TEST(MboxTest, SplitsUnquotesAndWritesBackAtEveryPieceSize) {
  // Quoted lines at every depth, a "From " inside a line, an unquoted one not
  // after an empty line (an mboxo writer's), empty lines of both line ends,
  // and a message whose empty last line is its own.
  const std::string body2 = "Subject: two\r\n\r\n>>>From deep\r\nFrom\r\n>From\r\n";
  // The file as mboxrd writes it: one more '>' on each quoted line.
  const std::string written = kFrom1 + "Subject: one\n\n>>From here\n>>>From there\n>From mid-paragraph\n"
                              "say From x\n\n\n" + kFrom2 + "Subject: two\r\n\r\n>>>>From deep\r\nFrom\r\n>From\r\n\n";
  const std::vector<Message> want = {{kFrom1, "Subject: one\n\n>From here\n>>From there\nFrom mid-paragraph\nsay From x\n\n"},
                                     {kFrom2, body2}};
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, written.size()}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Split(written, step), want);
    EXPECT_EQ(Write(want, step), written);
  }
}

TEST(MboxTest, EdgesOfTheFile) {
  struct Case {
    const char* what;
    std::string mbox;
    std::vector<Message> want;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"no empty line at the end", kFrom1 + "a\nb", {{kFrom1, "a\nb"}}},
      {"a lone From line", "From x", {{"From x", ""}}},
      {"empty lines kept but the last", kFrom1 + "a\n\n\n\n", {{kFrom1, "a\n\n\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t step : {std::size_t{1}, std::size_t{4096}}) EXPECT_EQ(Split(c.mbox, step), c.want);
  }
  std::string error;
  EXPECT_TRUE(Split("Subject: not an mbox\n\nbody\n", 5, &error).empty());
  EXPECT_NE(error.find("not an mbox"), std::string::npos);
}

TEST(MboxTest, WriterEndsEveryMessageOnALine) {
  EXPECT_EQ(Write({{kFrom1, "no line end"}, {"", "From x\n"}}, 3),
            kFrom1 + "no line end\n\n" + DefaultFromLine() + ">From x\n\n");
  // A line of '>'s longer than the writer looks at is written as it is.
  const std::string quotes(5000, '>');
  EXPECT_EQ(Write({{kFrom1, quotes + "From x\n"}}, 100), kFrom1 + quotes + "From x\n\n");
}

}  // namespace
}  // namespace zel::host
