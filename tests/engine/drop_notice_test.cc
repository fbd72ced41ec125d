// Notices in place of dropped items: where the host drops an item and gives
// the pass a notice writer, an inline text part stands where the item's body
// part was; without one, nothing does.
#include "engine/drop_notice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mail_processor.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

class Notices : public NoticeWriter {
 public:
  bool answer = true;
  // One entry per call, in call order. Entries pile up when the same object serves a second pass,
  // so index checks belong before that pass.
  std::vector<std::vector<std::string>> asked;
  bool NoticeText(const std::vector<std::string>& names, std::string& text) override {
    asked.push_back(names);
    // The loop below appends, so whatever the caller left in the string has to go first.
    text.clear();
    // The line ends in a bare line feed, while the tests look for "\r\n" after the name: they also
    // check that the pass writes message line ends.
    for (const std::string& n : names) text += "removed: " + n + "\n";
    return answer;
  }
};

struct NoticeRun {
  int result = 0;
  std::string output;
  std::vector<std::string> offered;
};

// Runs one pass over the message with its input and output files in dir, then reads the output
// back. A null notices is allowed and means a host without a writer. A second call on the same dir
// would overwrite both files.
NoticeRun PassWith(const test::ScopedTempDir& dir, const std::string& message, NoticeWriter* notices,
             std::vector<std::string> drop) {
  test::WriteFileBytes(dir.File("in.eml"), message);
  test::RecordingSink sink;
  sink.certificationText = "Checked";
  // The mark reappears as x-zel-checked=m in the notice header that the first test spells out, so
  // the two must change together.
  sink.checkedMark = "m";
  sink.dropNames = std::move(drop);
  MailProcessor engine;
  engine.sink = &sink;
  engine.noticeWriter = notices;
  NoticeRun run;
  run.result = engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
  run.output = test::ReadFileBytes(dir.File("out.eml"));
  for (const test::ExtractedItem& item : sink.items) run.offered.push_back(item.name);
  return run;
}

// Items at two levels: a.exe directly in the outer multipart, b.exe and c.exe side by side in an
// inner one, with plain text and a GIF around them to be kept.
const char kMixed[] =
    "From: a@b\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=mix\r\n\r\n"
    "--mix\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n"
    "--mix\r\nContent-Type: application/octet-stream; name=\"a.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA\r\n"
    "--mix\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\n"
    "--in\r\nContent-Type: application/octet-stream; name=\"b.exe\"\r\n\r\nBBBB\r\n"
    "--in\r\nContent-Type: application/octet-stream; name=\"c.exe\"\r\n\r\nCCCC\r\n"
    "--in--\r\n"
    "--mix\r\nContent-Type: image/gif; name=\"kept.gif\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nR0lGODlh\r\n--mix--\r\n";

TEST(DropNoticeTest, NoticeStandsWhereTheDroppedPartWas) {
  test::ScopedTempDir dir;
  Notices notices;
  NoticeRun run = PassWith(dir, kMixed, &notices, {"a.exe", "b.exe", "c.exe"});
  EXPECT_EQ(run.result, RewriteModified);
  // One notice per cut body part: a.exe's own, and the inner multipart's for both of its.
  ASSERT_EQ(notices.asked.size(), 3u);
  // Requests arrive in message order, going into the inner multipart before the outer one goes on.
  EXPECT_EQ(notices.asked[0], std::vector<std::string>{"a.exe"});
  EXPECT_EQ(notices.asked[1], std::vector<std::string>{"b.exe"});
  EXPECT_EQ(notices.asked[2], std::vector<std::string>{"c.exe"});
  const std::string notice =
      "Content-Type: text/plain; charset=utf-8; x-zel-checked=m\r\n"
      "Content-Transfer-Encoding: 8bit\r\nContent-Disposition: inline\r\n\r\n"
      "removed: a.exe\r\n--mix";
  EXPECT_NE(run.output.find(notice), std::string::npos) << run.output;
  // The inner multipart keeps its own delimiters though both its parts were dropped: b.exe's
  // notice runs up to the next delimiter, c.exe's up to the closing one.
  EXPECT_NE(run.output.find("removed: b.exe\r\n--in\r\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("removed: c.exe\r\n--in--"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("TVqQ"), std::string::npos);
  EXPECT_NE(run.output.find("R0lGODlh"), std::string::npos);

  // The next pass offers what was kept, and no notice.
  test::ScopedTempDir again;
  NoticeRun second = PassWith(again, run.output, &notices, {});
  EXPECT_EQ(second.offered, std::vector<std::string>{"kept.gif"});
}

TEST(DropNoticeTest, NoWriterOrNoTextLeavesNoTrace) {
  test::ScopedTempDir dir;
  NoticeRun without = PassWith(dir, kMixed, nullptr, {"a.exe"});
  Notices silent;
  // The text is filled in all the same, so the false return alone has to suppress the notice.
  silent.answer = false;
  test::ScopedTempDir other;
  NoticeRun declined = PassWith(other, kMixed, &silent, {"a.exe"});
  EXPECT_EQ(without.result, RewriteModified);
  EXPECT_EQ(without.output.find("removed:"), std::string::npos);
  // No part of kMixed names a charset, so a match here could not come from the input.
  EXPECT_EQ(without.output.find("charset=utf-8"), std::string::npos);
  // The same message either way, but for the random boundaries.
  EXPECT_EQ(declined.output.size(), without.output.size());
}

TEST(DropNoticeTest, ADroppedBodyIsReplacedInItsContainer) {
  test::ScopedTempDir dir;
  Notices notices;
  NoticeRun run = PassWith(dir,
                 "From: a@b\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream; "
                 "name=\"only.exe\"\r\nContent-Transfer-Encoding: base64\r\n\r\nTVqQAAMA\r\n",
                 &notices, {"only.exe"});
  EXPECT_EQ(run.result, RewriteModified);
  EXPECT_EQ(run.output.find("TVqQ"), std::string::npos);
  // Starting at the notice's last header line and including the blank line shows that the text is
  // the body of that part, not just present somewhere.
  EXPECT_NE(run.output.find("Content-Disposition: inline\r\n\r\nremoved: only.exe\r\n"),
            std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace zel
