// The sink's walk through an archive (libarchive) and a winmail.dat (our
// reader), once for every platform call it makes, with that call failing: a
// read the library asked for, a member's temporary file, a write, a seek. A
// failure must end as a failed pass or as a damaged container judged whole,
// never as a crash, a member judged from bytes it did not have, or a file
// left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "host/option_sink.h"
#include "platform/fault_injection.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using platform::ArmFault;
using platform::FaultCallsCounted;
using platform::FaultFired;

struct Outcome {
  bool failed = false;
  bool dropped = false;
  std::string status;  // the container's, from the trace
};

Outcome Offer(const host::HostOptions& options, const std::string& path, const char* name,
              const char* contentType) {
  std::FILE* file = std::tmpfile();
  host::TraceWriter trace(file);
  Outcome outcome;
  {
    host::OptionSink sink(options, &trace, nullptr);
    sink.OnItemContentType(contentType);
    outcome.dropped = sink.OnExtractedFile(path.c_str(), name, false, "");
    outcome.failed = sink.Failed();
  }
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  std::string last = text.substr(text.rfind("{\"call\""));
  nlohmann::json line = nlohmann::json::parse(last);
  if (line.contains("container")) outcome.status = line["container"]["status"];
  return outcome;
}

TEST(MemberFaultTest, EveryFailingCallEndsCleanly) {
  test::ScopedTempDir dir;
  const std::string items = dir.path() + "/items";
  const std::string writer = test::SourcePath("tests/tools/tnef_writer.py");
  ASSERT_EQ(test::RunCommand("mkdir -p " + test::ShellQuote(items) + " && cd " +
                             test::ShellQuote(items) +
                             " && printf 'MZ program' > run.exe && seq 1 5000 > a.txt && "
                             "zip -q inner.zip run.exe && zip -q outer.zip a.txt inner.zip && "
                             "python3 " + test::ShellQuote(writer) +
                             " winmail.dat A.TXT=a.txt=a.txt I.ZIP=inner.zip=inner.zip "
                             ">/dev/null 2>&1 && echo ok"),
            "ok\n")
      << "zip and python3 are needed";
  host::HostOptions options;
  options.dropGlobs = {"*.exe"};
  struct Item {
    const char* file;
    const char* contentType;
  };
  const Item cases[] = {
      {"outer.zip", "Content-Type: application/zip"},
      {"winmail.dat", "Content-Type: application/ms-tnef"},
  };
  for (const Item& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = items + "/" + c.file;
    ArmFault(0);
    Outcome clean = Offer(options, path, c.file, c.contentType);
    ASSERT_FALSE(clean.failed);
    ASSERT_TRUE(clean.dropped);  // by inner.zip/run.exe
    const std::uint64_t calls = FaultCallsCounted();
    ASSERT_GT(calls, 5u);
    for (std::uint64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(n);
      ArmFault(n);
      Outcome outcome = Offer(options, path, c.file, c.contentType);
      const bool fired = FaultFired(nullptr);
      ArmFault(0);
      ASSERT_TRUE(fired);
      // Either the pass failed, or the item was judged: dropped because the
      // program was reached, or kept and flagged as damaged where the fault
      // stopped the walk. Never kept as if it had been read through.
      if (!outcome.failed && !outcome.dropped) {
        EXPECT_EQ(outcome.status, "corrupt");
      }
      EXPECT_EQ(dir.FilesWithPrefix("zel"), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace zel
