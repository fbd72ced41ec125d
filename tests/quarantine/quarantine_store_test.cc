// The folder as zelmail-quarantine reads it: messages with and without their
// records, in time order, the filters, and what it refuses.
#include "quarantine/quarantine_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/quarantine.h"
#include "tests/support/test_util.h"

namespace zel::quarantine {
namespace {

// The quarantine folder is a subfolder of the temporary directory, so the source message written
// beside it never shows up in a listing.
class QuarantineStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box_ = dir_.File("box");
    ASSERT_EQ(::mkdir(box_.c_str(), 0700), 0);
  }
  // A message stored by the real store, with its record's time set after.
  std::string Store(const std::string& sender, std::vector<std::string> recipients,
                    std::time_t when) {
    // The same source path is overwritten on each call, so a message must be in the quarantine
    // before the next one is stored.
    std::string source = dir_.File("in.eml");
    test::WriteFileBytes(source, "Message-ID: <" + sender + ">\r\n\r\nbody\r\n");
    host::QuarantineRecord record;
    record.sender = sender;
    record.recipients = std::move(recipients);
    std::string stored, error;
    EXPECT_TRUE(host::StoreInQuarantine(box_, source, "<" + sender + ">", &record, stored, error))
        << error;
    StoredMessage s;
    // The id is the stored path without the folder, its slash and the ending ".eml": the 5 counts
    // one slash and four characters. With a box of "/t/box" (6) and "/t/box/AB.eml" (13), this
    // takes 13 - 6 - 5 = 2 characters from position 7, "AB".
    std::string id = stored.substr(box_.size() + 1, stored.size() - box_.size() - 5);
    EXPECT_TRUE(FindStored(box_, id, s, error)) << error;
    s.record.time = when;
    EXPECT_TRUE(WriteRecord(s, s.record, error)) << error;
    return id;
  }

  test::ScopedTempDir dir_;
  std::string box_;
};

TEST_F(QuarantineStoreTest, ListsInTimeOrderAndFilters) {
  std::time_t day;
  ASSERT_TRUE(ParseUtcTime("2026-12-20", day));
  // The later message goes in first, so the order of storing cannot pass for time order.
  std::string late = Store("late@a.test", {"x@b.test"}, day + 3 * 86400);
  std::string early = Store("Early@A.test", {"y@b.test", "Boss@c.test"}, day);
  // An original without a record: its time comes from its name.
  test::WriteFileBytes(box_ + "/20261221T000000Z-00000000000000aa.eml", "\r\nbody\r\n");
  // This must not be listed as a message: the count below stays at three.
  test::WriteFileBytes(box_ + "/.zelmail-quarantine-abc123", "a temporary file");

  std::vector<StoredMessage> all;
  std::string error;
  ASSERT_TRUE(ListStored(box_, all, error)) << error;
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, early);
  EXPECT_EQ(all[1].id, "20261221T000000Z-00000000000000aa");
  EXPECT_FALSE(all[1].hasRecord);
  EXPECT_EQ(all[1].record.time, day + 86400);
  EXPECT_EQ(all[2].id, late);

  // A zero time or an empty text sets no limit. The until bound is inclusive, since the message at
  // exactly day + 86400 matches it, while since at day + 1 just leaves out the one at day. In the
  // last case the sender fits but the recipient does not, so both must hold.
  struct Case {
    const char* what;
    Filter filter;
    std::vector<std::string> ids;
  } cases[] = {
      {"none", {}, {early, all[1].id, late}},
      {"since", {day + 1, 0, "", ""}, {all[1].id, late}},
      {"until", {0, day + 86400, "", ""}, {early, all[1].id}},
      {"sender, case ignored", {0, 0, "early@a", ""}, {early}},
      {"recipient, any of them", {0, 0, "", "boss@"}, {early}},
      {"sender and recipient", {0, 0, "late", "boss"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const StoredMessage& s : all) {
      if (Matches(c.filter, s)) got.push_back(s.id);
    }
    EXPECT_EQ(got, c.ids) << c.what;
  }

  StoredMessage s;
  ASSERT_TRUE(FindStored(box_, early, s, error));
  ASSERT_TRUE(RemoveStored(box_, s, error)) << error;
  ASSERT_TRUE(ListStored(box_, all, error)) << error;
  EXPECT_EQ(all.size(), 2u);
  EXPECT_NE(::access((box_ + "/" + early + ".json").c_str(), F_OK), 0);
  // Refused are the id just removed, a path leading out of the folder, an empty id and an id with
  // its file ending. The last one leaves its text in error, which the check after the loop reads.
  for (const std::string& id : {early, std::string("../box/x"), std::string(""), late + ".eml"}) {
    EXPECT_FALSE(FindStored(box_, id, s, error)) << id;
  }
  EXPECT_NE(error.find(late), std::string::npos) << error;

  // One unreadable record fails the whole listing, and the error names the file.
  test::WriteFileBytes(box_ + "/" + late + ".json", "{broken");
  EXPECT_FALSE(ListStored(box_, all, error));
  EXPECT_NE(error.find(late + ".json"), std::string::npos) << error;
}

TEST(QuarantineTimeTest, ReadsTheDocumentedForms) {
  std::time_t when = 0;
  ASSERT_TRUE(ParseUtcTime("2026-12-24T07:17:33Z", when));
  EXPECT_EQ(when, 1798096653);
  // The form with a space is read as UTC too, so it gives the same second; 07:17:33 is 26253
  // seconds past the midnight checked below.
  ASSERT_TRUE(ParseUtcTime("2026-12-24 07:17:33", when));
  EXPECT_EQ(when, 1798096653);
  ASSERT_TRUE(ParseUtcTime("2026-12-24", when));
  EXPECT_EQ(when, 1798070400);
  // With a T between date and time the Z is required, so the third entry fails although the form
  // with a space needs none.
  for (const char* bad : {"", "yesterday", "2026-12-24T07:17:33", "2026-12-24x", "24.12.2026"}) {
    EXPECT_FALSE(ParseUtcTime(bad, when)) << bad;
  }
}

}  // namespace
}  // namespace zel::quarantine
