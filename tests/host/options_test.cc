/*
 * Checks how command-line words become HostOptions, a usage error, or a request for help or
 * version. Tables of arguments go through ParseOptions: accepted rows are compared with default
 * options plus the changes they name, refused rows by a part of the error text. Further tests
 * cover runs over many messages, number ranges, the clamd address and the help text. Apart from
 * the clamd test, which makes a real socket and a plain file, the inputs named need not exist,
 * since parsing succeeds without them.
 */
#include "host/options.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

namespace zel::host {
namespace {

// Brackets keep empty and blank words visible in a failure: "--cert-text", "", "in.eml" prints as
// [--cert-text][][in.eml].
std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

// Compares one field at a time, so a failure names the field that differs instead of only saying
// that the options do.
void ExpectSame(const HostOptions& got, const HostOptions& want) {
  EXPECT_EQ(got.input, want.input);
  EXPECT_EQ(got.output, want.output);
  EXPECT_EQ(got.dryRun, want.dryRun);
  EXPECT_EQ(got.mark, want.mark);
  EXPECT_EQ(got.certText, want.certText);
  EXPECT_EQ(got.certCharset, want.certCharset);
  EXPECT_EQ(got.noCertify, want.noCertify);
  EXPECT_EQ(got.noExtract, want.noExtract);
  EXPECT_EQ(got.dropGlobs, want.dropGlobs);
  EXPECT_EQ(got.dropHtml, want.dropHtml);
  EXPECT_EQ(got.scanCommand, want.scanCommand);
  EXPECT_EQ(got.noHost, want.noHost);
  EXPECT_EQ(got.flag, want.flag);
  EXPECT_EQ(got.tracePath, want.tracePath);
  EXPECT_EQ(got.headers, want.headers);
  EXPECT_EQ(got.clamdAddress, want.clamdAddress);
  EXPECT_EQ(got.scanTimeoutSeconds, want.scanTimeoutSeconds);
  EXPECT_EQ(got.quarantineDir, want.quarantineDir);
  EXPECT_EQ(got.notice, want.notice);
  EXPECT_EQ(got.noticeTemplateFile, want.noticeTemplateFile);
}

// `want` makes just the changes the arguments should cause, so an option that disturbs another
// compared field fails its row too.
struct RunCase {
  std::vector<std::string> args;
  std::function<void(HostOptions&)> want;  // applied to {input = "in.eml"}
};

TEST(OptionsTest, ParsesEveryOption) {
  const RunCase cases[] = {
      {{"in.eml"}, [](HostOptions&) {}},
      {{"-o", "out.eml", "in.eml"}, [](HostOptions& o) { o.output = "out.eml"; }},
      {{"-oout.eml", "in.eml"}, [](HostOptions& o) { o.output = "out.eml"; }},
      {{"--output=out.eml", "in.eml"}, [](HostOptions& o) { o.output = "out.eml"; }},
      {{"-o", "-", "in.eml"}, [](HostOptions& o) { o.output = "-"; }},
      {{"--dry-run", "in.eml"}, [](HostOptions& o) { o.dryRun = true; }},
      {{"--notice", "in.eml"}, [](HostOptions& o) { o.notice = true; }},
      {{"--notice", "--no-notice", "in.eml"}, [](HostOptions&) {}},
      {{"--no-notice", "--notice", "--notice-template", "n.txt", "in.eml"},
       [](HostOptions& o) {
         // The last of --notice and --no-notice wins, whichever way round they come; the row above
         // ends with the default.
         o.notice = true;
         o.noticeTemplateFile = "n.txt";
       }},
      {{"--no-sync", "-o", "out.eml", "in.eml"}, [](HostOptions& o) {
         o.noSync = true;
         o.output = "out.eml";
       }},
      {{"--mark", "x-1", "in.eml"}, [](HostOptions& o) { o.mark = "x-1"; }},
      {{"--mark", "-dash", "in.eml"}, [](HostOptions& o) { o.mark = "-dash"; }},
      {{"--mark=a=b", "in.eml"}, [](HostOptions& o) { o.mark = "a=b"; }},
      {{"--mark", "a", "--mark", "b", "in.eml"}, [](HostOptions& o) { o.mark = "b"; }},
      // An empty inline value is a value, not a request for the next argument.
      {{"--cert-text=", "in.eml"}, [](HostOptions& o) { o.certText = ""; }},
      {{"--cert-text", "", "in.eml"}, [](HostOptions& o) { o.certText = ""; }},
      {{"--cert-text", "Checked.", "in.eml"}, [](HostOptions& o) { o.certText = "Checked."; }},
      {{"--cert-charset", "utf-8", "in.eml"}, [](HostOptions& o) { o.certCharset = "utf-8"; }},
      {{"--no-certify", "--no-extract", "--drop-html", "--flag", "--no-host", "in.eml"},
       [](HostOptions& o) {
         o.noCertify = o.noExtract = o.dropHtml = o.flag = o.noHost = true;
       }},
      {{"--drop", "*.exe", "--drop=*.com", "in.eml"},
       [](HostOptions& o) { o.dropGlobs = {"*.exe", "*.com"}; }},
      // --drop takes one value: the next word is INPUT.
      {{"--drop", "*.exe", "in.eml"}, [](HostOptions& o) { o.dropGlobs = {"*.exe"}; }},
      {{"--scan", " clamscan\t--no-summary  -d db ", "in.eml"},
       [](HostOptions& o) { o.scanCommand = {"clamscan", "--no-summary", "-d", "db"}; }},
      {{"--trace", "t.jsonl", "in.eml"}, [](HostOptions& o) { o.tracePath = "t.jsonl"; }},
      {{"--dry-run", "--header", "Subject:", "--header=From:", "in.eml"},
       [](HostOptions& o) {
         // --header is accepted with --dry-run or with an output file. The usage table below
         // refuses it on its own and with "-o -".
         o.dryRun = true;
         o.headers = {"Subject:", "From:"};
       }},
      {{"-o", "out.eml", "--header", "Subject:", "in.eml"},
       [](HostOptions& o) {
         o.output = "out.eml";
         o.headers = {"Subject:"};
       }},
      // "--" ends the options; INPUT may come anywhere.
      {{"--", "in.eml"}, [](HostOptions&) {}},
      {{"--mark", "m", "--", "-odd.eml"},
       [](HostOptions& o) {
         // After "--" a leading dash no longer makes an option, so "-odd.eml" is the INPUT and not
         // -o with the value "dd.eml".
         o.input = "-odd.eml";
         o.mark = "m";
       }},
      {{"in.eml", "--flag"}, [](HostOptions& o) { o.flag = true; }},
      // Bytes pass through untouched.
      {{"--mark", "\xe9\x01", "in.eml"}, [](HostOptions& o) { o.mark = "\xe9\x01"; }},
      // With --no-host an empty scan command is as ignored as the rest.
      {{"--no-host", "--scan", " ", "in.eml"}, [](HostOptions& o) { o.noHost = true; }},
      {{"--clamd", "127.0.0.1:3310", "--scan-timeout", "5", "--quarantine", "q", "in.eml"},
       [](HostOptions& o) {
         o.clamdAddress = "127.0.0.1:3310";
         o.scanTimeoutSeconds = 5;
         o.quarantineDir = "q";
       }},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(Join(c.args));
    ParseResult result = ParseOptions(c.args);
    ASSERT_EQ(result.status, ParseStatus::kRun) << result.error;
    // Starts from the defaults, so the compared fields a row does not set must still hold their
    // default values.
    HostOptions want;
    want.input = "in.eml";
    c.want(want);
    ExpectSame(result.options, want);
  }
}

// These runs are read through `inputs`, which keeps the order of the command line, where the
// single-message rows above check `input`.
TEST(OptionsTest, ManyMessages) {
  ParseResult result = ParseOptions({"-j", "3", "--mbox", "--output-dir=out", "a.mbox", "b.mbox"});
  ASSERT_EQ(result.status, ParseStatus::kRun) << result.error;
  const HostOptions& o = result.options;
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.mbox", "b.mbox"}));
  EXPECT_EQ(o.jobs, 3);
  EXPECT_TRUE(o.mbox);
  EXPECT_EQ(o.outputDir, "out");
  EXPECT_TRUE(o.Batch());
  // One INPUT is enough to make a batch when --in-place is given, while one INPUT with -o is not a
  // batch.
  EXPECT_TRUE(ParseOptions({"--in-place", "maildir"}).options.Batch());
  EXPECT_FALSE(ParseOptions({"-o", "x", "in.eml"}).options.Batch());
}

// Matching only a part of the message leaves its wording free to change around the words that
// matter.
struct UsageCase {
  std::vector<std::string> args;
  const char* error;  // a part of the message
};

// Rows cover options that exclude each other, values that are missing, empty or out of range, and
// unknown names. A shortened name such as "--dr" is refused too, not completed to "--dry-run".
TEST(OptionsTest, UsageErrorsGiveOneLine) {
  const UsageCase cases[] = {
      {{}, "no INPUT"},
      {{"a.eml", "b.eml"}, "many messages need --output-dir DIR, --in-place or --dry-run"},
      {{"-o", "x", "a.eml", "b.eml"}, "--output is for one message"},
      {{"--mbox", "-o", "x", "a.mbox"}, "--output is for one message"},
      {{"--output-dir", "d", "--in-place", "a.eml"}, "exclude each other"},
      {{"--output-dir", "d", "--dry-run", "a.eml"}, "exclude each other"},
      {{"--output-dir=", "a.eml"}, "--output-dir needs a non-empty value"},
      {{"--in-place", "--mbox", "a.mbox"}, "--in-place cannot rewrite an mbox"},
      {{"--dry-run", "--header", "Subject:", "a.eml", "b.eml"}, "--header is for one message"},
      {{"--dry-run", "a.eml", "-"}, "standard input is one message"},
      {{"-j", "0", "--dry-run", "a.eml"}, "--jobs takes a whole number from 1 to 256"},
      {{"-j", "0x10", "--dry-run", "a.eml"}, "--jobs takes a whole number"},
      {{"--jobs=many", "--dry-run", "a.eml"}, "many"},
      {{"--bogus", "in.eml"}, "unknown option --bogus"},
      {{"--bogus=1", "in.eml"}, "unknown option --bogus"},
      {{"-x", "in.eml"}, "unknown option -x"},
      {{"--dr", "in.eml"}, "unknown option --dr"},
      {{"in.eml", "--mark"}, "--mark needs a value"},
      {{"in.eml", "-o"}, "needs a value"},
      {{"--dry-run=yes", "in.eml"}, "--dry-run takes no value"},
      {{"--dry-run", "-o", "out.eml", "in.eml"}, "--dry-run and --output"},
      {{"--dry-run", "-o", "-", "in.eml"}, "--dry-run and --output"},
      {{"--header", "Subject:", "in.eml"}, "--header needs"},
      {{"-o", "-", "--header", "Subject:", "in.eml"}, "--header needs"},
      {{"--output=", "in.eml"}, "--output needs a non-empty value"},
      {{"--trace", "", "in.eml"}, "--trace needs a non-empty value"},
      {{"--scan", " \t", "in.eml"}, "--scan needs a command"},
      {{"--scan", "clamscan", "--clamd", "/s", "in.eml"}, "--scan and --clamd exclude"},
      {{"--clamd=", "in.eml"}, "--clamd needs an address"},
      {{"--scan-timeout", "0", "in.eml"}, "--scan-timeout takes a whole number of seconds"},
      {{"--scan-timeout", "soon", "in.eml"}, "soon"},
      {{"--quarantine", "", "in.eml"}, "--quarantine needs a folder"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(Join(c.args));
    ParseResult result = ParseOptions(c.args);
    // Stops the test at the first row wrongly accepted, since there would be no error text to look
    // at.
    ASSERT_EQ(result.status, ParseStatus::kUsageError);
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    // The message must hold no line break, not even at its end.
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  }
}

// Numbers are decimal digits only, within a range the refusal names in plain
// numbers: no octal, no hexadecimal, no wrap to "no limit", no trailing junk.
TEST(OptionsTest, NumberValuesAreDecimalAndInRange) {
  // `get` returns every limit as a 64-bit number, so options stored in fields of different types
  // share the same checks.
  struct Range {
    const char* option;
    std::uint64_t max;
    std::function<std::uint64_t(const HostOptions&)> get;
  };
  // The lowest value is 1 for all of them; `max` is the highest value still accepted.
  const Range ranges[] = {
      {"--max-header-size", 1073741824, [](const HostOptions& o) { return o.limits.headerSectionBytes; }},
      {"--max-name-length", 1048576, [](const HostOptions& o) { return o.limits.nameBytes; }},
      {"--max-items", 1000000000, [](const HostOptions& o) { return o.limits.itemsPerMessage; }},
      {"--max-temp-disk", 1125899906842624, [](const HostOptions& o) { return o.limits.temporaryDiskBytes; }},
      {"--max-depth", 10000, [](const HostOptions& o) { return std::uint64_t(o.limits.nestingDepth); }},
      {"--scan-timeout", 1000000, [](const HostOptions& o) { return std::uint64_t(o.scanTimeoutSeconds); }},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.option);
    const std::string max = std::to_string(r.max);
    // "010" must give 10, where an octal reading would give 8. Leading zeros before the maximum
    // show that the value is what is checked, not the number of digits.
    const std::pair<std::string, std::uint64_t> taken[] = {
        {"010", 10}, {"1", 1}, {max, r.max}, {"0000" + max, r.max}};
    for (const auto& [text, want] : taken) {
      ParseResult result = ParseOptions({r.option, text, "in.eml"});
      ASSERT_EQ(result.status, ParseStatus::kRun) << text << ": " << result.error;
      EXPECT_EQ(r.get(result.options), want) << text;
    }
    // 18446744073709551617 is 2^64 + 1, which would wrap to an acceptable 1 in 64-bit arithmetic.
    // r.max + 1 is the first value out of range, and "5abc", "5 " and "5k" would pass if reading
    // stopped at the first character that is not a digit.
    const std::vector<std::string> refused = {
        "0", "0x10", "99999999999999999999", "18446744073709551617", std::to_string(r.max + 1),
          "5abc", "-1", "+5", " 5", "5 ", "1e3", "5k", ""};
    for (const std::string& text : refused) {
      // The "=" form ties the text to the option, so an empty value or "-1" reaches the number
      // check as a value.
      ParseResult result = ParseOptions({std::string(r.option) + "=" + text, "in.eml"});
      ASSERT_EQ(result.status, ParseStatus::kUsageError) << "[" << text << "]";
      EXPECT_NE(result.error.find(std::string("option ") + r.option), std::string::npos) << result.error;
      // The space after the maximum matters: without it " from 1 to 10000" would also be found in
      // a message that says 100000.
      EXPECT_NE(result.error.find(" from 1 to " + max + " "), std::string::npos) << result.error;
      // The refused text is quoted back as typed, so the blanks in " 5" and "5 " can be seen.
      EXPECT_NE(result.error.find("\"" + text + "\""), std::string::npos) << result.error;
      // Keeps the refusal short enough to read as one line, even with the longest number quoted in
      // it.
      EXPECT_LT(result.error.size(), 160u) << result.error;
    }
  }
}

// --clamd is checked as it is read: HOST:PORT's syntax and port, and for a
// single run, that a path names a socket if it names anything.
TEST(OptionsTest, ClamdAddressIsCheckedWhenRead) {
  test::ScopedTempDir dir;
  // Binding creates this path as a socket file. Nothing listens on it or accepts connections, as
  // the test needs only the file's type.
  const std::string socketPath = dir.File("clamd.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed first, and the copy below stops one byte short of the array, so the path always ends in
  // a null byte.
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::strncpy(un.sun_path, socketPath.c_str(), sizeof un.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
  const std::string plainFile = dir.File("clamd.conf");
  test::WriteFileBytes(plainFile, "x");

  // A null second member means the address is accepted; otherwise it is a part of the expected
  // refusal. Ports 1 and 65535 are the ends of the range and 0 and 65536 lie just outside it.
  // "::1:3310" is refused because without brackets the port cannot be told from the IPv6 address.
  const std::pair<std::string, const char*> cases[] = {
      {socketPath, nullptr},
      {"localhost:3310", nullptr},
      {"[::1]:65535", nullptr},
      {"127.0.0.1:1", nullptr},
      {"localhost:0", "port from 1 to 65535"},
      {"localhost:65536", "port from 1 to 65535"},
      {"localhost:99999999999999999999", "port from 1 to 65535"},
      {"localhost:0x50", "port from 1 to 65535"},
      {"localhost:", "port from 1 to 65535"},
      {":3310", "port from 1 to 65535"},
      {"localhost", "port from 1 to 65535"},
      {"::1:3310", "in brackets"},
      {dir.File("none.sock"), nullptr},  // clamd down: the run fails, exit 3
      {plainFile, "is not a socket"},
  };
  for (const auto& [address, refusal] : cases) {
    SCOPED_TRACE(address);
    ParseResult result = ParseOptions({"--clamd", address, "in.eml"});
    // Accepted means only that parsing succeeds. The missing "none.sock" passes here, as no clamd
    // has to be running when the options are read.
    if (refusal == nullptr) {
      EXPECT_EQ(result.status, ParseStatus::kRun) << result.error;
      continue;
    }
    ASSERT_EQ(result.status, ParseStatus::kUsageError);
    EXPECT_NE(result.error.find(refusal), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("clamd"), std::string::npos) << result.error;
  }
  ::close(listener);
}

// --help wins even after an unknown option, so a mistyped command can still show the help. After
// "--" it is an ordinary INPUT name.
TEST(OptionsTest, HelpAndVersionWinUnlessAfterDoubleDash) {
  EXPECT_EQ(ParseOptions({"--bogus", "--help"}).status, ParseStatus::kHelp);
  EXPECT_EQ(ParseOptions({"--version"}).status, ParseStatus::kVersion);
  ParseResult asInput = ParseOptions({"--", "--help"});
  ASSERT_EQ(asInput.status, ParseStatus::kRun);
  EXPECT_EQ(asInput.options.input, "--help");
}

// Looks for each word anywhere in the text, so layout and order are free to change. Besides option
// names it wants the exit statuses, 64 among them, which is what zelmail returns for a usage
// error, and a section of examples. A new option should get its word added here.
TEST(OptionsTest, HelpExplainsEveryOption) {
  std::string help = HelpText("zelmail");
  for (const char* word : {"--output", "--dry-run", "--mark", "--cert-text", "--cert-charset",
                           "--no-certify", "--no-extract", "--drop", "--drop-html", "--scan",
                           "--no-host", "--flag", "--trace", "--header", "--help", "--version",
                           "--clamd", "--scan-timeout", "--quarantine",
                           "Exit status", "64", "OnExtractedFile", "Examples"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace zel::host
