// One run of the command-line host: parse the options, check the input, run
// the pass with the option sink, publish the output and print the asked-for
// headers. Returns the exit status (0 clean, 1 modified, 2 uncertified,
// 3 failed, 64 usage error). Portable: the system-specific steps sit behind
// host/file_identity.h, host/input_file.h, host/output_file.h,
// host/scan_runner.h and host/sha256.h, and the pass itself behind
// MessagePass (the engine in this process on Linux, the component through COM
// on Windows).
#ifndef ZEL_HOST_HOST_RUN_H_
#define ZEL_HOST_HOST_RUN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cut_report.h"
#include "engine/drop_notice.h"
#include "engine/limits.h"
#include "engine/mail_sink.h"
#include "engine/rewrite_mode.h"

namespace zel::host {

enum ExitStatus : int {
  ExitClean = 0,
  ExitModified = 1,
  ExitUncertified = 2,
  ExitFailed = 3,
  ExitUsage = 64,
};

// Where the pass runs.
class MessagePass {
 public:
  virtual ~MessagePass() = default;
  // Readies the pass once the input and the output are known to be usable;
  // on failure `subject` and `error` name what could not be started.
  [[nodiscard]] virtual bool Start(std::string& subject, std::string& error) = 0;
  // One pass over `input` into `output` (null: no output), asking `sink`
  // (null: nobody). `outputHandle` is the handle the caller holds `output` by
  // (-1: none): a pass in this process writes through it, so the file is
  // never opened again by name; one through COM gets the name only. Returns 0
  // clean, 1 modified, 2 uncertified or -1 failed; `detail` may then name the
  // failure.
  [[nodiscard]] virtual int Process(MailSink* sink, const char* input, const char* output,
                                    std::intptr_t outputHandle, bool flag, std::string& detail) = 0;
  // Bounds for the passes that follow; a pass that cannot take them (the
  // component keeps its own defaults) ignores them.
  virtual void SetLimits(const PassLimits&) {}
  // Whether the sink will hand items to another program by name (a --scan
  // command): a pass that can offers the others with no name, read in this
  // process only; one that cannot (the component) names every item.
  virtual void SetNamedItems(bool) {}
  // Whether the output will be synced after the pass: a pass that can starts
  // writing it back while it writes, so that the sync finds little to wait for.
  virtual void SetOutputSynced(bool) {}
  // Told of content the engine cuts or relabels on its own during the passes
  // that follow; a pass that cannot tell (through COM) ignores it.
  virtual void SetCutReporter(CutReporter*) {}
  // Asked for a notice in place of each dropped item during the passes that
  // follow; a pass that cannot write one (through COM) ignores it.
  virtual void SetNoticeWriter(NoticeWriter*) {}
  // What the passes that follow write for a clean message; false when the
  // pass cannot (the component only rewrites).
  [[nodiscard]]
  virtual bool SetRewriteMode(RewriteMode mode) { return mode == RewriteMode::kAlways; }
  // The last pass wrote the message back as read (RewriteMode::kIfModified).
  virtual bool WrittenAsRead() const { return false; }
  // A header line of the message just processed, or none.
  virtual std::optional<std::string> Header(const std::string& name) = 0;
  // Whether the last pass changed content (an item dropped, or content the
  // engine could not keep), whatever its result.
  virtual bool Modified() const { return false; }
};

struct HostOptions;
class TraceWriter;

// What one message's pass came to, with what follows it: the scan of the
// message as a whole, the verdict and the quarantine.
struct MessageOutcome {
  int result = ExitFailed;  // the exit status, ExitFailed when `failure` says why
  std::string failure;      // empty unless the message failed
  std::string quarantineError;  // the original could not be stored (then also `failure`)
  bool messageFound = false;    // clamd found the message as a whole infected
  std::vector<std::string> found;  // every name a scanner gave, items' and the message's
  int offered = 0;
  int dropped = 0;
};

// Whether the options hand items to another program by name: only a --scan
// command opens them so; the rules, the type check, archives, clamd and the
// trace read them in this process.
bool ItemsNeedNames(const HostOptions& options);

// Passes one message with the option sink, then scans it whole (--clamd),
// traces the verdict and stores the original (--quarantine), as one run and
// each message of a batch do. `trace` may be null; `report` tells the user
// of the engine's own cuts. The output is not published.
[[nodiscard]]
MessageOutcome PassMessage(const HostOptions& options, MessagePass& pass, TraceWriter* trace,
                           const std::string& inputPath, const char* outputPath,
                           std::intptr_t outputHandle,
                           const std::function<void(const std::string&)>& report);

// Many messages in one run (host/batch_run.h), where the system has threads.
class BatchRunner {
 public:
  virtual ~BatchRunner() = default;
  [[nodiscard]] virtual int Run(const HostOptions& options, const std::string& programName) = 0;
};

// `args` excludes the program name; `programName` prefixes every message.
// `batch` runs what asks for many messages; without one that is a usage error.
[[nodiscard]] int RunHost(const std::vector<std::string>& args, const std::string& programName,
                          MessagePass& pass, BatchRunner* batch = nullptr);

}  // namespace zel::host

#endif  // ZEL_HOST_HOST_RUN_H_
