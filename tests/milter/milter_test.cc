// The milter without libmilter: the message rebuilt from what the MTA hands
// over, the pass's header changes as milter edits, and the outcome of a pass.
// The edits are checked by applying them as the MTA does to the fields it
// holds: the result must be the message the engine wrote.
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/option_sink.h"
#include "milter/header_edits.h"
#include "milter/message_filter.h"
#include "milter/message_log.h"
#include "milter/message_spool.h"
#include "milter/milter_options.h"
#include "tests/support/test_util.h"

namespace zel::milter {
namespace {

// What the MTA does with the edits, in order: the n-th field of a name
// changed or deleted, additions after the last field.
std::vector<HeaderField> ApplyAsTheMtaDoes(std::vector<HeaderField> fields,
                                           const std::vector<HeaderEdit>& edits) {
  // Each edit works on the list the earlier edits left, so an index counts fields as they stand at
  // that moment: with two fields of one name, deleting #1 turns the old #2 into #1 for the next
  // edit.
  for (const HeaderEdit& edit : edits) {
    if (edit.kind == HeaderEdit::kAdd) {
      fields.push_back({edit.name, edit.value});
      continue;
    }
    // An insertion's index is a place in the whole list, counted from 0 and whatever the names: 0
    // puts the field on top, and fields.size() puts it after the last one, which is why the bound
    // is inclusive.
    if (edit.kind == HeaderEdit::kInsert) {
      EXPECT_LE(static_cast<std::size_t>(edit.index), fields.size());
      fields.insert(fields.begin() + edit.index, {edit.name, edit.value});
      continue;
    }
    // For changes and deletions the index counts from 1, and only among fields whose name matches
    // without letter case.
    int seen = 0;
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      // The order of the two tests matters: `++seen` runs only once the name has matched, so other
      // fields do not advance the count. With Received, From, Received and index 2, `seen` goes to
      // 1, skips From and stops at the third field.
      if (::strcasecmp(it->name.c_str(), edit.name.c_str()) != 0 || ++seen != edit.index) continue;
      if (edit.kind == HeaderEdit::kDelete) {
        // Erasing invalidates `it`; the break below leaves the loop before the iterator is
        // advanced.
        fields.erase(it);
      } else {
        *it = {edit.name, edit.value};
      }
      break;
    }
    // A loop that runs out leaves `seen` at the number of matches there were, so an edit aimed at
    // #2 of a single field ends with 1 against 2 and fails here instead of passing as a no-op.
    EXPECT_EQ(seen, edit.index) << "no field " << edit.name << " #" << edit.index;
  }
  return fields;
}

// No space is put after the colon: a value carries its own leading space, if it had one. Comparing
// joined text therefore compares spelling, order, spacing and folds byte for byte.
std::string Join(const std::vector<HeaderField>& fields) {
  std::string text;
  for (const HeaderField& f : fields) text += f.name + ":" + f.value + "\r\n";
  return text;
}

TEST(MessageSpoolTest, RebuildsFieldsAsTheyCame) {
  struct Case {
    const char* name;
    const char* value;
    // True when the value brings whatever stood after the colon, so "value" gives "X-Tight:value"
    // with no space made up. False when that space was taken off, so "hello" gets one back.
    bool leadingSpace;
    const char* field;
  };
  // A fold that comes with a bare LF must leave with CR LF, and one that already has CR LF must
  // not get a second CR. An empty value gives the name and colon alone.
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
    ASSERT_TRUE(spool.Open()) << spool.Error();
    // The path is kept outside the block so that it can still be looked up once the spool has been
    // destroyed.
    path = spool.File().Path();
    spool.AddHeader("From", " a@b");
    // The end of the headers is not announced here, yet the file expected below has the blank line
    // between field and body: the spool has to write it by itself.
    spool.AddBody("line\r\n", 6);
    std::string big(200 * 1024, 'x');  // past the buffer
    spool.AddBody(big.data(), big.size());
    ASSERT_TRUE(spool.Finish());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFileBytes(path), "From: a@b\r\n\r\nline\r\n" + big);
    // No folder holds it: no thread waits on a spool folder's lock for it.
    EXPECT_EQ(test::ListFilesRecursive(dir.path()), std::vector<std::string>{});
  }
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "spool file left behind";
}

// A spool that cannot go on takes nothing more and keeps why until the end
// of the message, where the failure policy hears it. It is in memory at
// first: the temporary folder is needed only past what memory holds.
TEST(MessageSpoolTest, SpoolThatCannotOpenKeepsItsReason) {
  test::ScopedTempDir dir;
  const std::string missing = dir.File("missing");
  ::setenv("TMPDIR", missing.c_str(), 1);  // put back by `dir`
  MessageSpool spool(true);
  // Opening succeeds although the temporary folder does not exist, so a failure to create the file
  // can only show up later, while data is added or at the end.
  EXPECT_TRUE(spool.Open()) << spool.Error();
  spool.AddHeader("From", " a@b");
  spool.AddBody("line\r\n", 6);
  // 2 << 20 is 2 MiB, ten times the size used in the test above, enough to push the spool out of
  // memory and make it need the missing folder.
  const std::string big(2 << 20, 'x');
  spool.AddBody(big.data(), big.size());
  // More data after the failure must do no harm: it may neither turn the result of Finish into
  // success nor replace the first reason.
  spool.AddBody("line\r\n", 6);
  EXPECT_FALSE(spool.Finish());
  EXPECT_NE(spool.Error().find(missing), std::string::npos) << spool.Error();
}

struct PlanCase {
  const char* what;
  const char* from;
  const char* to;
  // An upper bound, since a shorter plan is welcome as long as the result is the same. 0 is the
  // strict case: equal sections must give no edit at all.
  int edits;  // how many edits, at most
};

TEST(HeaderEditsTest, EditsTurnOneSectionIntoTheOther) {
  // The bounds show the cheapest way expected. A changed value costs one edit in place; a field
  // that moves costs two, a deletion and an addition, so the respelled pair is allowed 4. A forged
  // field below and ours on top cost a deletion and an insertion, while a signed one that stays
  // costs the insertion only.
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
    // The count is checked apart from the result, because a plan that deleted every field and
    // added all the new ones would also give the right text.
    EXPECT_LE(static_cast<int>(edits.size()), c.edits);
    EXPECT_EQ(Join(ApplyAsTheMtaDoes(from, edits)), Join(to));
  }
}

TEST(HeaderEditsTest, ValuesAsTheMtaTakesThem) {
  // Folds go to the MTA with a bare LF, so the CR is dropped in both calls. The flag says whether
  // the leading space is part of the value; when it is not, the space is taken off, as the MTA
  // puts one in itself and a second would appear.
  EXPECT_EQ(MilterValue(" a;\r\n\tb=c", true), " a;\n\tb=c");
  EXPECT_EQ(MilterValue(" a;\r\n\tb=c", false), "a;\n\tb=c");
}

// Spools a message file the way the callbacks do: its fields one by one
// (folds with bare LF, the leading space kept), then the body with CR LF.
void SpoolFile(const std::string& message, MessageSpool& spool) {
  std::string crlf;
  for (std::size_t i = 0; i < message.size(); ++i) {
    // Only an LF without a CR before it gets one, so files stored with LF, CR LF or a mix of both
    // end up alike: "a\nb\r\n" becomes "a\r\nb\r\n". The test for i == 0 keeps the look back
    // inside the string.
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) crlf += '\r';
    crlf += message[i];
  }
  std::string::size_type end = crlf.find("\r\n\r\n");
  // The section keeps the CR LF of its last field, hence end + 2, and the body starts after the
  // blank line, at end + 4. For "A: 1\r\n\r\nhi", end is 4, the section is the first 6 characters
  // and the body starts at 8. Without a blank line the whole message is header.
  std::string section = end == std::string::npos ? crlf : crlf.substr(0, end + 2);
  for (const HeaderField& field : ParseHeaderFields(section)) {
    std::string value;
    for (char ch : field.value) {
      if (ch != '\r') value += ch;
    }
    spool.AddHeader(field.name.c_str(), value.c_str());
  }
  // Called even when no body follows, so that a message made of fields alone is still closed
  // properly.
  spool.EndHeaders();
  // The body goes over as pointer and length, so NUL bytes in it survive; the fields above go as C
  // strings.
  if (end != std::string::npos) spool.AddBody(crlf.data() + end + 4, crlf.size() - end - 4);
}

// Runs the sample messages through the engine in both rewrite modes and rebuilds each delivery
// from the original fields, the edits and one of the two bodies. That must equal the engine's
// output byte for byte, so a forgotten edit or a body wrongly reported as unchanged shows up as a
// difference.
TEST(MessageFilterTest, EditsAndBodyGiveTheMessageTheEngineWrote) {
  test::ScopedTempDir dir;
  std::vector<std::string> messages;
  for (const std::string& file : test::ListFilesRecursive(test::SourcePath("tests/data"))) {
    // The size is tested first because size() - 4 is unsigned and would wrap for a shorter name.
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
    options.verdictHeaders = false;  // the message exactly as the engine wrote it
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
      FilterOutcome outcome = FilterMessage(options, spool.File(), output);
      ASSERT_EQ(outcome.reply.answer, Answer::kContinue) << outcome.reason;
      // The pass must be marked as one whose result is used, even when it turns out below that
      // there is nothing to change.
      ASSERT_TRUE(outcome.reply.rewrite);

      std::string original = test::ReadFileBytes(spool.File().Path());
      std::string written = test::ReadFileBytes(output.Path());
      // No edits and no new body mean the MTA delivers what it already holds, which is only right
      // if the engine's output is identical to it. Such messages enter neither counter.
      if (outcome.edits.empty() && !outcome.replaceBody) {
        EXPECT_EQ(written, original);
        continue;
      }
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
      ASSERT_TRUE(SplitAtBody(spool.File(), inHeader, inBody));
      ASSERT_TRUE(SplitAtBody(output, outHeader, outBody));
      // bodyOffset is a position in the output file, not in the spool: the sender of a replaced
      // body starts reading there. The two differ as soon as the header sections differ in length.
      EXPECT_EQ(outBody, outcome.bodyOffset);
      // The edits are applied to the fields of the original, since those are what the MTA holds;
      // the output's header is used only for its end.
      std::vector<HeaderField> delivered =
          ApplyAsTheMtaDoes(ParseHeaderFields(inHeader), outcome.edits);
      // An unreplaced body is taken from the original on purpose. Were it taken from the output, a
      // change to the body that replaceBody failed to report would go unnoticed.
      std::string body = outcome.replaceBody ? written.substr(outBody) : original.substr(inBody);
      EXPECT_EQ(Join(delivered) + "\r\n" + body, written);
    }
    // Keeps the comparison above from passing idly: more than three messages must have had header
    // edits in each mode.
    EXPECT_GT(rewrittenHeaders, 3);
    // An equality of two conditions: in kIfModified more than three messages must have left as
    // read, and in kAlways no more than three may.
    EXPECT_EQ(mode == RewriteMode::kIfModified, asRead > 3) << asRead;
  }
  // By now every spool and output of the loops has gone out of scope, so no file with this prefix
  // may remain in the folder.
  EXPECT_TRUE(dir.FilesWithPrefix("zelmail-milter").empty());
}

// A file of the source tree, spooled as the callbacks spool it.
std::unique_ptr<MessageSpool> Spooled(const std::string& relative) {
  auto spool = std::make_unique<MessageSpool>(true);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns one.
  EXPECT_TRUE(spool->Open()) << spool->Error();
  SpoolFile(test::ReadFileBytes(test::SourcePath(relative)), *spool);
  EXPECT_TRUE(spool->Finish()) << spool->Error();
  return spool;
}

// One pass whose output goes with the call.
FilterOutcome FilterOnce(const MilterOptions& options, const MessageSpool& spool) {
  // The file is destroyed on return, so the outcome's answer, reason and edits can be examined but
  // bodyOffset no longer points into anything. Tests that read the written message make their own
  // output file.
  PrivateFile output;
  std::string error;
  EXPECT_TRUE(output.Create("out-", error)) << error;
  return FilterMessage(options, spool.File(), output);
}

TEST(MessageFilterTest, FailuresFollowTheFailureOption) {
  test::ScopedTempDir dir;
  // Text only, no item: clamd down still answers by the failure policy.
  std::unique_ptr<MessageSpool> spool = Spooled("tests/data/messages/plain.eml");
  for (FailureAction action : {FailureAction::kTempfail, FailureAction::kAccept}) {
    MilterOptions options;
    options.onFailure = action;
    // Nothing listens at this path, so the connection fails at once and the result depends on the
    // failure option alone.
    options.host.clamdAddress = dir.File("no-clamd.sock");
    options.host.scanTimeoutSeconds = 1;
    FilterOutcome outcome = FilterOnce(options, *spool);
    // The reason is filled in under both actions, so a message let through still tells why it was
    // not checked.
    EXPECT_NE(outcome.reason.find("cannot connect"), std::string::npos) << outcome.reason;
    if (action == FailureAction::kTempfail) {
      EXPECT_EQ(outcome.reply.answer, Answer::kTempfail);
      EXPECT_TRUE(outcome.edits.empty());
    } else {
      // Let through as sent, but never with a verdict a sender wrote.
      EXPECT_EQ(outcome.reply.answer, Answer::kContinue);
      EXPECT_FALSE(outcome.reply.rewrite);
      EXPECT_FALSE(outcome.replaceBody);
      EXPECT_EQ(outcome.reply.status, "Unchecked");
    }
  }

  // A quarantine that cannot take the original puts the message off.
  std::unique_ptr<MessageSpool> mixed = Spooled("tests/data/messages/mixed.eml");
  // Every item is to be dropped, but the quarantine folder does not exist. Dropping without a
  // stored original would lose the item, so this failure gives 451 even when the failure option
  // says accept.
  MilterOptions options;
  options.host.dropGlobs = {"*"};
  options.host.quarantineDir = dir.File("no-box");
  for (FailureAction action : {FailureAction::kTempfail, FailureAction::kAccept}) {
    options.onFailure = action;
    FilterOutcome outcome = FilterOnce(options, *mixed);
    EXPECT_EQ(outcome.reply.answer, Answer::kTempfail);
    EXPECT_EQ(outcome.reply.code, "451");
    EXPECT_NE(outcome.reason.find("no-box"), std::string::npos) << outcome.reason;
  }
}

// A message with two attachments: the scanner finds the first and cannot
// judge the second.
std::string TwoItems() {
  // Each part starts with its delimiter and ends with CR LF, so that the next "--b" stands at the
  // start of a line, as a delimiter must.
  auto part = [](const std::string& name, const std::string& text) {
    return "--b\r\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + text +
           "\r\n";
  };
  return "From: a@b\r\nSubject: two\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n" +
         part("first.bin", "EVIL payload") + part("second.bin", "BROKEN payload") + "--b--\r\n";
}

TEST(MessageFilterTest, AcceptKeepsTheVerdictAlreadyReached) {
  test::ScopedTempDir dir;
  const std::string scanner = dir.File("scan.sh");
  // The exit status is the verdict on the file named in $1: 1 for found, 2 for unable to judge, 0
  // for nothing found. EVIL thus makes the first item infected and BROKEN leaves the second
  // without a verdict.
  test::WriteFileBytes(scanner, "#!/bin/sh\ngrep -q EVIL \"$1\" && exit 1\n"
                                "grep -q BROKEN \"$1\" && exit 2\nexit 0\n");
  ::chmod(scanner.c_str(), 0755);
  auto spool = std::make_unique<MessageSpool>(true);
  ASSERT_TRUE(spool->Open());
  SpoolFile(TwoItems(), *spool);
  ASSERT_TRUE(spool->Finish());

  MilterOptions options;
  options.host.scanCommand = {scanner};
  options.onFailure = FailureAction::kTempfail;
  // One item without a verdict is enough to put the whole message off, although the other has
  // already been found infected.
  EXPECT_EQ(FilterOnce(options, *spool).reply.answer, Answer::kTempfail);

  // Accepting concerns only what could not be judged. The infected item is still removed, so the
  // output must be delivered in place of the original, and the reason names the item that went
  // through unjudged.
  options.onFailure = FailureAction::kAccept;
  PrivateFile output;
  std::string error;
  ASSERT_TRUE(output.Create("out-", error)) << error;
  FilterOutcome outcome = FilterMessage(options, spool->File(), output);
  EXPECT_EQ(outcome.reply.answer, Answer::kContinue);
  EXPECT_TRUE(outcome.reply.rewrite);
  EXPECT_TRUE(outcome.replaceBody);
  EXPECT_EQ(outcome.facts.dropped, 1);
  EXPECT_NE(outcome.reason.find("second.bin"), std::string::npos) << outcome.reason;
  std::string written = test::ReadFileBytes(output.Path());
  EXPECT_EQ(written.find("EVIL"), std::string::npos);
  EXPECT_NE(written.find("BROKEN payload"), std::string::npos);

  // Removing it needs the quarantine: without one, the message is put off.
  options.host.quarantineDir = dir.File("no-box");
  outcome = FilterOnce(options, *spool);
  EXPECT_EQ(outcome.reply.answer, Answer::kTempfail);
  // 4.3.0 stands for a removal that failed, where a failed scan gives 4.7.1. The failure option is
  // still accept here, which shows that it does not cover this case.
  EXPECT_EQ(outcome.reply.enhancedCode, "4.3.0");
}

TEST(MessageFilterTest, ANoticeStandsWhereTheItemWas) {
  test::ScopedTempDir dir;
  auto spool = std::make_unique<MessageSpool>(true);
  ASSERT_TRUE(spool->Open());
  SpoolFile(TwoItems(), *spool);
  ASSERT_TRUE(spool->Finish());
  // The options come from the parser and not from a plain MilterOptions, because the default for
  // notices is checked as a user of the command line gets it.
  MilterOptions options = ParseMilterOptions({"--socket", "unix:/s", "--drop", "first.bin"}).options;
  ASSERT_TRUE(options.host.notice);  // the milter's default
  options.host.noticeTemplate = "Gone: {name} ({reason})";
  PrivateFile output;
  std::string error;
  ASSERT_TRUE(output.Create("out-", error)) << error;
  FilterOutcome outcome = FilterMessage(options, spool->File(), output);
  ASSERT_EQ(outcome.reply.answer, Answer::kContinue);
  std::string written = test::ReadFileBytes(output.Path());
  EXPECT_EQ(written.find("EVIL"), std::string::npos);
  // The blank line before the text and the delimiter after it show that the notice is the content
  // of a part of its own, in the place of the dropped item. Both placeholders are filled, the
  // reason with the rule that matched.
  EXPECT_NE(written.find("\r\n\r\nGone: first.bin (matched the rule --drop 'first.bin')\r\n--b"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("BROKEN payload"), std::string::npos);

  options = ParseMilterOptions({"--socket", "unix:/s", "--drop", "first.bin", "--no-notice"}).options;
  EXPECT_FALSE(options.host.notice);
}

TEST(MessageFilterTest, ALimitRefusesTheMessageForGood) {
  test::ScopedTempDir dir;
  std::unique_ptr<MessageSpool> spool = Spooled("tests/data/messages/nested.eml");
  // Only onLimit is varied and onFailure keeps its default, so the two answers show that a limit
  // is decided by its own option.
  for (FailureAction action : {FailureAction::kReject, FailureAction::kTempfail}) {
    MilterOptions options;
    options.onLimit = action;
    options.host.limits.nestingDepth = 1;
    FilterOutcome outcome = FilterOnce(options, *spool);
    EXPECT_TRUE(outcome.facts.limit);
    EXPECT_EQ(outcome.reply.answer,
              action == FailureAction::kReject ? Answer::kReject : Answer::kTempfail);
    if (action == FailureAction::kReject) {
      EXPECT_NE(outcome.reply.text.find("refused"), std::string::npos);
    }
    EXPECT_FALSE(outcome.reason.empty());
  }
}

TEST(MessageFilterTest, VerdictHeadersReplaceTheSendersOwn) {
  test::ScopedTempDir dir;
  auto spool = std::make_unique<MessageSpool>(true);
  ASSERT_TRUE(spool->Open());
  // Three forms a sender may use to state a verdict: the plain name, another letter case, and a
  // space between name and colon. Removal has to recognise each of them.
  SpoolFile("From: a@b\r\nX-Virus-Status: Clean\r\nSubject: s\r\nx-virus-scanned: forged\r\n"
            "X-Virus-Status : Clean\r\n\r\nbody\r\n",
            *spool);
  ASSERT_TRUE(spool->Finish());
  for (bool headers : {true, false}) {
    SCOPED_TRACE(headers);
    MilterOptions options;
    options.verdictHeaders = headers;
    options.hostName = "gw.test";
    FilterOutcome outcome = FilterOnce(options, *spool);
    ASSERT_EQ(outcome.reply.answer, Answer::kContinue);
    std::string header;
    long long body = 0;
    ASSERT_TRUE(SplitAtBody(spool->File(), header, body));
    std::string delivered = Join(ApplyAsTheMtaDoes(ParseHeaderFields(header), outcome.edits));
    std::string ours = "X-Virus-Scanned: " + host::VersionText("zelmail-milter");
    // The last character of the version text is taken off so that the host name follows on the
    // same line.
    ours.pop_back();
    ours += " on gw.test\r\nX-Virus-Status: Clean\r\n";
    EXPECT_EQ(delivered.find("forged"), std::string::npos) << delivered;
    // The sender's status stood directly before Subject, while ours comes at the very end, so this
    // text can appear only if the sender's field survived.
    EXPECT_EQ(delivered.find("Clean\r\nSubject"), std::string::npos) << delivered;
    EXPECT_EQ(delivered.find("X-Virus-Status :"), std::string::npos) << delivered;
    if (headers) {
      // Checked with ASSERT because the subtraction below is unsigned and would wrap if the text
      // were shorter.
      ASSERT_GE(delivered.size(), ours.size());
      EXPECT_EQ(delivered.substr(delivered.size() - ours.size()), ours);
      // The first "X-Virus" in the message must be the start of our two fields, so none is left
      // further up.
      EXPECT_EQ(delivered.find("X-Virus"), delivered.size() - ours.size()) << delivered;
    } else {
      // Searching without the first letter catches both "Virus" and "virus". With our own fields
      // switched off, the sender's are removed all the same.
      EXPECT_EQ(delivered.find("irus"), std::string::npos) << delivered;
    }
  }
}

// The decision from the facts of a pass, option by option: the answer, its
// codes and the verdict it states.
TEST(ReplyTest, DecisionTable) {
  struct Case {
    const char* what;
    PassFacts facts;
    FailureAction onFailure;
    InfectedAction onInfected;
    Answer answer;
    const char* code;
    const char* enhanced;
    const char* action;
    const char* status;
    bool rewrite;
    bool store;
  };
  // The starting point is a pass that found nothing and left an output fit for delivery. Rows that
  // build PassFacts directly leave outputUsable unset, as after a pass that broke off.
  auto clean = [] {
    PassFacts f;
    f.outputUsable = true;
    return f;
  };
  // Changes a fresh copy for each row, so that no row inherits facts from another.
  auto with = [&](auto change) {
    PassFacts f = clean();
    change(f);
    return f;
  };
  const auto T = FailureAction::kTempfail;
  const auto A = FailureAction::kAccept;
  const auto S = InfectedAction::kStrip;
  // Some rows show what takes precedence. "Bad.A" found twice is named once. With accept, a found
  // item that was stripped keeps "Infected", whereas an item dropped by a rule beside an unjudged
  // one leaves "Unchecked". Without a usable output a finding cannot be stripped, so even accept
  // becomes tempfail. A failed removal outweighs reject.
  const Case cases[] = {
      {"clean", clean(), T, S, Answer::kContinue, "", "", "clean", "Clean", true, false},
      {"a rule dropped an item", with([](PassFacts& f) { f.dropped = 1; f.modified = true; }), T,
       S, Answer::kContinue, "", "", "rewritten", "Clean", true, true},
      {"an item found, stripped",
       with([](PassFacts& f) { f.dropped = 1; f.found = {"Bad.A", "Bad.A"}; f.messageFound = true; }),
       T, S, Answer::kContinue, "", "", "strip", "Infected (Bad.A)", true, true},
      {"found in no item", with([](PassFacts& f) { f.found = {"Body.B"}; f.messageFound = true;
                                                   // The finding belongs to no item, so removing items
                                                   // cannot get rid of it: strip turns into a refusal.
                                                   f.stillInfected = true; }),
       T, S, Answer::kReject, "550", "5.7.1", "reject", "Infected (Body.B)", false, true},
      {"reject", with([](PassFacts& f) { f.dropped = 1; f.found = {"Bad.A", "Body.B"}; }), T,
       InfectedAction::kReject, Answer::kReject, "550", "5.7.1", "reject",
       "Infected (Bad.A, Body.B)", false, true},
      {"hold", with([](PassFacts& f) { f.dropped = 1; f.found = {"Bad.A"}; }), T,
       InfectedAction::kHold, Answer::kHold, "", "", "hold", "Infected (Bad.A)", false, true},
      {"discard", with([](PassFacts& f) { f.dropped = 1; f.found = {"Bad.A"}; }), T,
       InfectedAction::kDiscard, Answer::kDiscard, "", "", "discard", "Infected (Bad.A)", false,
       true},
      {"clamd down", [] { PassFacts f; f.failure = "cannot connect"; return f; }(), T, S,
       Answer::kTempfail, "451", "4.7.1", "tempfail", "", false, false},
      {"clamd down, accept", [] { PassFacts f; f.failure = "cannot connect"; return f; }(), A, S,
       Answer::kContinue, "", "", "accept", "Unchecked", false, false},
      {"one found, one unjudged, accept",
       with([](PassFacts& f) { f.dropped = 1; f.found = {"Bad.A"}; f.failure = "timed out"; }), A,
       S, Answer::kContinue, "", "", "strip", "Infected (Bad.A)", true, true},
      {"one ruled out, one unjudged, accept",
       with([](PassFacts& f) { f.dropped = 1; f.modified = true; f.failure = "timed out"; }), A, S,
       Answer::kContinue, "", "", "accept", "Unchecked", true, true},
      {"found, but no output to strip it from, accept",
       [] { PassFacts f; f.found = {"Bad.A"}; f.failure = "engine failed"; return f; }(), A, S,
       Answer::kTempfail, "451", "4.7.1", "tempfail", "", false, false},
      {"found, quarantine failed",
       with([](PassFacts& f) { f.dropped = 1; f.found = {"Bad.A"}; f.removalFailure = "full"; }),
       A, InfectedAction::kReject, Answer::kTempfail, "451", "4.3.0", "tempfail", "", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MilterOptions options;
    options.onFailure = c.onFailure;
    options.onInfected = c.onInfected;
    Reply reply = DecideReply(options, c.facts);
    EXPECT_EQ(reply.answer, c.answer);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.enhancedCode, c.enhanced);
    EXPECT_EQ(reply.action, c.action);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.rewrite, c.rewrite);
    // Across the table the original is to be stored whenever something was dropped or found,
    // except when the message is put off: it will come again, and would be stored once for each
    // try.
    EXPECT_EQ(reply.storeOriginal, c.store);
    if (c.answer == Answer::kReject) {
      EXPECT_NE(reply.text.find(host::FoundList(c.facts.found)), std::string::npos) << reply.text;
    }
  }

  // Limits, as --on-limit says; the text names the limit.
  PassFacts limit;
  // With both a limit and a failure text set, the limit decides: onLimit is followed and the text
  // serves as the explanation. Refusal is the default; with tempfail the same facts give the codes
  // of any other temporary failure.
  limit.limit = true;
  limit.failure = "parts nested deeper than the limit of 64 levels";
  MilterOptions options;
  Reply reply = DecideReply(options, limit);
  EXPECT_EQ(reply.code + " " + reply.enhancedCode + " " + reply.text,
            "554 5.6.0 message refused: parts nested deeper than the limit of 64 levels");
  options.onLimit = FailureAction::kTempfail;
  reply = DecideReply(options, limit);
  EXPECT_EQ(reply.code + " " + reply.enhancedCode, "451 4.7.1");

  // A scanner's name goes into the SMTP dialogue as printable ASCII only.
  PassFacts odd = clean();
  // CR, LF, the percent sign and ESC each become one "?". A line break passed on would let the
  // name start a reply line of its own, here "250 ok"; the percent sign goes too, although it is
  // printable.
  odd.found = {"Bad\r\n250 ok%s\x1b"};
  odd.stillInfected = true;
  reply = DecideReply(MilterOptions(), odd);
  EXPECT_EQ(reply.text, "message refused: infected (Bad??250 ok?s?)");
}

TEST(MessageLogTest, OneEscapedLinePerMessage) {
  MessageLog log;
  log.queueId = "4Xf2Lq0bGz";
  log.client = "mx.test[192.0.2.1]";
  log.sender = "a\x1b[2J@b\r\nX";
  log.recipients = 2;
  log.size = 1234;
  log.offered = 3;
  log.dropped = 1;
  log.found = {"Bad.A\x07", "Body.B"};
  log.action = "strip";
  log.status = "Infected (Bad.A\x07, Body.B)";
  log.milliseconds = 3.14;
  log.reason = "scan of \"\x9b.exe\" timed out";
  // Control characters are written out as \r, \n or \x and two digits, also the byte 0x9b, which
  // some terminals obey as the start of a command. Printable characters, quotes included, stay as
  // they are. The time is cut to one decimal, 3.14 to 3.1.
  EXPECT_EQ(FormatLogLine(log),
            "4Xf2Lq0bGz: client=mx.test[192.0.2.1], from=<a\\x1b[2J@b\\r\\nX>, nrcpt=2, "
            "size=1234, offered=3, dropped=1, found=Bad.A\\x07,Body.B, action=strip, "
            "status=Infected (Bad.A\\x07, Body.B), ms=3.1, reason=scan of \"\\x9b.exe\" timed out");

  // To syslog: a datagram as syslog(3) sends it, to the socket named.
  test::ScopedTempDir dir;
  const std::string path = dir.File("log.sock");
  int listener = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // Binding creates the socket file, so it has to come before the send. The datagram then waits in
  // the kernel until recv, which lets one thread play both ends.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string datagram = SyslogDatagram("q: action=clean", 42, 0);
  // A syslog priority is facility times 8 plus severity: mail is 2 and info is 6, so 2 * 8 + 6 =
  // 22.
  EXPECT_EQ(datagram.substr(0, 4), "<22>");
  // The expected tail is 36 characters long. The time stamp in front of it is not compared.
  EXPECT_EQ(datagram.substr(datagram.size() - 36), " zelmail-milter[42]: q: action=clean");
  EXPECT_TRUE(SendDatagram(path, datagram));
  char got[256];
  ssize_t n = ::recv(listener, got, sizeof got, 0);
  // recv gives -1 on failure; it is turned into length 0, so the comparison fails cleanly instead
  // of asking for a string of enormous size.
  EXPECT_EQ(std::string(got, n > 0 ? n : 0), datagram);
  ::close(listener);
  EXPECT_FALSE(SendDatagram(dir.File("none.sock"), datagram));
}

TEST(MilterOptionsTest, SharedAndOwnOptions) {
  // Mixes the options shared with the host and the milter's own, and both ways of giving a value,
  // as the next argument and after "=".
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
  EXPECT_EQ(ok.options.onInfected, InfectedAction::kStrip);
  EXPECT_TRUE(ok.options.verdictHeaders);

  MilterParseResult more = ParseMilterOptions({"--socket", "unix:/s", "--on-infected", "hold",
                                               "--no-verdict-headers", "--syslog-socket",
                                               "/tmp/log.sock"});
  ASSERT_EQ(more.status, host::ParseStatus::kRun) << more.error;
  EXPECT_EQ(more.options.onInfected, InfectedAction::kHold);
  EXPECT_FALSE(more.options.verdictHeaders);
  // Naming a syslog socket switches syslog on by itself; --syslog was not given.
  EXPECT_TRUE(more.options.syslog);
  EXPECT_EQ(more.options.syslogSocket, "/tmp/log.sock");

  // Every row but the first names a socket, so that the error comes from the argument under test
  // and not from the missing --socket.
  const std::vector<std::vector<std::string>> bad = {
      {"--drop", "*.exe"},                                  // no --socket
      {"--socket", "unix:/s", "--on-failure", "reject"},    // not a failure action
      {"--socket", "unix:/s", "--on-limit", "accept"},      // never let a refused message in
      {"--socket", "unix:/s", "--scan", "x", "--clamd", "/c"},
      {"--socket", "unix:/s", "-o", "out.eml"},             // zelmail's own options are not here
      {"--socket", "unix:/s", "in.eml"},
      {"--socket", "unix:/s", "--rewrite", "never"},
      {"--socket", "unix:/s", "--on-infected", "accept"},  // never silently through
  };
  for (const auto& args : bad) {
    MilterParseResult result = ParseMilterOptions(args);
    EXPECT_EQ(result.status, host::ParseStatus::kUsageError) << args.back();
  }
  // Help is answered although --socket is missing, which would otherwise be a usage error.
  EXPECT_EQ(ParseMilterOptions({"--help"}).status, host::ParseStatus::kHelp);
  std::string help = MilterHelpText();
  for (const char* word : {"--socket", "--on-failure", "--on-limit", "--on-infected",
                           "--no-verdict-headers", "--syslog-socket", "--syslog", "--clamd",
                           "--quarantine", "--scan-timeout", "--drop", "--max-depth"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace zel::milter
