// The zelmail program run as a user runs it: options to sink answers, exit
// statuses, the trace, where the output goes, and what a failure leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/zelmail_fixture.h"

namespace zel::test {
namespace {

// One run of the program and what it must leave. The `Has` and `Lacks` lists are plain substrings
// looked up in the raw trace and in the written message, while `drops` is compared as a whole, so
// order and number of the items count too.
struct OptionRow {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> traceHas;
  std::vector<std::string> traceLacks;
  std::vector<std::pair<std::string, bool>> drops;  // empty: not checked
  std::vector<std::string> outputHas;
  std::vector<std::string> outputLacks;
};

// The rows expect status 0 when nothing is dropped, 1 when an item is, and 2 under --no-certify or
// --no-host. Under --no-host the row also passes --mark, --cert-text and --drop "*", and expects
// that none of them has an effect and that no call is traced.
TEST_F(ZelmailTest, EachOptionReachesTheSink) {
  const std::string kAnyDropped = "\"drop\":true";
  const OptionRow rows[] = {
      {"no options", {}, 0,
       {R"({"call":"OnMessageStart","flag":false})", R"({"call":"AllowExtraction","answer":true})",
        R"({"call":"AllowCertification","answer":true})",
        R"({"call":"GetCertificationText","answer":false})"},
       {kAnyDropped},
       {{"r\xe9sum\xe9.txt", false}, {"message.htm", false}, {"a.pdf", false}},
       {"Text before the block.", "<p>Caf\xe9</p>", "JVBERi0x"},
       {"x-zel-checked", "x-zel=cert"}},
      {"--mark", {"--mark", "m-42"}, 0, {R"({"call":"GetCheckedMark"})"}, {}, {},
       {"x-zel-checked=m-42"}, {}},
      {"--cert-text", {"--cert-text", "Scanned, nothing found."}, 0,
       {R"({"call":"GetCertificationCharset"})",
        R"({"call":"GetCertificationText","answer":true})"},
       {}, {}, {"x-zel=cert", "Scanned, nothing found."}, {"charset=utf-8"}},
      {"--cert-charset", {"--cert-text", "T", "--cert-charset", "utf-8"}, 0, {}, {}, {},
       {"x-zel=cert; charset=utf-8"}, {}},
      {"--no-certify", {"--no-certify", "--cert-text", "T"}, 2,
       {R"({"call":"AllowCertification","answer":false})"},
       {"GetCertificationCharset", "GetCertificationText"}, {}, {}, {"x-zel=cert"}},
      // Uuencoded blocks are offered without asking AllowExtraction.
      {"--no-extract", {"--no-extract"}, 0, {R"({"call":"AllowExtraction","answer":false})"},
       {"\"name\":\"message.htm\"", "\"name\":\"a.pdf\""}, {{"r\xe9sum\xe9.txt", false}},
       {"<p>Caf\xe9</p>", "JVBERi0x"}, {}},
      {"--drop", {"--drop", "*.PDF"}, 1, {}, {},
       {{"r\xe9sum\xe9.txt", false}, {"message.htm", false}, {"a.pdf", true}}, {"<p>Caf\xe9</p>"},
       {"JVBERi0x", "a.pdf"}},
      // A dropped block leaves the text around it.
      {"--drop repeated", {"--drop", "*.zip", "--drop", "r?sum?.txt"}, 1, {}, {},
       {{"r\xe9sum\xe9.txt", true}, {"message.htm", false}, {"a.pdf", false}},
       {"JVBERi0x", "Text before the block.\r\nText after."}, {"begin 644"}},
      {"--drop-html", {"--drop-html"}, 1, {}, {},
       {{"r\xe9sum\xe9.txt", false}, {"message.htm", true}, {"a.pdf", false}}, {"JVBERi0x"},
       {"<p>Caf\xe9</p>"}},
      {"--flag", {"--flag"}, 0, {R"({"call":"OnMessageStart","flag":true})"}, {}, {}, {}, {}},
      {"--no-host", {"--no-host", "--mark", "m-42", "--cert-text", "T", "--drop", "*"}, 2, {},
       {"call"}, {}, {"JVBERi0x", "<p>Caf\xe9</p>"}, {"x-zel-checked", "x-zel=cert"}},
  };
  // Every row writes to the same trace and output paths. The checks for absent text therefore also
  // depend on each run replacing what the row before it left there.
  for (const OptionRow& row : rows) {
    SCOPED_TRACE(row.what);
    std::string trace = Path("trace.jsonl");
    std::string out = Path("out.eml");
    // The row's options come between the fixed ones and the input, which goes last. With -o given,
    // both standard streams must stay empty.
    std::vector<std::string> args = {"--trace", trace, "-o", out};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(every_call_);
    ZelmailRun run = Run(args);
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    std::string traceText = ReadFileBytes(trace);
    for (const std::string& s : row.traceHas) EXPECT_TRUE(Contains(traceText, s)) << s;
    for (const std::string& s : row.traceLacks) EXPECT_FALSE(Contains(traceText, s)) << s;
    if (!row.drops.empty()) {
      // TracedDrops turns names back into single bytes, which is why the rows spell é as \xe9 and
      // not as its two UTF-8 bytes.
      EXPECT_EQ(TracedDrops(trace), row.drops);
    }
    std::string output = ReadFileBytes(out);
    for (const std::string& s : row.outputHas) EXPECT_TRUE(Contains(output, s)) << s;
    for (const std::string& s : row.outputLacks) EXPECT_FALSE(Contains(output, s)) << s;
    ExpectNoScratchFiles();
  }
}

// The trace is compared byte for byte with a stored file, so a change in the order, spacing or
// fields of its lines needs that file changed as well.
TEST_F(ZelmailTest, TraceOfAMessageThatMakesEveryCall) {
  std::string trace = Path("trace.jsonl");
  ZelmailRun run = Run({"--flag", "--mark", "m", "--cert-text", "T", "--cert-charset", "utf-8",
                        "--drop", "*.pdf", "--trace", trace, "-o", Path("out.eml"), every_call_});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(ReadFileBytes(trace),
            ReadFileBytes(SourcePath("tests/data/host/every_call.trace.jsonl")));
  // Not every trace line needs a "call" key, hence the lookup with an empty default. A
  // GetAuxiliaryText call must not turn up in the trace.
  for (const nlohmann::json& line : ReadTrace(trace)) EXPECT_NE(line.value("call", ""), "GetAuxiliaryText");
}

// Content the engine cuts or relabels on its own is told: one line on
// standard error per case, naming the part, and a "cut" line in the trace.
TEST_F(ZelmailTest, CutContentIsReported) {
  // Each of the three parts sets off one case: a transfer encoding that is not known, a
  // Content-Type without a slash, and a multipart whose boundary "none" never appears in its body.
  const std::string message = Path("cut.eml");
  WriteFileBytes(message,
                 "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png\r\n"
                 "Content-Transfer-Encoding: x-gzip64\r\n\r\nAAAA\r\n--b\r\nContent-Type: BINARY\r\n\r\nzz\r\n"
                 "--b\r\nContent-Type: multipart/related; boundary=none\r\n\r\ntext\r\n--b--\r\n");
  const std::string trace = Path("cut.jsonl");
  ZelmailRun run = Run({"--cert-text", "T", "--trace", trace, "-o", Path("out.eml"), message});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string prefix = "zelmail: " + message + ": ";
  // Standard error is compared whole, so the three reports must come in part order, with no other
  // line before, between or after them.
  EXPECT_EQ(prefix + "cut a part in an unknown transfer encoding (part 1, Content-Type: image/png)\n" +
                prefix + "a part without a usable Content-Type was offered as application/octet-stream "
                         "(part 2, Content-Type: BINARY)\n" +
                prefix + "a multipart that no delimiter opens was offered whole and written as text/plain "
                         "(part 3, Content-Type: multipart/related; boundary=none)\n",
            run.err);
  std::vector<std::string> kinds;
  for (const nlohmann::json& line : ReadTrace(trace)) {
    // Lines with an "event" key are the reports; the others are skipped. Kind and part number are
    // joined into one string, such as "unknown-encoding 1", so that a single comparison covers
    // both.
    if (line.contains("event")) kinds.push_back(line["kind"].get<std::string>() + " " + line["part"].get<std::string>());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"unknown-encoding 1", "unusable-content-type 2",
                                              "undelimited-multipart 3"}));
  // A well-formed message says nothing.
  ZelmailRun clean = Run({"--cert-text", "T", "-o", Path("out2.eml"), every_call_});
  EXPECT_EQ("", clean.err);
}

TEST_F(ZelmailTest, StandardOutputAndOutputFileCarryTheSameMessage) {
  const std::vector<std::string> options = {"--mark", "m", "--cert-text", "Checked.", "--drop",
                                            "*.exe"};
  // Puts the shared options first, then the ones under test, then the input, so the runs differ
  // only in where the output goes and whether it is synced.
  auto run = [&](std::vector<std::string> extra, const std::string& input) {
    std::vector<std::string> args = options;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(input);
    return Run(args);
  };
  ZelmailRun toStdout = run({}, sample_);
  ZelmailRun toDash = run({"-o", "-"}, sample_);
  ZelmailRun toFile = run({"-o", Path("out.eml")}, sample_);
  ZelmailRun unsynced = run({"--no-sync", "-o", Path("unsynced.eml")}, sample_);
  // The plain run is the reference for all the comparisons below, so the test stops here if it did
  // not end as expected.
  ASSERT_EQ(toStdout.status, 1) << toStdout.err;
  EXPECT_EQ(toDash.status, 1);
  EXPECT_EQ(toFile.status, 1);
  EXPECT_EQ(unsynced.status, 1);
  EXPECT_NE(toStdout.out, "");
  EXPECT_FALSE(Contains(toStdout.out, "TVqQAAMAAABUaGlz"));  // setup.exe
  // Both sides go through NormalizeBoundaries first, so the messages have to agree only after that
  // step, not byte for byte as written.
  EXPECT_EQ(NormalizeBoundaries(toDash.out), NormalizeBoundaries(toStdout.out));
  EXPECT_EQ(toFile.out, "");
  EXPECT_EQ(NormalizeBoundaries(ReadFileBytes(Path("out.eml"))),
            NormalizeBoundaries(toStdout.out));
  EXPECT_EQ(NormalizeBoundaries(ReadFileBytes(Path("unsynced.eml"))),
            NormalizeBoundaries(toStdout.out));

  ExpectNoScratchFiles();
}

// A real run and a dry run with the same rules must agree in status and in every byte of the
// trace. The real run goes first, so its files are already in the listing that the dry run is
// measured against.
TEST_F(ZelmailTest, DryRunConsultsTheHostAndWritesNothing) {
  ZelmailRun real = Run({"--drop", "*.exe", "--trace", Path("real.jsonl"), "-o", Path("out.eml"),
                         sample_});
  std::vector<std::string> before = ListDirectory(dir_.path());
  ZelmailRun dry = Run({"--drop", "*.exe", "--trace", Path("dry.jsonl"), "--dry-run", sample_});
  EXPECT_EQ(dry.status, real.status);
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.out, "");
  EXPECT_EQ(dry.err, "");
  EXPECT_NE(ReadFileBytes(Path("dry.jsonl")), "");
  EXPECT_EQ(ReadFileBytes(Path("dry.jsonl")), ReadFileBytes(Path("real.jsonl")));
  std::vector<std::string> after = ListDirectory(dir_.path());
  // The dry run's own trace is the one new file allowed. It is taken out of the second listing,
  // and as ListDirectory sorts its names, the two lists can then be compared directly. The runner
  // has removed its capture files by that time.
  after.erase(std::remove(after.begin(), after.end(), "dry.jsonl"), after.end());
  EXPECT_EQ(after, before);
  ExpectNoScratchFiles();
}

// --rewrite if-modified writes a clean message back as read with our field
// on top; a modified one is rewritten as always. The trace's last line and
// --dry-run's tell which.
TEST_F(ZelmailTest, RewriteModesAreToldApart) {
  // The untouched input serves as the yardstick: a row with `asRead` set must produce exactly the
  // X-Zel-Checked line followed by these bytes.
  const std::string original = ReadFileBytes(sample_);
  // The first and third rows judge the same clean message and differ only in the mode, so `asRead`
  // depends on the mode there. The second shows that if-modified falls back to rewriting once an
  // item is dropped, and the last that "always" is the default.
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* mode;
    bool asRead;
  } rows[] = {
      {{"--rewrite", "if-modified", "--cert-text", "T"}, 0, "if-modified", true},
      {{"--rewrite=if-modified", "--drop", "*.exe", "--cert-text", "T"}, 1, "if-modified", false},
      {{"--rewrite", "always", "--cert-text", "T"}, 0, "always", false},
      {{"--cert-text", "T"}, 0, "always", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.front());
    // Each row runs twice, written and dry, and both runs must report the same status, mode and
    // `asRead`.
    for (bool dry : {false, true}) {
      std::vector<std::string> args = row.args;
      // --trace comes last in this list because its value, the path, is the next argument added.
      for (const char* a : {"--mark", "m", "--trace"}) args.push_back(a);
      args.push_back(Path("t.jsonl"));
      if (dry) {
        args.push_back("--dry-run");
      } else {
        args.push_back("-o");
        args.push_back(Path("out.eml"));
      }
      args.push_back(sample_);
      ZelmailRun run = Run(args);
      EXPECT_EQ(row.status, run.status) << run.err;
      // The verdict is on the last line of the trace, after the calls.
      const nlohmann::json last = ReadTrace(Path("t.jsonl")).back();
      EXPECT_EQ(row.asRead, last["asRead"]);
      EXPECT_EQ(row.mode, last["rewrite"]);
      if (!dry) {
        const std::string out = ReadFileBytes(Path("out.eml"));
        // Works in both directions: when `asRead` is false, the output must differ from the
        // original with the field on top.
        EXPECT_EQ(row.asRead, out == "X-Zel-Checked: m\r\n" + original) << out;
      }
    }
  }
  // An unknown mode is a usage error, status 64, and the message has to name the option.
  ZelmailRun bad = Run({"--rewrite", "sometimes", sample_});
  EXPECT_EQ(64, bad.status);
  EXPECT_TRUE(Contains(bad.err, "--rewrite")) << bad.err;
}

// Answers come in the order asked, not in the order of the message. A field that is absent prints
// nothing, and "from:" finds "From:" whatever the case, printed with the name as the message
// spells it.
TEST_F(ZelmailTest, HeadersAreAnsweredAfterThePass) {
  ZelmailRun dry = Run({"--dry-run", "--header", "Subject:", "--header", "X-Absent:", "--header",
                        "from:", "--header", "Content-Type:", sample_});
  EXPECT_EQ(dry.status, 0) << dry.err;
  // Content-Type: was taken out of the kept block by the pass.
  EXPECT_EQ(dry.out, "Subject: Figures for the quarter\nFrom: Ada Example <ada@example.org>\n");
  // With the message going to a file, standard output is free for the header answers. This run
  // also covers the joined form --header=NAME.
  ZelmailRun toFile = Run({"-o", Path("out.eml"), "--header=Message-ID:", "--no-host", sample_});
  EXPECT_EQ(toFile.status, 2);
  EXPECT_EQ(toFile.out, "Message-ID: <sample-0001@example.org>\n");
}

TEST_F(ZelmailTest, UsageErrorsExit64WithOneLine) {
  // Among the cases are an option that lacks its value at the end, two inputs, and --header while
  // the message itself goes to standard output, where the two would mix. The --scan-timeout values
  // cover zero, a fraction, a negative number and 1000001.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", sample_},
      {sample_, "--mark"},
      {sample_, sample_},
      {"--dry-run", "-o", Path("out.eml"), sample_},
      {"--header", "Subject:", sample_},
      {"-o", "-", "--header", "Subject:", sample_},
      {"--flag=1", sample_},
      {"--scan-timeout", "0", sample_},
      {"--scan-timeout", "1.5", sample_},
      {"--scan-timeout=-3", sample_},
      {"--scan-timeout", "1000001", sample_},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    ZelmailRun run = Run(args);
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    // A search from the end limited to position 0 finds the prefix only at the very start, so this
    // means "begins with". Together with the count of one newline it holds the error to a single
    // line.
    EXPECT_EQ(run.err.rfind("zelmail: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Matters for the case that combines --dry-run with -o: the refusal must come before the
    // output file is made.
    EXPECT_FALSE(::access(Path("out.eml").c_str(), F_OK) == 0);
  }
}

// Only the beginnings are checked, so the option list and the version number may change without
// touching this test.
TEST_F(ZelmailTest, HelpAndVersion) {
  ZelmailRun help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: zelmail [options] INPUT\n", 0), 0u);
  ZelmailRun version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zelmail ", 0), 0u);
  EXPECT_EQ(version.err, "");
}

// A command line that must fail, and the pieces that its one-line message has to contain, in any
// order.
struct FailureRow {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> errorHas;  // the file and the reason
};

TEST_F(ZelmailTest, FailuresExit3AndLoseNothing) {
  const std::string out = Path("out.eml");
  const std::string trace = Path("trace.jsonl");
  const std::string missing = Path("missing.eml");
  const std::string folder = Path("folder.eml");
  ::mkdir(folder.c_str(), 0755);
  // The shell sends the signal to itself, so the scanner really dies by signal 11 instead of
  // exiting with a status.
  const std::string crash = Script("crash.sh", "kill -SEGV $$");
  const std::string two = Script("two.sh", "exit 2");
  const std::string nowhere = Path("no/such/folder/out.eml");
  const std::string original = ReadFileBytes(sample_);
  const std::string plainText = SourcePath("tests/data/messages/plain.eml");
  // The rows fail at different stages: reading the input, opening the output, and starting,
  // running or reaching the scanner. The clamd row works only as long as nothing listens on the
  // port it names.
  const FailureRow rows[] = {
      {"missing input", {"--trace", trace, "-o", out, missing},
       {missing, "cannot read input", "No such file or directory"}},
      {"input is a folder", {"-o", out, folder}, {folder, "Is a directory"}},
      {"output in a missing folder", {"-o", nowhere, sample_},
       {nowhere, "No such file or directory"}},
      {"scanner crashes", {"--trace", trace, "--scan", crash, "-o", out, sample_},
       {sample_, "notes.txt", "killed by signal 11"}},
      {"scanner crashes, standard output", {"--scan", crash, sample_},
       {sample_, "killed by signal 11"}},
      {"scanner exits 2", {"--scan", two + " -v", "-o", out, sample_},
       {sample_, "exited with status 2"}},
      {"scanner cannot start", {"--scan", Path("no-such-scanner"), "-o", out, sample_},
       {sample_, "cannot start", "No such file or directory"}},
      // Text only, no item offered: the message itself is still scanned.
      {"clamd down, text only", {"--clamd", "127.0.0.1:1", "-o", out, plainText},
       {plainText, "scan of the message failed", "cannot connect"}},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Known content is put back before each row, so that a failed run which touches the output
    // shows up, even in the rows that write elsewhere. The trace is removed so that no row sees an
    // earlier one's.
    WriteFileBytes(out, "the previous output\n");
    ::unlink(trace.c_str());
    ZelmailRun run = Run(row.args);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("zelmail: ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    for (const std::string& s : row.errorHas) EXPECT_TRUE(Contains(run.err, s)) << run.err;
    // The input must survive as well: a failure may change neither the message read nor the output
    // already there.
    EXPECT_EQ(ReadFileBytes(sample_), original);
    EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
    EXPECT_NE(::access(missing.c_str(), F_OK), 0) << "the missing input was created";
    ExpectNoScratchFiles();
  }
  // The trace of a failed scan ends with the item it could not judge.
  Run({"--trace", trace, "--scan", crash, "-o", out, sample_});
  std::vector<nlohmann::json> lines = ReadTrace(trace);
  // Calling back() on an empty vector is undefined, so the test stops here if there is no line.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["call"], "OnExtractedFile");
  EXPECT_EQ(lines.back()["name"], "notes.txt");
  // Null stands for an item without an answer, unlike true or false; TracedDrops leaves such lines
  // out.
  EXPECT_TRUE(lines.back()["drop"].is_null());
  // The trace file is created even when the input is missing.
  ::unlink(trace.c_str());
  // This run fails on its input, so the trace must exist but hold no line.
  Run({"--trace", trace, missing});
  EXPECT_EQ(::access(trace.c_str(), F_OK), 0);
  EXPECT_EQ(ReadFileBytes(trace), "");
}

TEST_F(ZelmailTest, ScannerJudgesWhatTheRulesLeave) {
  // Logs its arguments and the item's first line, drops what looks like a program.
  std::string log = Path("scan.log");
  // The script takes the option as $1 and the item's file as $2. Exit status 1 means drop and 0
  // means keep. grep decides: a match ends the script with 1, otherwise it prints its chatter and
  // ends with 0.
  std::string scanner = Script("scan.sh", "echo \"$1 $2 $(head -c 12 \"$2\")\" >> " + log +
                                              "\ngrep -q 'harmless stand-in' \"$2\" && exit 1\n"
                                              "echo 'scanner chatter'\nexit 0");
  // The two spaces before --quiet are deliberate input: the command has to be split without an
  // empty word between them, or $1 and $2 would shift and the log would lack the items' content.
  ZelmailRun run = Run({"--scan", scanner + "  --quiet", "--drop-html", "--cert-text", "ok",
                        "--trace", Path("trace.jsonl"), sample_});
  EXPECT_EQ(run.status, 1) << run.err;
  // The scanner's output goes to standard error, never into the message.
  EXPECT_FALSE(Contains(run.out, "scanner chatter"));
  EXPECT_TRUE(Contains(run.err, "scanner chatter"));
  // The item that the scanner refused is gone from the message, while the one it passed is still
  // there as a uuencoded block.
  EXPECT_FALSE(Contains(run.out, "TVqQAAMAAABUaGlz"));
  EXPECT_TRUE(Contains(run.out, "begin 644 notes.txt"));
  // The trace lists all three items in order, whoever decided: the HTML body by rule, the other
  // two by the scanner.
  EXPECT_EQ(TracedDrops(Path("trace.jsonl")),
            (std::vector<std::pair<std::string, bool>>{
                {"notes.txt", false}, {"message.htm", true}, {"setup.exe", true}}));
  // Two scans (the HTML body was dropped by rule), each of a decoded item
  // that was gone once the run was over.
  std::string logged = ReadFileBytes(log);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2) << logged;
  EXPECT_TRUE(Contains(logged, "--quiet ")) << logged;
  EXPECT_TRUE(Contains(logged, "Meeting note")) << logged;
  EXPECT_TRUE(Contains(logged, "MZ")) << logged;
  ExpectNoScratchFiles();
}

TEST_F(ZelmailTest, ScanTimeoutFailsThePass) {
  const std::string out = Path("out.eml");
  const std::string trace = Path("trace.jsonl");
  WriteFileBytes(out, "the previous output\n");
  // The scanner would sleep for 300 s and the limit is 1 s. The bound of 15 s leaves room for a
  // slow machine and still proves that the sleep was cut short.
  const auto start = std::chrono::steady_clock::now();
  ZelmailRun run = Run({"--scan", Script("stuck.sh", "sleep 300"), "--scan-timeout", "1",
                        "--trace", trace, "-o", out, sample_});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(run.status, 3);
  // Compared whole, so the timeout must be reported once, with the item's name and the limit, and
  // nothing else may be printed.
  EXPECT_EQ(run.err, "zelmail: " + sample_ + ": scan of \"notes.txt\" timed out after 1 s\n");
  EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
  std::vector<nlohmann::json> lines = ReadTrace(trace);
  ASSERT_FALSE(lines.empty());
  // The pass ends at the first item that could not be judged, so later items have no line in the
  // trace.
  EXPECT_EQ(lines.back()["name"], "notes.txt");
  EXPECT_TRUE(lines.back()["drop"].is_null());
  ExpectNoScratchFiles();
  // A scanner that answers in time is not affected.
  ZelmailRun quick = Run({"--scan", Script("quick.sh", "exit 0"), "--scan-timeout", "1", "-o", out,
                          sample_});
  EXPECT_EQ(quick.status, 0) << quick.err;
}

// Told to stop in the middle of a scan, zelmail stops the scanner and all it
// started before it goes.
TEST_F(ZelmailTest, TerminationStopsTheScanner) {
  const std::string out = Path("out.eml");
  const std::string started = Path("started");
  WriteFileBytes(out, "the previous output\n");
  // The script starts a child of its own and writes both process ids to a side file, which it then
  // renames. The runner sends the signal as soon as `started` exists, so the file must be complete
  // the moment it appears. The final wait keeps the script alive until it is stopped.
  const std::string scanner = Script(
      "stuck.sh", "sleep 300 &\necho $$ $! > " + started + ".part\nmv " + started + ".part " +
                      started + "\nwait");
  RunSetup setup;
  setup.signalWhen = started;
  setup.signal = SIGTERM;
  // If zelmail ignored the signal, the runner would kill it after 30 s and the status would be 137
  // instead of 143.
  setup.timeoutSeconds = 30;
  ZelmailRun run = Run({"--scan", scanner, "-o", out, sample_}, setup);
  // SIGTERM is 15, so 143 is expected.
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(ReadFileBytes(out), "the previous output\n");
  std::istringstream pids(ReadFileBytes(started));
  std::string pid;
  int seen = 0;
  while (pids >> pid) {
    ++seen;
    // Killed processes are reaped by whoever adopted them, soon.
    for (int i = 0; i < 500 && ProcessIsRunning(pid); ++i) ::usleep(10000);
    // The wait above lasts at most 500 times 10 ms, 5 s for each process, and ends as soon as the
    // process is gone.
    EXPECT_FALSE(ProcessIsRunning(pid)) << "process " << pid << " outlived zelmail";
  }
  // Two ids, the script's and that of its sleep. Without this count an empty file would pass, as
  // the loop would check nothing.
  EXPECT_EQ(seen, 2);
  ExpectNoScratchFiles();
}

struct EscapeRow {
  const char* what;
  std::vector<std::string> args;
  RunSetup setup;
  bool onStandardOutput;  // where the sender's bytes are printed
  std::string shown;      // how they are shown there
};

TEST_F(ZelmailTest, ControlBytesReachNoTerminal) {
  // The same text serves as subject and as attachment name, so one message covers both ways to the
  // screen. It holds the control bytes 0x1b, 0x07 and 0x7f; in the escaped form each becomes a
  // backslash, an x and two hex digits.
  const std::string hostile = "x \x1b]0;PWNED\x07 \x1b[2J\x7f.pdf";
  const std::string escaped = "x \\x1b]0;PWNED\\x07 \\x1b[2J\\x7f.pdf";
  const std::string message = WriteMessage(
      "hostile.eml", "From: a@example.org\r\nSubject: " + hostile + "\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\nhello\r\n--b\r\n"
      "Content-Type: application/pdf; name=\"" + hostile + "\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n--b--\r\n");
  // No such file is made, as only the failure message matters. The line feed in the name must come
  // out as a backslash and an n, or the message would break into two lines.
  const std::string missing = Path("in\x1b[2J\nput.eml");
  RunSetup terminal;
  terminal.terminalOutput = true;
  // The last two rows run the same command and differ only in where standard output leads: escaped
  // on a terminal, unchanged in a file.
  const EscapeRow rows[] = {
      {"a name in a failed scan's message", {"--scan", Script("two.sh", "exit 2"), "--dry-run",
       message}, {}, false, "scan of \"" + escaped + "\" failed"},
      {"a path in a failure message", {"--dry-run", missing}, {}, false,
       "in\\x1b[2J\\nput.eml: cannot read input"},
      {"--header to a terminal", {"--dry-run", "--header", "Subject:", message}, terminal, true,
       "Subject: " + escaped + "\n"},
      {"--header to a file, for a program to read", {"--dry-run", "--header", "Subject:", message},
       {}, true, "Subject: " + hostile + "\n"},
  };
  for (const EscapeRow& row : rows) {
    SCOPED_TRACE(row.what);
    ZelmailRun run = Run(row.args, row.setup);
    // Picks the stream on which the row expects the sender's bytes.
    const std::string& printed = row.onStandardOutput ? run.out : run.err;
    EXPECT_TRUE(Contains(printed, row.shown)) << printed;
    // Nothing but the line ends of the host's own lines, unless asked for raw.
    if (row.setup.terminalOutput || !row.onStandardOutput) {
      // Allows a line feed and refuses every other byte below 0x20 as well as 0x7f. This relies on
      // the raw mode set by the runner: a terminal with its usual settings would turn each line
      // feed into a carriage return and a line feed, and the check would fail.
      for (char c : printed) {
        // Made unsigned first, since a byte from 0x80 up could be negative as a char and fail the
        // lower bound.
        unsigned char b = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (b >= 0x20 && b != 0x7f)) << "raw byte " << int(b);
      }
    }
    EXPECT_TRUE(run.err.empty() || run.err.back() == '\n');
    ExpectNoScratchFiles();
  }
}

}  // namespace
}  // namespace zel::test

namespace zel::test {
namespace {

// Three runs on one message: nothing dropped, an item dropped with a usable folder, and an item
// dropped with a folder that does not exist. The first two share the folder, so the single entry
// found after the second also shows that the first stored nothing.
TEST_F(ZelmailTest, QuarantineKeepsTheOriginalOfAModifiedMessage) {
  const std::string box = Path("box");
  ::mkdir(box.c_str(), 0700);
  const std::string trace = Path("trace.jsonl");
  const std::string original = ReadFileBytes(sample_);

  // Nothing dropped: nothing stored.
  ZelmailRun clean = Run({"--quarantine", box, "--cert-text", "ok", "-o", Path("o1"), sample_});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_TRUE(ListDirectory(box).empty());

  ZelmailRun dropped = Run({"--quarantine", box, "--drop", "*.exe", "--cert-text", "ok",
                            "--trace", trace, "-o", Path("o2"), sample_});
  EXPECT_EQ(dropped.status, 1) << dropped.err;
  std::vector<std::string> stored = ListDirectory(box);
  // The lines below use the first entry, so the test stops unless there is exactly one.
  ASSERT_EQ(stored.size(), 1u);
  // What is kept is the message as it was read, byte for byte, not the rewritten one.
  EXPECT_EQ(ReadFileBytes(box + "/" + stored[0]), original);
  // The last trace line gives the full path of the stored copy, which leads from a modified
  // message back to its original.
  EXPECT_EQ(ReadTrace(trace).back()["quarantine"], box + "/" + stored[0]);

  // A quarantine that cannot take it fails the pass before anything is written.
  ZelmailRun failed = Run({"--quarantine", Path("no-box"), "--drop", "*.exe", "-o", Path("o3"),
                           sample_});
  EXPECT_EQ(failed.status, 3);
  EXPECT_TRUE(Contains(failed.err, "no-box")) << failed.err;
  // The output must not exist at all, so a modified message is not delivered when its original
  // could not be kept.
  EXPECT_NE(::access(Path("o3").c_str(), F_OK), 0);
  // Looks at the names in the test's folder and its tmp, not inside the quarantine folder.
  ExpectNoScratchFiles();
}

}  // namespace
}  // namespace zel::test
