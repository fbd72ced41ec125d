// The quarantine stores the original under a name of its own (the failure of
// each call it makes is tried in tests/fault).
#include "host/quarantine.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/signal_cleanup.h"
#include "tests/host/zelmail_runner.h"
#include "tests/support/test_util.h"

namespace zel::host {
namespace {

// Covers the overload without a record: the copy is byte for byte, private to its owner, and the
// only entry in the folder. The later calls reuse the same source and ID to force a name clash,
// then name a folder that does not exist.
TEST(QuarantineTest, StoresTheOriginalUnderItsOwnName) {
  test::ScopedTempDir dir;
  std::string source = dir.File("in.eml");
  std::string message = "Message-ID: <a@b>\r\nSubject: x\r\n\r\n" + std::string(100000, 'z');
  test::WriteFileBytes(source, message);
  std::string box = dir.File("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);

  std::string stored, error;
  ASSERT_TRUE(StoreInQuarantine(box, source, "<a@b>", stored, error)) << error;
  EXPECT_EQ(test::ReadFileBytes(stored), message);
  struct stat st;
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  // The mask drops the file type bits, so 0600 is compared with the permission bits alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::ListDirectory(box).size(), 1u);

  // A second copy of the same message in the same second gets a name of its own.
  std::string again;
  ASSERT_TRUE(StoreInQuarantine(box, source, "<a@b>", again, error)) << error;
  // QuarantineName gives equal names for an equal second and ID, so the store has to find another
  // name here instead of overwriting the first copy.
  EXPECT_NE(again, stored);
  EXPECT_EQ(test::ListDirectory(box).size(), 2u);

  std::string missing;
  EXPECT_FALSE(StoreInQuarantine(dir.File("nowhere"), source, "<a@b>", missing, error));
  EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
}

TEST(QuarantineTest, SignalDuringTheCopyLeavesNothing) {
  test::ScopedTempDir dir;
  const std::string box = dir.File("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
  // A FIFO source keeps the copy half done for as long as the writer waits.
  const std::string fifo = dir.File("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader needs a process of its own because opening a FIFO blocks until its other end is
  // opened too.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Installed after the fork, so the handlers exist in the child alone and the test process
    // keeps its own signal behaviour.
    platform::InstallSignalCleanup(nullptr);
    std::string stored, error;
    // Killed half way: the store never finishes, and the parent looks at what is left.
    (void)StoreInQuarantine(box, fifo, "<a@b>", stored, error);
    ::_exit(0);
  }
  // Returns once the child has opened the FIFO for reading, which means the store is already under
  // way.
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string start = "Subject: half\r\n\r\n";
  ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  // Waits up to 500 times 10 ms, about 5 s, for the partial copy to appear. A signal sent before
  // that would find nothing to remove, and the empty folder below would prove nothing.
  for (int i = 0; i < 500 && test::ListDirectory(box).empty(); ++i) ::usleep(10000);
  EXPECT_EQ(test::ListDirectory(box).size(), 1u);
  ::kill(child, SIGTERM);
  int status = 0;
  // The wait comes before the writer is closed: closing it first would show the child an end of
  // file and let the copy finish normally.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(writer);
  // SIGTERM is 15 on Linux, so the status is 143. WIFEXITED also demands that the handler ends the
  // process by exiting, not by letting the signal kill it.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  // The streamed front() is evaluated only when the expectation fails, and then the list is not
  // empty.
  EXPECT_TRUE(test::ListDirectory(box).empty()) << test::ListDirectory(box).front();
}

TEST(QuarantineTest, NameSaysWhenAndWhichMessage) {
  // 2026-12-24 07:17:33 UTC
  std::string name = QuarantineName(1798096653, "<a@b>");
  // Eight date digits, T, six time digits, Z and a dash make the 17 characters; the 16 after them
  // depend on the message ID, as the next checks show.
  EXPECT_EQ(name.substr(0, 17), "20261224T071733Z-");
  EXPECT_EQ(name.size(), 17u + 16u);
  EXPECT_NE(QuarantineName(1798096653, "<c@d>"), name);
  EXPECT_EQ(QuarantineName(1798096653, "<a@b>"), name);
}

TEST(QuarantineTest, RecordIsStoredBesideTheMessage) {
  test::ScopedTempDir dir;
  std::string source = dir.File("in.eml");
  test::WriteFileBytes(source, "Message-ID: <r@b>\r\n\r\nbody\r\n");
  std::string box = dir.File("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
  QuarantineRecord record;
  // The hex escape ends at the n, which is no hex digit, so this is the single byte 0xE9 followed
  // by "nder".
  record.sender = "s\xe9nder@x.test";  // bytes, not UTF-8
  record.recipients = {"a@y.test", "b@y.test"};
  record.clientAddress = "192.0.2.7";
  record.clientName = "mx.x.test";
  record.queueId = "4XfQ1";
  record.reason = "modified";
  record.found = {"Eicar-Test-Signature", "run.exe: --drop *.exe"};
  // Each failing call leaves neither file: tests/fault.
  std::string stored, error;
  ASSERT_TRUE(StoreInQuarantine(box, source, "<r@b>", &record, stored, error)) << error;
  ASSERT_EQ(test::ListDirectory(box).size(), 2u);
  // Swaps the last four characters of the stored path for .json, so message and record must share
  // one stem.
  std::string json = stored.substr(0, stored.size() - 4) + ".json";
  struct stat st;
  ASSERT_EQ(::stat(json.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  QuarantineRecord back;
  ASSERT_TRUE(ParseRecord(test::ReadFileBytes(json), back, error)) << error;
  // The test sets neither time nor messageId in its record; both have to be filled in by the
  // store, the ID from its argument.
  EXPECT_GT(back.time, 0);
  EXPECT_EQ(back.sender, record.sender);
  EXPECT_EQ(back.recipients, record.recipients);
  EXPECT_EQ(back.clientAddress, record.clientAddress);
  EXPECT_EQ(back.clientName, record.clientName);
  EXPECT_EQ(back.queueId, record.queueId);
  EXPECT_EQ(back.messageId, "<r@b>");
  EXPECT_EQ(back.found, record.found);
  // find_first_of looks for either byte, so a sender byte of 0xE9 written out raw instead of
  // escaped would be found.
  EXPECT_EQ(std::string(RecordJson(back)).find_first_of("\x80\xe9"), std::string::npos);

  back.releases.push_back({back.time + 5, {"c@z.test"}});
  QuarantineRecord again;
  ASSERT_TRUE(ParseRecord(RecordJson(back), again, error)) << error;
  ASSERT_EQ(again.releases.size(), 1u);
  EXPECT_EQ(again.releases[0].recipients, std::vector<std::string>{"c@z.test"});

  // Refused in turn: no text, an array instead of an object, a time that is a string, missing
  // recipients, and code point 256, which is one more than a byte can hold.
  for (const char* bad : {"", "[]", "{\"time\":\"x\",\"recipients\":[]}", "{\"time\":1}",
                          "{\"time\":1,\"recipients\":[\"\\u0100\"]}"}) {
    EXPECT_FALSE(ParseRecord(bad, again, error)) << bad;
  }
}

}  // namespace
}  // namespace zel::host
