// The command line of the host: what each option asks of the sink and of the
// pass, and the parser that turns an argument list into it. Arguments are
// bytes; nothing here touches the system.
#ifndef ZEL_HOST_OPTIONS_H_
#define ZEL_HOST_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "engine/limits.h"

namespace zel::host {

struct HostOptions {
  std::string input;
  std::string output;                  // empty or "-": standard output
  bool dryRun = false;                 // no output at all: the null device
  std::string mark;                    // the checked mark; empty without --mark
  std::optional<std::string> certText; // none: GetCertificationText answers false
  std::string certCharset;
  bool noCertify = false;
  bool noExtract = false;
  std::vector<std::string> dropGlobs;
  bool dropHtml = false;
  std::vector<std::string> scanCommand;  // --scan split on blanks; empty: no scanner
  std::string clamdAddress;            // --clamd: a unix socket path or HOST:PORT; empty: none
  int scanTimeoutSeconds = 120;        // bounds one --scan command or one clamd answer
  std::string quarantineDir;           // --quarantine: where modified messages' originals go
  bool noHost = false;
  bool flag = false;
  bool noSync = false;                 // --no-sync: the caller sees to durability
  std::optional<std::string> tracePath;
  std::vector<std::string> headers;    // --header names, in order
  PassLimits limits;                   // --max-header-size and the other --max options

  bool Scans() const { return !scanCommand.empty() || !clamdAddress.empty(); }
  bool OutputToStandardOutput() const { return !dryRun && (output.empty() || output == "-"); }
};

enum class ParseStatus { kRun, kHelp, kVersion, kUsageError };

struct ParseResult {
  ParseStatus status = ParseStatus::kUsageError;
  HostOptions options;
  std::string error;  // one line, for kUsageError
};

// `args` excludes the program name.
ParseResult ParseOptions(const std::vector<std::string>& args);

// Splits a --scan value on spaces and tabs; no quoting of any kind.
std::vector<std::string> SplitOnBlanks(const std::string& text);

// The largest --scan-timeout, so that it fits every system's timer in milliseconds.
constexpr int kMaxScanTimeoutSeconds = 1000000;

// The --help and --version texts, each ending in a newline.
std::string HelpText(const std::string& programName);
// The parts of --help that describe the shared answer and limit options.
std::string HostAnswerHelp();
std::string LimitHelp();
std::string VersionText(const std::string& programName);

}  // namespace zel::host

#endif  // ZEL_HOST_OPTIONS_H_
