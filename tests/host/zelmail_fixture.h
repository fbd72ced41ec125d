// The fixture of the tests that run the zelmail program: a private folder
// (TMPDIR inside it) holding copies of the repository's messages, scanner
// scripts made on the spot, and the check that nothing was left behind.
#ifndef ZEL_TESTS_HOST_ZELMAIL_FIXTURE_H_
#define ZEL_TESTS_HOST_ZELMAIL_FIXTURE_H_

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/zelmail_runner.h"
#include "tests/support/test_util.h"

namespace zel::test {

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The drop answer of every traced item, by name.
inline std::vector<std::pair<std::string, bool>> TracedDrops(const std::string& tracePath) {
  std::vector<std::pair<std::string, bool>> drops;
  for (const nlohmann::json& line : ReadTrace(tracePath)) {
    if (line.value("call", "") == "OnExtractedFile" && line["drop"].is_boolean()) {
      drops.emplace_back(TraceBytes(line["name"]), line["drop"].get<bool>());
    }
  }
  return drops;
}

class ZelmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    every_call_ = Copy("tests/data/host/every_call.eml", "every_call.eml");
    sample_ = Copy("tests/data/sample/sample.eml", "sample.eml");
  }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  std::string Copy(const std::string& source, const std::string& name) {
    std::string path = Path(name);
    WriteFileBytes(path, ReadFileBytes(SourcePath(source)));
    return path;
  }

  std::string WriteMessage(const std::string& name, const std::string& bytes) {
    std::string path = Path(name);
    WriteFileBytes(path, bytes);
    return path;
  }

  std::string Script(const std::string& name, const std::string& body) {
    std::string path = Path(name);
    WriteFileBytes(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

  ZelmailRun Run(const std::vector<std::string>& args, const RunSetup& setup = {}) {
    return RunZelmail(args, dir_.path(), setup);
  }

  // Neither the engine's nor the host's scratch files may outlive a run.
  void ExpectNoScratchFiles() {
    EXPECT_EQ(ListDirectory(dir_.path() + "/tmp"), std::vector<std::string>{});
    for (const std::string& name : ListDirectory(dir_.path())) {
      EXPECT_FALSE(Contains(name, ".zel-")) << name;
    }
  }

  ScopedTempDir dir_;
  std::string every_call_;
  std::string sample_;
};

}  // namespace zel::test

#endif  // ZEL_TESTS_HOST_ZELMAIL_FIXTURE_H_
