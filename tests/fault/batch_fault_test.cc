// A run of many messages under fault injection: every platform call of the
// run fails in turn. Whatever fails, each output is the whole message one run
// without faults writes or is not there at all, an mbox is published whole or
// not at all, the failure is the run's status, and no temporary file is left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/batch_run.h"
#include "host/engine_pass.h"
#include "host/host_run.h"
#include "platform/fault_injection.h"
#include "tests/support/test_util.h"
#include "tests/host/mbox_split.h"

namespace zel {
namespace {

using test::SplitMbox;

using platform::ArmFault;
using platform::FaultCallsCounted;
using platform::FaultFired;

// Every file below `dir`, by its name below it.
void ReadTree(const std::string& dir, const std::string& prefix,
              std::map<std::string, std::string>& files) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ReadTree(path, prefix + name + "/", files);
    } else {
      files[prefix + name] = test::ReadFileBytes(path);
    }
  }
  ::closedir(d);
}

void RemoveTree(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

int RunBatch(const std::vector<std::string>& args) {
  host::EnginePass pass;
  host::ThreadedBatch batch([] { return std::make_unique<host::EnginePass>(); });
  return host::RunHost(args, "zelmail", pass, &batch);
}

class BatchFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sample = test::ReadFileBytes(test::SourcePath("tests/data/sample/sample.eml"));
    const std::string everyCall = test::ReadFileBytes(test::SourcePath("tests/data/host/every_call.eml"));
    messages_ = {sample, everyCall, sample};
  }

  // Runs `args` once without faults, then with each of its platform calls
  // failing in turn, and checks what `out` holds after each. In an mbox, a
  // message that failed is there as it came.
  void EveryCallFails(const std::vector<std::string>& args, const std::string& out, bool mbox) {
    ArmFault(0);
    ASSERT_LE(RunBatch(args), 2);
    const std::uint64_t calls = FaultCallsCounted();
    std::map<std::string, std::string> whole;
    ReadTree(out, "", whole);
    ASSERT_FALSE(whole.empty());
    RemoveTree(out);
    for (std::uint64_t failAt = 1; failAt <= calls; ++failAt) {
      SCOPED_TRACE("call " + std::to_string(failAt));
      ArmFault(failAt);
      const int status = RunBatch(args);
      const bool fired = FaultFired(nullptr);
      ArmFault(0);
      std::map<std::string, std::string> written;
      ReadTree(out, "", written);
      for (const auto& [name, bytes] : written) {
        ASSERT_TRUE(whole.count(name)) << name;  // no scratch file, nothing else
        if (!mbox) {
          EXPECT_EQ(bytes, whole[name]) << name;
          continue;
        }
        const std::vector<std::string> got = SplitMbox(bytes);
        const std::vector<std::string> want = SplitMbox(whole[name]);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          const bool asCame = got[i] == messages_[i] || got[i] == messages_[i] + "\n";
          EXPECT_TRUE(got[i] == want[i] || (asCame && status == 3)) << i;
        }
      }
      // A fault that cost a message fails the run.
      if (written.size() < whole.size()) {
        EXPECT_EQ(status, 3);
      }
      if (!fired) {
        EXPECT_EQ(written.size(), whole.size());
      }
      EXPECT_EQ(test::ListFilesRecursive(dir_.path() + "/tmp"), std::vector<std::string>{});
      RemoveTree(out);
    }
  }

  test::ScopedTempDir dir_;
  std::vector<std::string> messages_;
};

TEST_F(BatchFaultTest, FolderOutputsAreWholeOrAbsent) {
  ASSERT_EQ(::mkdir(dir_.File("in").c_str(), 0700), 0);
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    test::WriteFileBytes(dir_.File("in/" + std::to_string(i) + ".eml"), messages_[i]);
  }
  // One worker: its calls come in one order, so each is reached.
  EveryCallFails({"-j", "1", "--drop", "*.exe", "--no-sync", "--output-dir", dir_.File("out"),
                  dir_.File("in")},
                 dir_.File("out"), false);
}

TEST_F(BatchFaultTest, MboxIsPublishedWholeOrNotAtAll) {
  std::string mbox;
  for (const std::string& m : messages_) mbox += "From a@b.test Thu Dec 24 07:17:33 2026\n" + m + "\n";
  test::WriteFileBytes(dir_.File("box"), mbox);
  EveryCallFails({"-j", "1", "--mbox", "--drop", "*.exe", "--no-sync", "--output-dir",
                  dir_.File("out"), dir_.File("box")},
                 dir_.File("out"), true);
}

}  // namespace
}  // namespace zel
