#include "host/options.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zel::host {
namespace {

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += "[" + w + "]";
  return out;
}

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
}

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
         o.input = "-odd.eml";
         o.mark = "m";
       }},
      {{"in.eml", "--flag"}, [](HostOptions& o) { o.flag = true; }},
      // Bytes pass through untouched.
      {{"--mark", "\xe9\x01", "in.eml"}, [](HostOptions& o) { o.mark = "\xe9\x01"; }},
      // With --no-host an empty scan command is as ignored as the rest.
      {{"--no-host", "--scan", " ", "in.eml"}, [](HostOptions& o) { o.noHost = true; }},
      {{"--clamd", "/run/clamd.ctl", "--scan-timeout", "5", "--quarantine", "q", "in.eml"},
       [](HostOptions& o) {
         o.clamdAddress = "/run/clamd.ctl";
         o.scanTimeoutSeconds = 5;
         o.quarantineDir = "q";
       }},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(Join(c.args));
    ParseResult result = ParseOptions(c.args);
    ASSERT_EQ(result.status, ParseStatus::kRun) << result.error;
    HostOptions want;
    want.input = "in.eml";
    c.want(want);
    ExpectSame(result.options, want);
  }
}

struct UsageCase {
  std::vector<std::string> args;
  const char* error;  // a part of the message
};

TEST(OptionsTest, UsageErrorsGiveOneLine) {
  const UsageCase cases[] = {
      {{}, "no INPUT"},
      {{"a.eml", "b.eml"}, "more than one INPUT"},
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
      {{"--scan-timeout", "0", "in.eml"}, "--scan-timeout needs a whole number of seconds"},
      {{"--scan-timeout", "soon", "in.eml"}, "soon"},
      {{"--quarantine", "", "in.eml"}, "--quarantine needs a folder"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(Join(c.args));
    ParseResult result = ParseOptions(c.args);
    ASSERT_EQ(result.status, ParseStatus::kUsageError);
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
  }
}

TEST(OptionsTest, HelpAndVersionWinUnlessAfterDoubleDash) {
  EXPECT_EQ(ParseOptions({"--bogus", "--help"}).status, ParseStatus::kHelp);
  EXPECT_EQ(ParseOptions({"--version"}).status, ParseStatus::kVersion);
  ParseResult asInput = ParseOptions({"--", "--help"});
  ASSERT_EQ(asInput.status, ParseStatus::kRun);
  EXPECT_EQ(asInput.options.input, "--help");
}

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
