// What a host's command line asks of the sink and of the pass: the options
// that zelmail and zelmail-milter share, filled by the shared parser
// (option_parser.h) and by each program's own.
#ifndef ZEL_HOST_HOST_OPTIONS_H_
#define ZEL_HOST_HOST_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/limits.h"
#include "engine/rewrite_mode.h"

namespace zel::host {

// What becomes of an archive (or winmail.dat) whose members pass a limit.
enum class ArchiveLimitAction {
  kFail,  // the pass fails, naming the limit, like any other limit
  kDrop,  // the archive alone is dropped
  kKeep,  // the archive is kept as if it had not been opened, and flagged
};

struct HostOptions {
  std::string input;                   // the first INPUT
  std::vector<std::string> inputs;     // every INPUT, in order
  bool mbox = false;                   // --mbox: each INPUT file is an mbox
  int jobs = 0;                        // -j: worker threads; 0: one per core
  std::string outputDir;               // --output-dir: the rewritten messages under their names
  bool inPlace = false;                // --in-place: each message replaced where it is
  std::string output;                  // empty or "-": standard output
  bool dryRun = false;                 // no output at all: the null device
  std::string mark;                    // the checked mark; empty without --mark
  std::optional<std::string> certText; // none: GetCertificationText answers false
  std::string certCharset;
  bool noCertify = false;
  bool noExtract = false;
  std::vector<std::string> dropGlobs;
  bool dropHtml = false;
  std::vector<std::string> dropTypeGlobs;  // --drop-type: against the type by content
  bool dropEncrypted = false;          // --drop-encrypted: an archive with an encrypted member goes
  std::uint64_t maxExpansion = 100;    // --max-expansion: unpacked bytes per packed byte of an item
  ArchiveLimitAction onLimitArchive = ArchiveLimitAction::kFail;
  std::vector<std::string> scanCommand;  // --scan split on blanks; empty: no scanner
  std::string clamdAddress;            // --clamd: a unix socket path or HOST:PORT; empty: none
  std::vector<std::string> clamdAddresses;  // every --clamd, in order (clamdAddress the first)
  int scanTimeoutSeconds = 120;        // bounds one --scan command or one clamd answer
  std::string quarantineDir;           // --quarantine: where modified messages' originals go
  bool notice = false;                 // --notice: a notice part in place of each dropped item
  std::string noticeTemplateFile;      // --notice-template; empty: the built-in text
  std::string noticeTemplate;          // its text, read by the program before the pass
  bool noHost = false;
  bool flag = false;
  bool noSync = false;                 // --no-sync: the caller sees to durability
  std::optional<std::string> tracePath;
  std::vector<std::string> headers;    // --header names, in order
  PassLimits limits;                   // --max-header-size and the other --max options
  // --rewrite: what a clean message is written as (each program sets its
  // default before parsing).
  RewriteMode rewrite = RewriteMode::kAlways;

  // Many messages in one run, whatever the INPUTs are (a folder INPUT alone
  // is told by the caller, who may look at the system).
  bool Batch() const {
    return inputs.size() > 1 || mbox || jobs != 0 || !outputDir.empty() || inPlace;
  }
  bool Scans() const { return !scanCommand.empty() || !clamdAddress.empty(); }
  bool OutputToStandardOutput() const { return !dryRun && (output.empty() || output == "-"); }
};

// What a command line asks a program to do first.
enum class ParseStatus { kRun, kHelp, kVersion, kUsageError };

// The largest --scan-timeout, so that it fits every system's timer in milliseconds.
constexpr int kMaxScanTimeoutSeconds = 1000000;
// The most worker threads -j gives.
constexpr int kMaxJobs = 256;

}  // namespace zel::host

#endif  // ZEL_HOST_HOST_OPTIONS_H_
