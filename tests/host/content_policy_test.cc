// Items judged by what they are: types by content, the members of archives
// (made here by the system's own zip, 7z and tar), and the limits that stop a
// bomb. Each run is the zelmail program as a user runs it.
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/zelmail_fixture.h"

namespace zel::test {
namespace {

// Builds files and archives with shell commands in a work folder, mails them through the zelmail
// program, and judges each run by its exit status, its trace and the message it wrote. SetUp makes
// a few base files; a test packs them with Shell, attaches the result with Message, and reads the
// verdicts back with Item and Members. The tests expect status 0 when items are kept, 1 when one
// is dropped and 3 when a limit makes the run fail. Runs within a test share the same trace and
// output paths, so one run's results are checked before the next run starts.
bool Have(const char* tool) {
  return RunCommand(std::string("command -v ") + tool + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

// File names passed to Shell commands and to Message are relative to the work folder: Shell
// changes into it, and Message resolves them through Work.
class ContentPolicyTest : public ZelmailTest {
 protected:
  void SetUp() override {
    ZelmailTest::SetUp();
    // A skip inside SetUp returns at once and keeps the test body from running, so the tests can
    // rely on these four tools.
    for (const char* tool : {"zip", "7z", "tar", "python3"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh host)";
    }
    work_ = Path("work");
    // The folder must exist before the next command opens docs/run.exe, and it gives archive
    // members a path with a directory in it.
    Shell("mkdir -p docs");
    // A Windows program (PE headers enough for any type check) and a Linux one.
    Shell("python3 -c \"import struct; b=bytearray(512); b[0:2]=b'MZ'; "
          "struct.pack_into('<I',b,0x3c,0x80); b[0x80:0x84]=b'PE\\0\\0'; "
          "struct.pack_into('<HHH',b,0x84,0x14c,1,0); open('docs/run.exe','wb').write(b)\"");
    // notes.txt is a program under a text name, while readme.txt really is text.
    // TypesAndMismatchesAreTraced expects application/x-pie-executable for the first, so the
    // host's /bin/true has to be a position-independent executable.
    Shell("cp /bin/true notes.txt && printf 'just words\\n' > readme.txt");
  }

  // Runs `command` in the work folder; the test stops if it fails.
  void Shell(const std::string& command) {
    // The parentheses make the redirection cover the whole command list and let "echo ok" run only
    // if the list as a whole succeeds. WRITER holds two words, python3 and the script's path, so
    // commands use $WRITER unquoted to have the shell split it.
    std::string out = RunCommand("mkdir -p " + ShellQuote(work_) + " && cd " + ShellQuote(work_) +
                                 " && WRITER=" + ShellQuote("python3 " + SourcePath("tests/tools/tnef_writer.py")) +
                                 " && (" + command + ") >/dev/null 2>&1 && echo ok");
    ASSERT_EQ(out, "ok\n") << command;
  }

  std::string Work(const std::string& name) const { return work_ + "/" + name; }

  std::vector<nlohmann::json> MemberLines(const std::string& trace) {
    std::vector<nlohmann::json> lines;
    for (const nlohmann::json& line : ReadTrace(trace)) {
      if (line.value("event", "") == "member") lines.push_back(line);
    }
    return lines;
  }

  // A message with the work folder's files attached, base64, under their own names.
  std::string Message(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string text =
        "From: a@example.org\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nsee attached\r\n";
    for (const auto& [file, type] : files) {
      std::string encoded = RunCommand("base64 -w 76 " + ShellQuote(Work(file)));
      std::string crlf;
      // base64 ends its lines with a bare LF, while mail lines end with CRLF.
      for (char c : encoded) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
      // kept; "docs/run.exe" becomes "run.exe".
      std::string name = file.substr(file.find_last_of('/') + 1);
      text += "--b\r\nContent-Type: " + type + "; name=\"" + name +
              "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
              "filename=\"" + name + "\"\r\n\r\n" + crlf;
    }
    return WriteMessage("in.eml", text + "--b--\r\n");
  }

  // The trace's line for the engine's item `name`, or null.
  nlohmann::json Item(const std::string& trace, const std::string& name) {
    // The first match wins. A null result still fails a caller's comparisons, since indexing a
    // null json value yields null, which equals neither true nor false nor a string.
    for (const nlohmann::json& line : ReadTrace(trace)) {
      if (line.value("call", "") == "OnExtractedFile" && TraceBytes(line["name"]) == name) return line;
    }
    return nullptr;
  }

  // Names come in trace order as full paths from the attachment down, such as
  // "bundle.zip/notes.txt".
  std::vector<std::string> Members(const std::string& trace) {
    std::vector<std::string> names;
    for (const nlohmann::json& line : ReadTrace(trace)) {
      if (line.value("event", "") == "member") names.push_back(TraceBytes(line["name"]));
    }
    return names;
  }

  // Set in SetUp before the first Shell call, which changes into this folder.
  std::string work_;
};

// Eight wrappers under three rules make 24 runs. In each, the whole attachment must go because of
// one program inside it, and that program's path must show up in the member lines, in droppedBy
// and in the notice.
TEST_F(ContentPolicyTest, RulesFireThroughEveryWrapper) {
  struct Wrapper {
    const char* name;
    const char* make;
    const char* exePath;  // the program's path, as the trace names it
  };
  // A path gains one step per container, as in outer.zip/inner.zip/run.exe, but a compressed tar
  // counts as one: invoice.tar.gz/docs/run.exe has no step for the inner tar.
  const Wrapper wrappers[] = {
      {"invoice.zip", "zip -q -r invoice.zip docs readme.txt", "invoice.zip/docs/run.exe"},
      {"invoice.7z", "7z a -bd invoice.7z docs readme.txt", "invoice.7z/docs/run.exe"},
      {"invoice.tar.gz", "tar czf invoice.tar.gz docs readme.txt", "invoice.tar.gz/docs/run.exe"},
      {"invoice.tar", "tar cf invoice.tar readme.txt docs", "invoice.tar/docs/run.exe"},
      {"run.exe.gz", "gzip -c docs/run.exe > run.exe.gz", "run.exe.gz/run.exe"},
      {"outer.zip", "cd docs && zip -q inner.zip run.exe && zip -q ../outer.zip inner.zip",
       "outer.zip/inner.zip/run.exe"},
      // The long name is the one judged, not the short one.
      {"winmail.dat", "$WRITER winmail.dat A.TXT=readme.txt=readme.txt 'RUN~1.EXE=Quarterly run.exe=docs/run.exe'",
       "winmail.dat/Quarterly run.exe"},
      {"mail.dat", "zip -q -r d.zip docs && $WRITER mail.dat D.ZIP=docs.zip=d.zip && rm d.zip",
       "mail.dat/docs.zip/docs/run.exe"},
  };
  // The same program is caught by its name, by its detected type and by an outside command's exit
  // status.
  const std::vector<std::string> rules[] = {
      {"--drop", "*.exe"},
      {"--drop-type", "application/vnd.microsoft.portable-executable"},
      {"--scan", Path("scan-by-type")},
  };
  // The rule above needs only the script's path, but the file has to exist before the first run.
  // It exits with 1 for the program's type and 0 for other items, such as readme.txt.
  Script("scan-by-type", "case \"$ZEL_ITEM_TYPE\" in *portable-executable) exit 1;; esac; exit 0");
  for (const Wrapper& w : wrappers) {
    Shell(w.make);
    // A winmail.dat goes by its declared type or its name.
    std::string in = Message({{w.name, std::string(w.name) == "mail.dat" ? "application/ms-tnef"
                                                                        : "application/octet-stream"}});
    for (const std::vector<std::string>& rule : rules) {
      SCOPED_TRACE(std::string(w.name) + " " + rule[0]);
      std::string trace = Path("trace.jsonl");
      std::vector<std::string> args = rule;
      for (const char* a : {"--notice", "--cert-text", "C", "--trace"}) args.push_back(a);
      for (const std::string& a : {trace, std::string("-o"), Path("out.eml"), in}) args.push_back(a);
      ZelmailRun run = Run(args);
      EXPECT_EQ(run.status, 1) << run.err;
      nlohmann::json item = Item(trace, w.name);
      ASSERT_TRUE(item.is_object());
      EXPECT_EQ(item["drop"], true);
      // The format is that of the outer attachment, so mail.dat counts as tnef even though the
      // program sits in a zip inside it.
      EXPECT_EQ(item["container"]["format"], Contains(w.name, ".dat") ? "tnef" : "archive");
      EXPECT_EQ(TraceBytes(item["container"]["droppedBy"]), w.exePath);
      std::vector<std::string> members = Members(trace);
      EXPECT_NE(std::find(members.begin(), members.end(), w.exePath), members.end());
      const std::string output = ReadFileBytes(Path("out.eml"));
      EXPECT_FALSE(Contains(output, "filename=\"" + std::string(w.name)));
      // The notice in its place names the member that took it.
      EXPECT_TRUE(Contains(output, "its member \"" + std::string(w.exePath) + "\"")) << output;
      ExpectNoScratchFiles();
    }
    Shell(std::string("rm -f ") + w.name);
  }
}

TEST_F(ContentPolicyTest, TypesAndMismatchesAreTraced) {
  // report.pdf holds the Windows program, so its content contradicts both its extension and the
  // type that Message declares for it.
  Shell("cp docs/run.exe report.pdf && zip -q bundle.zip notes.txt readme.txt");
  std::string in = Message({{"report.pdf", "application/pdf"},
                            {"notes.txt", "text/plain"},
                            {"readme.txt", "text/plain"},
                            {"bundle.zip", "application/zip"}});
  std::string trace = Path("trace.jsonl");
  // No drop rule is given, so the mismatches are only reported and the status stays 0.
  ZelmailRun run = Run({"--cert-text", "C", "--trace", trace, "-o", Path("out.eml"), in});
  EXPECT_EQ(run.status, 0) << run.err;
  struct Expected {
    const char* name;
    const char* type;
    std::vector<std::string> mismatch;
  };
  const Expected expected[] = {
      {"report.pdf", "application/vnd.microsoft.portable-executable", {"declared", "name"}},
      {"notes.txt", "application/x-pie-executable", {"declared", "name"}},
      {"readme.txt", "text/plain", {}},
      {"bundle.zip", "application/zip", {}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    nlohmann::json item = Item(trace, e.name);
    ASSERT_TRUE(item.is_object());
    EXPECT_EQ(item["type"], e.type);
    // The default makes a line without a "mismatch" key count as having none.
    EXPECT_EQ(item.value("mismatch", std::vector<std::string>{}), e.mismatch);
  }
  nlohmann::json bundle = Item(trace, "bundle.zip");
  EXPECT_EQ(bundle["container"]["status"], "complete");
  EXPECT_EQ(bundle["container"]["members"], 2);
  EXPECT_EQ(Members(trace), (std::vector<std::string>{"bundle.zip/notes.txt", "bundle.zip/readme.txt"}));
  // The members' own lines carry their types and what disagrees.
  for (const nlohmann::json& line : ReadTrace(trace)) {
    if (line.value("event", "") == "member" && TraceBytes(line["name"]) == "bundle.zip/notes.txt") {
      EXPECT_EQ(line["type"], "application/x-pie-executable");
      // A zip member has no Content-Type of its own, so only its name can disagree with its
      // content.
      EXPECT_EQ(line["mismatch"], nlohmann::json::array({"name"}));
      EXPECT_EQ(line["drop"], false);
    }
  }
  // The declared Content-Type is written as it came.
  EXPECT_TRUE(Contains(ReadFileBytes(Path("out.eml")), "Content-Type: application/pdf; name=report.pdf"));
}

TEST_F(ContentPolicyTest, EncryptedAndCorruptArchivesAreFlagged) {
  // The zip encrypts contents but leaves member names readable; -mhe=on makes 7z encrypt the names
  // as well. A zip keeps its central directory at the end, so the first 150 bytes of whole.zip
  // lack it.
  Shell("zip -q -P secret locked.zip docs/run.exe readme.txt && "
        "7z a -bd -psecret -mhe=on hidden.7z readme.txt && "
        "zip -q whole.zip readme.txt notes.txt && head -c 150 whole.zip > broken.zip");
  std::string in = Message({{"locked.zip", "application/zip"},
                            {"hidden.7z", "application/x-7z-compressed"},
                            {"broken.zip", "application/zip"}});
  struct Case {
    std::vector<std::string> options;
    int status;
    bool lockedDropped, hiddenDropped;
  };
  // The last case drops locked.zip because docs/run.exe can be read in its listing. hidden.7z
  // stays: its names are encrypted, and it holds only readme.txt.
  const Case cases[] = {
      {{}, 0, false, false},
      {{"--drop-encrypted"}, 1, true, true},
      // An encrypted member's name is still judged.
      {{"--drop", "*.exe"}, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "none" : c.options[0]);
    std::string trace = Path("trace.jsonl");
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("--cert-text"), std::string("C"), std::string("--trace"),
                                 trace, std::string("-o"), Path("out.eml"), in}) {
      args.push_back(a);
    }
    ZelmailRun run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    nlohmann::json locked = Item(trace, "locked.zip");
    EXPECT_EQ(locked["container"]["encrypted"], true);
    EXPECT_EQ(locked["drop"], c.lockedDropped);
    nlohmann::json hidden = Item(trace, "hidden.7z");
    EXPECT_EQ(hidden["container"]["encrypted"], true);
    EXPECT_EQ(hidden["drop"], c.hiddenDropped);
    nlohmann::json broken = Item(trace, "broken.zip");
    EXPECT_EQ(broken["container"]["status"], "corrupt");
    // Being corrupt is no reason to drop under any of the three option sets.
    EXPECT_EQ(broken["drop"], false);
    for (const nlohmann::json& line : ReadTrace(trace)) {
      if (line.value("event", "") == "member" && TraceBytes(line["name"]) == "locked.zip/docs/run.exe") {
        EXPECT_EQ(line["encrypted"], true);
      }
    }
    ExpectNoScratchFiles();
  }
}

TEST_F(ContentPolicyTest, BombsStopAtEachLimitAndLeaveNothing) {
  // 100 MB of zeros in 100 kB; ten small members; 42 archives each in the next.
  Shell("head -c 100000000 /dev/zero > zeros.bin && zip -q bomb.zip zeros.bin && rm zeros.bin");
  Shell("for i in 0 1 2 3 4 5 6 7 8 9; do echo $i > m$i.txt; done && zip -q many.zip m*.txt");
  // zip -m deletes what it packs, so just the newest level remains after each step. level1.zip
  // holds level0, level2.zip holds level1.zip, and so on up to level42.zip, which becomes
  // deep.zip.
  Shell("cp docs/run.exe level0 && zip -q -m level1.zip level0 && for i in $(seq 2 42); do "
        "zip -q -m level$i.zip level$((i-1)).zip; done && mv level42.zip deep.zip");
  // Each case sets either error or flag and leaves the other null; a non-null error selects the
  // checks for a failed run.
  struct Case {
    const char* what;
    const char* file;
    std::vector<std::string> options;
    int status;
    const char* error;  // in the failure, for status 3
    const char* flag;   // the container's "limit", for --on-limit-archive
  };
  // The 100,000,000 bytes of zeros far exceed both 5 times the archive's size and the 8,000,000
  // byte disk limit. The default-limits case matches the message without its number, so it doesn't
  // depend on the default's value.
  const Case cases[] = {
      {"expansion", "bomb.zip", {"--max-expansion", "5"}, 3, "past the limit of 5 times", nullptr},
      {"disk", "bomb.zip", {"--max-temp-disk", "8000000"}, 3,
       "temporary files over the limit of 8000000 bytes", nullptr},
      {"default limits", "bomb.zip", {}, 3, "temporary files over the limit", nullptr},
      {"items", "many.zip", {"--max-items", "5"}, 3, "more items than the limit of 5", nullptr},
      {"depth", "deep.zip", {"--max-depth", "10"}, 3,
       "archives nested deeper than the limit of 10 levels", nullptr},
      {"expansion, dropped", "bomb.zip", {"--max-expansion", "5", "--on-limit-archive", "drop"}, 1,
       nullptr, "members unpacked past the limit of 5 times"},
      {"depth, kept", "deep.zip", {"--max-depth", "10", "--on-limit-archive", "keep"}, 0, nullptr,
       "archives nested deeper than the limit of 10 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string in = Message({{c.file, "application/zip"}});
    std::string out = Path("out.eml"), trace = Path("trace.jsonl");
    ::unlink(out.c_str());
    std::vector<std::string> args = c.options;
    for (const std::string& a : {std::string("--cert-text"), std::string("C"), std::string("--trace"),
                                 trace, std::string("-o"), out, in}) {
      args.push_back(a);
    }
    ZelmailRun run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.error != nullptr) {
      EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
      EXPECT_TRUE(Contains(run.err, c.file)) << run.err;
      // A failed run must leave no output. The file is removed before each run, so one from an
      // earlier case can't be mistaken for this run's.
      EXPECT_NE(::access(out.c_str(), F_OK), 0);
    } else {
      nlohmann::json item = Item(trace, c.file);
      EXPECT_EQ(item["container"]["status"], "limit");
      EXPECT_TRUE(Contains(item["container"]["limit"].get<std::string>(), c.flag));
      // With --on-limit-archive the run completes: "drop" removes the archive and gives status 1,
      // "keep" leaves it attached and gives 0.
      EXPECT_EQ(item["drop"], c.status == 1);
      EXPECT_EQ(Contains(ReadFileBytes(out), std::string("filename=\"") + c.file), c.status == 0);
    }
    ExpectNoScratchFiles();
  }
  // Under the default depth every level opens, down to the program.
  std::string trace = Path("trace.jsonl");
  // level0 has no extension, so the pattern goes by the end of its path. A dry run needs no -o,
  // but the trace is still read.
  ZelmailRun run = Run({"--drop", "*/level0", "--cert-text", "C", "--trace", trace, "--dry-run",
                        Message({{"deep.zip", "application/zip"}})});
  EXPECT_EQ(run.status, 1) << run.err;
  nlohmann::json deep = Item(trace, "deep.zip");
  EXPECT_EQ(deep["drop"], true);
  EXPECT_TRUE(Contains(TraceBytes(deep["container"]["droppedBy"]), "/level1.zip/level0"));
  // 41 inner archives, level41.zip down to level1.zip, plus level0; deep.zip itself is the item,
  // not a member.
  EXPECT_EQ(Members(trace).size(), 42u);
}

// Debian's tnef tool as a reader of the output: every file it unpacks from a
// winmail.dat the output carries was offered, byte for byte (as a member, at
// whatever level), over the corpus's winmail.dat messages and one written here.
TEST_F(ContentPolicyTest, EveryFileTheTnefToolUnpacksWasOffered) {
  if (!Have("tnef")) GTEST_SKIP() << "tnef is not installed (scripts/setup.sh host)";
  // Each writer argument reads short name=long name=source file.
  Shell("zip -q d.zip readme.txt && $WRITER winmail.dat 'RUN~1.EXE=Quarterly run.exe=docs/run.exe' "
        "D.ZIP=d.zip=d.zip N.TXT=notes.txt=notes.txt");
  // The message made here comes first, so there is something to test even without a corpus.
  std::vector<std::string> messages = {Message({{"winmail.dat", "application/ms-tnef"}})};
  const std::string corpus = CorpusDirectory();
  if (!corpus.empty()) {
    for (const std::string& f : ListFilesRecursive(corpus)) {
      if (Contains(ReadFileBytes(f), "ms-tnef")) messages.push_back(f);
    }
  }
  // Each TNEF part is written to a folder named after its position in the walk, so several in one
  // message don't collide. get_payload returns None for a multipart, hence the fallback to empty
  // bytes.
  const std::string unpack =
      "import email,sys,os\n"
      "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
      "for i,p in enumerate(m.walk()):\n"
      " if p.get_content_type() in ('application/ms-tnef','application/vnd.ms-tnef') or "
      "(p.get_filename() or '').lower()=='winmail.dat':\n"
      "  d=os.path.join(sys.argv[2],str(i)); os.mkdir(d)\n"
      "  open(os.path.join(d,'winmail.dat'),'wb').write(p.get_payload(decode=True) or b'')\n";
  WriteFileBytes(Path("unpack.py"), unpack);
  int files = 0;
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    std::string trace = Path("trace.jsonl"), out = Path("out.eml"), dir = Path("unpacked");
    ZelmailRun run = Run({"--cert-text", "C", "--trace", trace, "-o", out, message});
    ASSERT_LE(run.status, 1) << run.err;
    std::set<std::string> offered;
    // Hashes are taken from any trace line that has one, items and members alike, because the tool
    // may unpack a file found at another level.
    for (const nlohmann::json& line : ReadTrace(trace)) {
      if (line.contains("sha256")) offered.insert(line["sha256"].get<std::string>());
    }
    // The folder is emptied so files from the previous message aren't counted again.
    // --number-backups keeps same-named attachments from overwriting each other. With no TNEF part
    // the pattern stays unexpanded, cd fails and nothing is unpacked.
    RunCommand("rm -rf " + ShellQuote(dir) + " && mkdir " + ShellQuote(dir) + " && python3 " +
               ShellQuote(Path("unpack.py")) + " " + ShellQuote(out) + " " + ShellQuote(dir) +
               " && for d in " + ShellQuote(dir) + "/*/; do (cd \"$d\" && mkdir x && "
               "tnef --number-backups -C x -f winmail.dat >/dev/null 2>&1); done");
    // Only files below x are hashed, which leaves out the winmail.dat the script saved beside it.
    std::string sums = RunCommand("cd " + ShellQuote(dir) + " && find . -path '*/x/*' -type f "
                                  "-exec sha256sum {} +");
    std::istringstream lines(sums);
    for (std::string line; std::getline(lines, line);) {
      ++files;
      // A sha256sum line starts with the 64 hex digits of the hash, followed by the file name.
      EXPECT_EQ(offered.count(line.substr(0, 64)), 1u) << line;
    }
  }
  // The winmail.dat made here carries three files, so a lower count means the comparisons above
  // didn't really run.
  EXPECT_GE(files, 3);
  ExpectNoScratchFiles();
}

}  // namespace
}  // namespace zel::test
