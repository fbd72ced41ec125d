// Runs the pass over a set of messages once for every platform call it makes,
// with that call failing: the open, read, write, flush, truncation, seek,
// temporary-file or spill-file creation, write-back start or random draw
// numbered n, for every n up to the number of such calls the fault-free pass
// makes. A failure anywhere must show as -1, with its reason, or not at
// all: never a success over another output or after the host was shown
// other items, never a leftover file.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mail_processor.h"
#include "platform/fault_injection.h"
#include "tests/support/test_util.h"

namespace zel {
namespace {

using platform::ArmFault;
using platform::FaultCallsCounted;
using platform::FaultSite;

const char* SiteName(FaultSite site) {
  switch (site) {
    case FaultSite::kOpen: return "open";
    case FaultSite::kRead: return "read";
    case FaultSite::kWrite: return "write";
    case FaultSite::kFlush: return "flush";
    case FaultSite::kTruncate: return "truncate";
    case FaultSite::kTempFile: return "temp file";
    case FaultSite::kSeek: return "seek";
    case FaultSite::kRandom: return "random";
    case FaultSite::kWriteBack: return "write-back";
    case FaultSite::kSpillFile: return "spill file";
    case FaultSite::kSync: return "sync";
    case FaultSite::kLink: return "link";
  }
  return "?";
}

// A few corpus messages for shapes tests/data lacks, one per tag: the first
// small message carrying it.
const char* const kCorpusTags[] = {
    "inline-uuencode", "depth=3", "multipart/signed", "pkcs7-mime",
    "malformed:no-closing-boundary", "line>1023", "huge-header", "eol=mixed(crlf+lf)",
    "message/partial", "encoded-word-filename",
};

std::vector<std::string> CorpusMessages() {
  std::vector<std::string> picked;
  const std::string dir = test::CorpusDirectory();
  if (dir.empty()) return picked;
  std::ifstream index(dir + "/INDEX.tsv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(index, line);) lines.push_back(line);
  for (const char* tag : kCorpusTags) {
    for (const std::string& line : lines) {
      std::istringstream fields(line);
      std::string path, size, tags;
      std::getline(fields, path, '\t');
      std::getline(fields, size, '\t');
      std::getline(fields, tags, '\t');
      if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) continue;
      if (std::stoul(size) > 40000 || ("," + tags + ",").find("," + std::string(tag) + ",") == std::string::npos) {
        continue;
      }
      picked.push_back(dir + "/" + path);
      break;
    }
  }
  return picked;
}

// An old certification part, which the pass always cuts out again, behind
// header lines longer than the output buffer: cutting it shortens the file
// itself, so that truncations are counted and failed too.
std::string WriteLongCertificationMessage(const std::string& path) {
  std::string m =
      "From: a@example.org\r\nSubject: long headers\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
      "--outer\r\nContent-Type: text/plain; x-zel=cert\r\n";
  for (int i = 0; i < 1500; ++i) m += "X-Filler: a header line that fills the buffer " + std::to_string(i) + "\r\n";
  m += "\r\nChecked earlier.\r\n--outer\r\nContent-Type: application/octet-stream; name=a.bin\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--outer--\r\n";
  test::WriteFileBytes(path, m);
  return path;
}

std::vector<std::string> Messages(const test::ScopedTempDir& dir) {
  std::vector<std::string> messages = {WriteLongCertificationMessage(dir.File("long_certification.eml"))};
  for (const std::string& f : test::ListFilesRecursive(test::SourcePath("tests/data"))) {
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".eml") == 0) messages.push_back(f);
  }
  for (const std::string& f : CorpusMessages()) messages.push_back(f);
  return messages;
}

// Two hosts: one that keeps and certifies everything, and one that drops
// every item, so that parts are also cut out of the output again.
// The third also reads every body part from a scratch copy with no memory
// for it, so that every copy spills to a file, and starts write-back of the
// output at every write.
struct Host {
  const char* name;
  bool dropAll;
  bool spillAndWriteBack;
};
const Host kHosts[] = {{"keep", false, false}, {"drop", true, false}, {"drop, spill", true, true}};

struct PassRun {
  int result = 0;
  std::string output;  // boundaries normalised
  std::string host;    // the host's calls and what each item held
  PassFailure failure;
};

PassRun RunPass(const std::string& message, const Host& host, const test::ScopedTempDir& dir) {
  test::RecordingSink sink;
  sink.checkedMark = "checked";
  sink.certificationText = "Scanned.";
  if (host.dropAll) sink.dropIf = [](const test::ExtractedItem&) { return true; };
  MailProcessor engine;
  engine.sink = &sink;
  if (host.spillAndWriteBack) {
    engine.copyBodyParts = true;
    engine.scratchBudget = 0;
    engine.writeBackInterval = 1;
  }
  const std::string out = dir.File("out.eml");
  PassRun run;
  run.result = engine.Process(message.c_str(), out.c_str(), false);
  run.failure = engine.failure;
  run.output = test::NormalizeBoundaries(test::ReadFileBytes(out));
  for (const std::string& call : sink.calls) run.host += call + "\n";
  for (const test::ExtractedItem& item : sink.items) run.host += item.name + ": " + item.bytes + "\n";
  return run;
}

TEST(FaultInjectionTest, EveryFailingCallGivesFailureOrTheSameResult) {
  test::ScopedTempDir inputs;
  const std::vector<std::string> messages = Messages(inputs);
  ASSERT_FALSE(messages.empty());
  std::uint64_t totalRuns = 0;
  for (const std::string& message : messages) {
    for (const Host& host : kHosts) {
      SCOPED_TRACE(message + " (" + host.name + ")");
      test::ScopedTempDir dir;
      ArmFault(0);
      const PassRun clean = RunPass(message, host, dir);
      const std::uint64_t calls = FaultCallsCounted();
      std::ostringstream perSite;
      for (int s = 0; s < platform::kFaultSiteCount; ++s) {
        perSite << " " << SiteName(static_cast<FaultSite>(s)) << "="
                << FaultCallsCounted(static_cast<FaultSite>(s));
      }
      ASSERT_NE(clean.result, RewriteFailed) << "the fault-free pass fails";
      ASSERT_TRUE(dir.FilesWithPrefix("zel").empty());
      ASSERT_GT(calls, 0u);
      std::printf("%s (%s): %llu calls:%s\n", message.c_str(), host.name,
                  static_cast<unsigned long long>(calls), perSite.str().c_str());

      for (std::uint64_t n = 1; n <= calls; ++n) {
        ArmFault(n);
        const PassRun faulted = RunPass(message, host, dir);
        FaultSite site = FaultSite::kOpen;
        const bool fired = platform::FaultFired(&site);
        ArmFault(0);
        ++totalRuns;
        SCOPED_TRACE("call " + std::to_string(n) + " (" + SiteName(site) + ") failed");
        EXPECT_TRUE(fired) << "the pass no longer reaches call " << n;
        EXPECT_TRUE(faulted.result == RewriteFailed || faulted.result == clean.result)
            << "result " << faulted.result << ", fault-free " << clean.result;
        if (faulted.result == RewriteFailed) {
          // The host hears why, never only that the pass failed.
          EXPECT_NE(faulted.failure.kind, FailureKind::kNone);
          EXPECT_NE(faulted.failure.detail, "the message could not be processed");
        } else {
          EXPECT_EQ(faulted.output, clean.output) << "success over another output";
          // Success also says the host saw every item whole.
          EXPECT_EQ(faulted.host, clean.host) << "success after the host saw other items";
        }
        EXPECT_TRUE(dir.FilesWithPrefix("zel").empty()) << "a temporary file was left behind";
      }
    }
  }
  std::printf("%zu messages, %llu faulted passes\n", messages.size(),
              static_cast<unsigned long long>(totalRuns));
}

}  // namespace
}  // namespace zel
