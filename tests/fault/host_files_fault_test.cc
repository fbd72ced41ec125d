// The host's own files under fault injection: every platform call that the
// quarantine and the output make fails in turn. A failure must show as a
// failed step with a reason, with nothing of it left behind, and the file
// being replaced as it was.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/quarantine.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using platform::ArmFault;
using platform::FaultCallsCounted;
using platform::FaultFired;
using platform::FaultSite;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

TEST(HostFilesFaultTest, QuarantineStoresWholeOrNothing) {
  test::ScopedTempDir dir;
  const std::string source = dir.File("in.eml");
  const std::string message = "Message-ID: <a@b>\r\n\r\n" + std::string(200000, 'z');
  test::WriteFileBytes(source, message);
  const std::string box = dir.File("box");
  ASSERT_EQ(::mkdir(box.c_str(), 0700), 0);
  host::QuarantineRecord envelope;
  envelope.sender = "a@b.test";
  envelope.recipients = {"c@d.test"};

  // Without a record, and with one beside the message: both or neither.
  for (const host::QuarantineRecord* record : {static_cast<host::QuarantineRecord*>(nullptr), &envelope}) {
    SCOPED_TRACE(record != nullptr ? "with a record" : "without a record");
    ArmFault(0);
    std::string stored, error;
    ASSERT_TRUE(host::StoreInQuarantine(box, source, "<a@b>", record, stored, error)) << error;
    const std::uint64_t calls = FaultCallsCounted();
    // The file (and the record), then the folder.
    EXPECT_EQ(FaultCallsCounted(FaultSite::kSync), record != nullptr ? 3u : 2u);
    EXPECT_EQ(FaultCallsCounted(FaultSite::kLink), record != nullptr ? 2u : 1u);
    EXPECT_EQ(Entries(box).size(), record != nullptr ? 2u : 1u);
    for (const std::string& name : Entries(box)) ASSERT_TRUE(platform::RemoveFile((box + "/" + name).c_str()));

    for (std::uint64_t failAt = 1; failAt <= calls; ++failAt) {
      SCOPED_TRACE("call " + std::to_string(failAt));
      ArmFault(failAt);
      const bool ok = host::StoreInQuarantine(box, source, "<a@b>", record, stored, error);
      ASSERT_TRUE(FaultFired(nullptr));
      EXPECT_FALSE(ok);
      EXPECT_TRUE(stored.empty());
      EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
      const std::vector<std::string> left = Entries(box);
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
  ArmFault(0);
}

// A replaced file is on disk before its name points at it: a failing sync of
// the scratch file leaves the old file in place.
TEST(HostFilesFaultTest, OutputReplacesTheTargetOnlyOnceSynced) {
  test::ScopedTempDir dir;
  const std::string folder = dir.File("out");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string target = folder + "/out.eml";
  const std::string message = "Subject: new\r\n\r\n" + std::string(100000, 'n');
  auto run = [&](std::string& error) {
    host::ScratchOutput output;
    if (!output.Create(target, error)) return false;
    if (!platform::WriteFile(output.Handle(), message.data(), message.size())) {
      error = platform::LastErrorText();
      return false;
    }
    return output.Publish(true, error);
  };
  test::WriteFileBytes(target, "old");
  ArmFault(0);
  std::string error;
  ASSERT_TRUE(run(error)) << error;
  const std::uint64_t calls = FaultCallsCounted();

  int refusedBySync = 0;
  for (std::uint64_t failAt = 1; failAt <= calls; ++failAt) {
    SCOPED_TRACE("call " + std::to_string(failAt));
    test::WriteFileBytes(target, "old");
    ArmFault(failAt);
    const bool ok = run(error);
    FaultSite site = FaultSite::kOpen;
    ASSERT_TRUE(FaultFired(&site));
    // Only the folder's sync comes after the rename; it cannot undo it.
    EXPECT_EQ(test::ReadFileBytes(target), ok ? message : "old");
    if (!ok && site == FaultSite::kSync) ++refusedBySync;
    EXPECT_EQ(Entries(folder).size(), 1u) << "scratch file left";
  }
  ArmFault(0);
  EXPECT_EQ(refusedBySync, 1);
}

}  // namespace
}  // namespace zel
