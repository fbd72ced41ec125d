// The milter without libmilter: the message rebuilt from what the MTA hands
// over, the pass's header changes as milter edits, and the outcome of a pass.
// The edits are checked by applying them as the MTA does to the fields it
// holds: the result must be the message the engine wrote.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "milter/header_edits.h"
#include "milter/message_filter.h"
#include "milter/message_spool.h"
#include "milter/milter_options.h"
#include "tests/support/test_util.h"

namespace zel::milter {
namespace {

// What the MTA does with the edits, in order: the n-th field of a name
// changed or deleted, additions after the last field.
std::vector<HeaderField> ApplyAsTheMtaDoes(std::vector<HeaderField> fields,
                                           const std::vector<HeaderEdit>& edits) {
  for (const HeaderEdit& edit : edits) {
    if (edit.kind == HeaderEdit::kAdd) {
      fields.push_back({edit.name, edit.value});
      continue;
    }
    if (edit.kind == HeaderEdit::kInsert) {
      EXPECT_LE(static_cast<std::size_t>(edit.index), fields.size());
      fields.insert(fields.begin() + edit.index, {edit.name, edit.value});
      continue;
    }
    int seen = 0;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (::strcasecmp(it->name.c_str(), edit.name.c_str()) != 0 || ++seen != edit.index) continue;
      if (edit.kind == HeaderEdit::kDelete) {
        fields.erase(it);
      } else {
        *it = {edit.name, edit.value};
      }
      break;
    }
    EXPECT_EQ(seen, edit.index) << "no field " << edit.name << " #" << edit.index;
  }
  return fields;
}

std::string Join(const std::vector<HeaderField>& fields) {
  std::string text;
  for (const HeaderField& f : fields) text += f.name + ":" + f.value + "\r\n";
  return text;
}

TEST(MessageSpoolTest, RebuildsFieldsAsTheyCame) {
  struct Case {
    const char* name;
    const char* value;
    bool leadingSpace;
    const char* field;
  };
  const Case cases[] = {
      {"Subject", " hello", true, "Subject: hello\r\n"},
      {"Subject", "hello", false, "Subject: hello\r\n"},
      {"X-Tight", "value", true, "X-Tight:value\r\n"},
      {"Subject", " folded\n\tline\n more", true, "Subject: folded\r\n\tline\r\n more\r\n"},
      {"Subject", " kept\r\n\tline", true, "Subject: kept\r\n\tline\r\n"},
      {"X-Empty", "", true, "X-Empty:\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(RebuildHeaderField(c.name, c.value, c.leadingSpace), c.field);
  }
}

TEST(MessageSpoolTest, SpoolIsPrivateAndGoesWithItsOwner) {
  test::ScopedTempDir dir;
  std::string path;
  {
    MessageSpool spool(true);
    ASSERT_TRUE(spool.Open()) << spool.error();
    path = spool.file().path();
    spool.AddHeader("From", " a@b");
    spool.AddBody("line\r\n", 6);
    std::string big(200 * 1024, 'x');  // past the buffer
    spool.AddBody(big.data(), big.size());
    ASSERT_TRUE(spool.Finish());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFileBytes(path), "From: a@b\r\n\r\nline\r\n" + big);
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "spool file left behind";
}

struct PlanCase {
  const char* what;
  const char* from;
  const char* to;
  int edits;  // how many edits, at most
};

TEST(HeaderEditsTest, EditsTurnOneSectionIntoTheOther) {
  const PlanCase cases[] = {
      {"same", "A: 1\r\nB: 2\r\n", "A: 1\r\nB: 2\r\n", 0},
      {"added at the end", "From: a\r\nSubject: s\r\n",
       "From: a\r\nSubject: s\r\nMime-Version: 1.0\r\nContent-Type: text/plain\r\n", 2},
      {"changed in place", "From: a\r\nContent-Type: text/plain\r\n",
       "From: a\r\nContent-Type: text/plain; x-zel-checked=m\r\n", 1},
      {"respelled and moved after the rest",
       "MIME-Version: 1.0\r\nFrom: a\r\nContent-Type: multipart/mixed;\r\n\tboundary=b\r\n"
       "Subject: s\r\n",
       "From: a\r\nSubject: s\r\nMime-Version: 1.0\r\nContent-Type: multipart/mixed; "
       "x-zel-checked=m; boundary=b\r\n",
       4},
      {"duplicates counted by name without letter case",
       "content-type: a\r\nX: 1\r\nContent-Type: b\r\nContent-Transfer-Encoding: 7bit\r\n",
       "X: 1\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n", 4},
      {"a field of the same name later", "Received: r1\r\nReceived: r2\r\nCT: x\r\n",
       "Received: r1\r\nReceived: r2\r\nCT: y\r\n", 1},
      // Written back as read: our field at the top, one that came removed.
      {"inserted at the top", "Received: r\r\nFrom: a\r\n", "X-Zel-Checked: m\r\nReceived: r\r\nFrom: a\r\n", 1},
      {"a forged one removed", "Received: r\r\nX-Zel-Checked: f\r\nFrom: a\r\n",
       "X-Zel-Checked: m\r\nReceived: r\r\nFrom: a\r\n", 2},
      {"a signed one kept below", "X-Zel-Checked: f\r\nFrom: a\r\n",
       "X-Zel-Checked: m\r\nX-Zel-Checked: f\r\nFrom: a\r\n", 1},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<HeaderField> from = ParseHeaderFields(c.from);
    std::vector<HeaderField> to = ParseHeaderFields(c.to);
    std::vector<HeaderEdit> edits = PlanHeaderEdits(from, to);
    EXPECT_LE(static_cast<int>(edits.size()), c.edits);
    EXPECT_EQ(Join(ApplyAsTheMtaDoes(from, edits)), Join(to));
  }
}

TEST(HeaderEditsTest, ValuesAsTheMtaTakesThem) {
  EXPECT_EQ(MilterValue(" a;\r\n\tb=c", true), " a;\n\tb=c");
  EXPECT_EQ(MilterValue(" a;\r\n\tb=c", false), "a;\n\tb=c");
}

// Spools a message file the way the callbacks do: its fields one by one
// (folds with bare LF, the leading space kept), then the body with CR LF.
void SpoolFile(const std::string& message, MessageSpool& spool) {
  std::string crlf;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) crlf += '\r';
    crlf += message[i];
  }
  std::string::size_type end = crlf.find("\r\n\r\n");
  std::string section = end == std::string::npos ? crlf : crlf.substr(0, end + 2);
  for (const HeaderField& field : ParseHeaderFields(section)) {
    std::string value;
    for (char ch : field.value) {
      if (ch != '\r') value += ch;
    }
    spool.AddHeader(field.name.c_str(), value.c_str());
  }
  spool.EndHeaders();
  if (end != std::string::npos) spool.AddBody(crlf.data() + end + 4, crlf.size() - end - 4);
}

TEST(MessageFilterTest, EditsAndBodyGiveTheMessageTheEngineWrote) {
  test::ScopedTempDir dir;
  std::vector<std::string> messages;
  for (const std::string& file : test::ListFilesRecursive(test::SourcePath("tests/data"))) {
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".eml") == 0) messages.push_back(file);
  }
  ASSERT_FALSE(messages.empty());
  for (RewriteMode mode : {RewriteMode::kAlways, RewriteMode::kIfModified}) {
    SCOPED_TRACE(host::RewriteModeName(mode));
    MilterOptions options;
    options.host.mark = "m";
    options.host.certText = "Checked.";
    options.host.dropGlobs = {"*.bin"};
    options.host.rewrite = mode;
    int rewrittenHeaders = 0;
    int asRead = 0;
    for (const std::string& file : messages) {
      SCOPED_TRACE(file);
      MessageSpool spool(true);
      ASSERT_TRUE(spool.Open());
      SpoolFile(test::ReadFileBytes(file), spool);
      ASSERT_TRUE(spool.Finish());
      PrivateFile output;
      std::string error;
      ASSERT_TRUE(output.Create("out-", error)) << error;
      FilterOutcome outcome = FilterMessage(options, spool.file(), output);
      ASSERT_NE(outcome.result, "failed") << outcome.reason;

      std::string original = test::ReadFileBytes(spool.file().path());
      std::string written = test::ReadFileBytes(output.path());
      if (outcome.verdict == Verdict::kUnchanged) {
        EXPECT_EQ(written, original);
        continue;
      }
      ASSERT_EQ(outcome.verdict, Verdict::kRewritten);
      rewrittenHeaders += outcome.edits.empty() ? 0 : 1;
      if (outcome.asRead) {
        // Only our field, inserted at the top; the body as it came.
        ++asRead;
        EXPECT_FALSE(outcome.replaceBody);
        EXPECT_EQ("X-Zel-Checked: m\r\n" + original, written);
        for (const HeaderEdit& edit : outcome.edits) EXPECT_EQ(HeaderEdit::kInsert, edit.kind);
      }
      std::string inHeader, outHeader;
      long long inBody = 0, outBody = 0;
      ASSERT_TRUE(SplitAtBody(spool.file(), inHeader, inBody));
      ASSERT_TRUE(SplitAtBody(output, outHeader, outBody));
      EXPECT_EQ(outBody, outcome.bodyOffset);
      std::vector<HeaderField> delivered =
          ApplyAsTheMtaDoes(ParseHeaderFields(inHeader), outcome.edits);
      std::string body = outcome.replaceBody ? written.substr(outBody) : original.substr(inBody);
      EXPECT_EQ(Join(delivered) + "\r\n" + body, written);
    }
    EXPECT_GT(rewrittenHeaders, 3);
    EXPECT_EQ(mode == RewriteMode::kIfModified, asRead > 3) << asRead;
  }
  EXPECT_TRUE(dir.FilesWithPrefix("zelmail-milter").empty());
}

// A file of the source tree, spooled as the callbacks spool it.
std::unique_ptr<MessageSpool> Spooled(const std::string& relative) {
  auto spool = std::make_unique<MessageSpool>(true);
  EXPECT_TRUE(spool->Open()) << spool->error();
  SpoolFile(test::ReadFileBytes(test::SourcePath(relative)), *spool);
  EXPECT_TRUE(spool->Finish()) << spool->error();
  return spool;
}

// One pass whose output goes with the call.
FilterOutcome FilterOnce(const MilterOptions& options, const MessageSpool& spool) {
  PrivateFile output;
  std::string error;
  EXPECT_TRUE(output.Create("out-", error)) << error;
  return FilterMessage(options, spool.file(), output);
}

TEST(MessageFilterTest, FailuresFollowTheFailureOption) {
  test::ScopedTempDir dir;
  std::unique_ptr<MessageSpool> spool = Spooled("tests/data/sample/sample.eml");
  for (FailureAction action : {FailureAction::kTempfail, FailureAction::kAccept}) {
    MilterOptions options;
    options.onFailure = action;
    options.host.clamdAddress = dir.File("no-clamd.sock");
    options.host.scanTimeoutSeconds = 1;
    FilterOutcome outcome = FilterOnce(options, *spool);
    EXPECT_EQ(outcome.result, "failed");
    EXPECT_NE(outcome.reason.find("cannot connect"), std::string::npos) << outcome.reason;
    EXPECT_EQ(outcome.verdict,
              action == FailureAction::kAccept ? Verdict::kUnchanged : Verdict::kTempfail);
    EXPECT_TRUE(outcome.edits.empty());
  }

  // A quarantine that cannot take the original fails the pass too.
  MilterOptions options;
  options.host.dropGlobs = {"*"};
  options.host.quarantineDir = dir.File("no-box");
  FilterOutcome outcome = FilterOnce(options, *spool);
  EXPECT_EQ(outcome.verdict, Verdict::kTempfail);
  EXPECT_NE(outcome.reason.find("no-box"), std::string::npos) << outcome.reason;
}

TEST(MessageFilterTest, ALimitRefusesTheMessageForGood) {
  test::ScopedTempDir dir;
  std::unique_ptr<MessageSpool> spool = Spooled("tests/data/messages/nested.eml");
  for (FailureAction action : {FailureAction::kReject, FailureAction::kTempfail}) {
    MilterOptions options;
    options.onLimit = action;
    options.host.limits.nestingDepth = 1;
    FilterOutcome outcome = FilterOnce(options, *spool);
    EXPECT_EQ(outcome.result, "failed");
    EXPECT_EQ(outcome.verdict,
              action == FailureAction::kReject ? Verdict::kReject : Verdict::kTempfail);
    EXPECT_NE(outcome.replyText.find("refused"), std::string::npos);
    EXPECT_FALSE(outcome.reason.empty());
  }
}

TEST(MilterOptionsTest, SharedAndOwnOptions) {
  MilterParseResult ok = ParseMilterOptions({"--socket", "inet:9999@127.0.0.1", "--clamd",
                                             "/run/c.sock", "--drop", "*.exe", "--on-failure",
                                             "accept", "--on-limit=tempfail", "--syslog",
                                             "--max-depth", "8"});
  ASSERT_EQ(ok.status, host::ParseStatus::kRun) << ok.error;
  EXPECT_EQ(ok.options.socket, "inet:9999@127.0.0.1");
  EXPECT_EQ(ok.options.host.clamdAddress, "/run/c.sock");
  EXPECT_EQ(ok.options.host.dropGlobs, std::vector<std::string>{"*.exe"});
  EXPECT_EQ(ok.options.onFailure, FailureAction::kAccept);
  EXPECT_EQ(ok.options.onLimit, FailureAction::kTempfail);
  EXPECT_TRUE(ok.options.syslog);
  EXPECT_EQ(ok.options.host.limits.nestingDepth, 8);
  // Clean mail leaves with added fields only, unless asked otherwise.
  EXPECT_EQ(ok.options.host.rewrite, RewriteMode::kIfModified);
  EXPECT_EQ(ParseMilterOptions({"--socket", "unix:/s", "--rewrite", "always"}).options.host.rewrite,
            RewriteMode::kAlways);

  const std::vector<std::vector<std::string>> bad = {
      {"--drop", "*.exe"},                                  // no --socket
      {"--socket", "unix:/s", "--on-failure", "reject"},    // not a failure action
      {"--socket", "unix:/s", "--on-limit", "accept"},      // never let a refused message in
      {"--socket", "unix:/s", "--scan", "x", "--clamd", "/c"},
      {"--socket", "unix:/s", "-o", "out.eml"},             // zelmail's own options are not here
      {"--socket", "unix:/s", "in.eml"},
      {"--socket", "unix:/s", "--rewrite", "never"},
  };
  for (const auto& args : bad) {
    MilterParseResult result = ParseMilterOptions(args);
    EXPECT_EQ(result.status, host::ParseStatus::kUsageError) << args.back();
  }
  EXPECT_EQ(ParseMilterOptions({"--help"}).status, host::ParseStatus::kHelp);
  std::string help = MilterHelpText();
  for (const char* word : {"--socket", "--on-failure", "--on-limit", "--syslog", "--clamd",
                           "--quarantine", "--scan-timeout", "--drop", "--max-depth"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace zel::milter
