// Many messages in one run: folders, Maildirs and mboxes through -j workers,
// checked against what one run per message writes, a failing message among
// good ones, a stop in the middle, and the progress line.
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/mbox.h"
#include "tests/host/zelmail_fixture.h"
#include "tests/host/mbox_split.h"

namespace zel::test {
namespace {

class BatchTest : public ZelmailTest {
 protected:
  // What one run writes for the message `bytes` with `options`, and its status.
  std::pair<std::string, int> Single(const std::string& bytes, std::vector<std::string> options) {
    const std::string in = WriteMessage("single.eml", bytes);
    const std::string out = Path("single.out");
    options.insert(options.end(), {"-o", out, in});
    ZelmailRun run = Run(options);
    std::string written = run.status == 3 ? std::string() : ReadFileBytes(out);
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    return {written, run.status};
  }

  void MakeFolder(const std::string& relative) {
    std::string path = dir_.path();
    for (std::string::size_type at = 0; at != std::string::npos;) {
      std::string::size_type slash = relative.find('/', at);
      path = dir_.path() + "/" + relative.substr(0, slash);
      ::mkdir(path.c_str(), 0755);
      at = slash == std::string::npos ? slash : slash + 1;
    }
  }

  // A header section past --max-header-size 4096: the pass fails.
  std::string TooBig() { return "Subject: " + std::string(5000, 'x') + "\r\n\r\nbody\r\n"; }
};

TEST_F(BatchTest, FoldersAndMaildirsAsOneRunPerMessageWouldWriteThem) {
  const std::string sample = ReadFileBytes(sample_);
  const std::string everyCall = ReadFileBytes(every_call_);
  for (const char* folder : {"md/cur", "md/new", "md/tmp", "plain/sub"}) MakeFolder(folder);
  const std::map<std::string, std::string> inputs = {
      {"md/cur/1:2,S", sample}, {"md/cur/2:2,RS", everyCall}, {"md/new/3", sample},
      {"md/new/big", TooBig()}, {"plain/sub/4.eml", everyCall}, {"plain/top.eml", sample}};
  for (const auto& [name, bytes] : inputs) WriteMessage(name, bytes);
  // Neither a delivery under way nor a hidden file is a message.
  WriteMessage("md/tmp/inflight", sample);
  WriteMessage("md/cur/.hidden", sample);

  const std::vector<std::string> options = {"--drop", "*.exe", "--mark", "m", "--cert-text", "ok",
                                            "--max-header-size", "4096"};
  std::vector<std::string> args = options;
  args.insert(args.end(), {"-j", "3", "--no-sync", "--output-dir", Path("out"), "--trace",
                           Path("t.jsonl"), Path("md"), Path("plain")});
  ZelmailRun run = Run(args);

  // The worst status wins: the message whose header section is too large.
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(Contains(run.err, Path("md/new/big") + ": ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "6 messages in ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "2 clean, 3 modified, 0 uncertified, 1 failed; 15 items offered, 3 dropped")) << run.err;
  EXPECT_FALSE(Contains(run.err, "\r")) << run.err;
  const std::map<std::string, std::string> outputs = {
      {"cur/1:2,S", "md/cur/1:2,S"}, {"cur/2:2,RS", "md/cur/2:2,RS"}, {"new/3", "md/new/3"},
      {"sub/4.eml", "plain/sub/4.eml"}, {"top.eml", "plain/top.eml"}};
  for (const auto& [out, in] : outputs) {
    SCOPED_TRACE(out);
    EXPECT_EQ(ReadFileBytes(Path("out/" + out)), Single(inputs.at(in), options).first);
  }
  EXPECT_EQ(ListDirectory(Path("out")), (std::vector<std::string>{"cur", "new", "sub", "tmp", "top.eml"}));
  EXPECT_EQ(ListDirectory(Path("out/new")), (std::vector<std::string>{"3"}));
  EXPECT_EQ(ListDirectory(Path("out/tmp")), std::vector<std::string>{});

  // One trace: every line names its message, and each message's lines are
  // the lines one run of it writes, in its order, ending with its status.
  std::map<std::string, std::vector<nlohmann::json>> byMessage;
  for (nlohmann::json line : ReadTrace(Path("t.jsonl"))) {
    ASSERT_TRUE(line.contains("message")) << line;
    const std::string message = line["message"];
    line.erase("message");
    byMessage[message].push_back(line);
  }
  ASSERT_EQ(byMessage.size(), inputs.size());
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    std::vector<nlohmann::json>& lines = byMessage[Path(name)];
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "done");
    const int status = Single(bytes, options).second;
    EXPECT_EQ(lines.back()["status"], status);
    lines.pop_back();
    if (status == 3) continue;
    std::vector<std::string> traced = options;
    traced.insert(traced.end(), {"--trace", Path("one.jsonl"), "--dry-run", WriteMessage("one.eml", bytes)});
    ASSERT_LE(Run(traced).status, 2);
    EXPECT_EQ(lines, ReadTrace(Path("one.jsonl")));
  }
  ExpectNoScratchFiles();
}

TEST_F(BatchTest, MboxWrittenBackAsAnMboxWithItsQuoting) {
  const std::string sample = ReadFileBytes(sample_);
  // Lines a reader would take for a new message, at two depths, and one that
  // only an mboxrd reader unquotes.
  const std::string quoting =
      "From: a@example.org\nSubject: quoting\n\nFrom the start\n>From one\n>>From two\nend";
  const std::vector<std::string> messages = {sample, quoting, TooBig(), ReadFileBytes(every_call_)};
  std::string mbox;
  for (const std::string& m : messages) {
    host::MboxQuoter quoter([&](const char* d, std::size_t n) { return mbox.append(d, n), true; },
                            "From sender@example.org Thu Dec 24 07:17:33 2026\n");
    ASSERT_TRUE(quoter.Feed(m.data(), m.size()));
    ASSERT_TRUE(quoter.Finish());
  }
  ASSERT_TRUE(Contains(mbox, "\n>From the start\n>>From one\n>>>From two\nend\n\nFrom "));
  WriteMessage("inbox", mbox);
  const std::vector<std::string> options = {"--drop", "*.exe", "--max-header-size", "4096"};
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--mbox", "-j", "4", "--output-dir", Path("out"), Path("inbox")});
  ZelmailRun run = Run(args);
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(Contains(run.err, Path("inbox") + "#3: ")) << run.err;

  // In their order; the failed message as it came, so that the new mbox lost
  // nothing; a message without a final line end gets one.
  const std::vector<std::string> written = SplitMbox(ReadFileBytes(Path("out/inbox")));
  ASSERT_EQ(written.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    auto [single, status] = Single(messages[i], options);
    if (status == 3) {
      EXPECT_EQ(written[i], messages[i]);
    } else {
      EXPECT_EQ(written[i], single.back() == '\n' ? single : single + "\n");
    }
  }
  EXPECT_TRUE(Contains(ReadFileBytes(Path("out/inbox")), "\n>From the start\n"));

  // Not an mbox: nothing published for it.
  WriteMessage("plain.eml", sample);
  run = Run({"--mbox", "--output-dir", Path("out2"), Path("plain.eml")});
  EXPECT_EQ(run.status, 3);
  EXPECT_TRUE(Contains(run.err, "not an mbox")) << run.err;
  EXPECT_EQ(ListDirectory(Path("out2")), std::vector<std::string>{});
  ExpectNoScratchFiles();
}

TEST_F(BatchTest, InPlaceReplacesEachMessageKeepingItsNameAndMode) {
  for (const char* folder : {"md/cur", "md/new", "md/tmp"}) MakeFolder(folder);
  const std::string sample = ReadFileBytes(sample_);
  WriteMessage("md/cur/1:2,S", sample);
  WriteMessage("md/new/2", ReadFileBytes(every_call_));
  ::chmod(Path("md/cur/1:2,S").c_str(), 0640);
  const std::vector<std::string> options = {"--drop", "*.exe"};
  const std::string want1 = Single(sample, options).first;
  const std::string want2 = Single(ReadFileBytes(every_call_), options).first;
  ZelmailRun run = Run({"--drop", "*.exe", "--in-place", Path("md")});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(ReadFileBytes(Path("md/cur/1:2,S")), want1);
  EXPECT_EQ(ReadFileBytes(Path("md/new/2")), want2);
  struct stat st;
  ASSERT_EQ(::stat(Path("md/cur/1:2,S").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ListDirectory(Path("md/cur")), std::vector<std::string>{"1:2,S"});
  EXPECT_EQ(ListDirectory(Path("md/new")), std::vector<std::string>{"2"});
  ExpectNoScratchFiles();
}

// A message a mail server moves while the pass runs is not brought back
// under its old name, and nothing of it is lost.
TEST_F(BatchTest, InPlaceLeavesAMessageMovedDuringThePass) {
  for (const char* folder : {"md/cur", "md/new", "md/tmp"}) MakeFolder(folder);
  WriteMessage("md/new/1", ReadFileBytes(sample_));
  const std::string move =
      Script("move.sh", "mv " + Path("md/new/1") + " " + Path("md/cur/1:2,S") + " 2>/dev/null; exit 0");
  ZelmailRun run = Run({"--scan", move, "--in-place", Path("md")});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(Contains(run.err, Path("md/new/1") + ": cannot write output: it was moved or removed"))
      << run.err;
  EXPECT_EQ(ListDirectory(Path("md/new")), std::vector<std::string>{});
  EXPECT_EQ(ReadFileBytes(Path("md/cur/1:2,S")), ReadFileBytes(sample_));
  ExpectNoScratchFiles();
}

TEST_F(BatchTest, StoppedMidRunLeavesWholeMessagesAndNoScratchFiles) {
  const std::string sample = ReadFileBytes(sample_);
  MakeFolder("in");
  for (int i = 0; i < 12; ++i) WriteMessage("in/" + std::to_string(i) + ".eml", sample);
  MakeFolder("scans");
  // From the sixth scan on, each hangs, and asks for the stop half a second
  // later, by when the messages scanned before are published.
  const std::string scan = Script("scan.sh",
                                  "n=$(ls " + Path("scans") + " | wc -l)\n"
                                  "touch " + Path("scans") + "/$$\n"
                                  "if [ \"$n\" -ge 5 ]; then sleep 0.5; touch " + Path("stop") +
                                      "; sleep 30; fi\n"
                                  "exit 0");
  RunSetup setup;
  setup.signalWhen = Path("stop");
  setup.signal = SIGTERM;
  ZelmailRun run = Run({"-j", "2", "--scan", scan, "--output-dir", Path("out"), Path("in")}, setup);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  const std::string want = Single(sample, {}).first;
  std::vector<std::string> published = ListDirectory(Path("out"));
  EXPECT_GE(published.size(), 1u);
  EXPECT_LT(published.size(), 12u);
  for (const std::string& name : published) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Contains(name, ".zel-"));
    EXPECT_EQ(ReadFileBytes(Path("out/" + name)), want);
  }
  ExpectNoScratchFiles();
}

TEST_F(BatchTest, ProgressLineOnlyOnATerminal) {
  MakeFolder("in");
  for (int i = 0; i < 3; ++i) WriteMessage("in/" + std::to_string(i), ReadFileBytes(sample_));
  RunSetup terminal;
  terminal.terminalError = true;
  ZelmailRun run = Run({"--dry-run", Path("in")}, terminal);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "\r0/3 messages, ") || Contains(run.err, "/3 messages, ")) << run.err;
  EXPECT_TRUE(Contains(run.err, "\x1b[K")) << run.err;
  EXPECT_TRUE(Contains(run.err, "3 messages in ")) << run.err;
  run = Run({"--dry-run", Path("in")});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(Contains(run.err, "\r"));
  EXPECT_FALSE(Contains(run.err, "\x1b"));
  EXPECT_TRUE(Contains(run.err, "3 messages in ")) << run.err;
}

}  // namespace
}  // namespace zel::test
