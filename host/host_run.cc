#include "host/host_run.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "host/drop_notices.h"
#include "host/file_identity.h"
#include "host/input_file.h"
#include "host/log_text.h"
#include "host/option_sink.h"
#include "host/option_parser.h"
#include "host/options.h"
#include "host/output_file.h"
#include "host/quarantine.h"
#include "host/scan_runner.h"
#include "host/trace_writer.h"
#include "host/user_report.h"

namespace zel::host {

namespace {

void Report(const std::string& programName, const std::string& subject, const std::string& text) {
  std::fputs(ReportLine(programName, subject, text).c_str(), stderr);
  std::fflush(stderr);
}

// Two of the files a run names being one would lose one of them: the trace
// written over the input before it is read, the output renamed over the trace.
// Standard input (INPUT "-") and standard output (when the message goes there)
// count as much as the files named by a path: a shell has opened them already.
bool NamesDistinctFiles(const HostOptions& options, std::string& error) {
  struct Used {
    std::string role;
    std::string what;
    FileIdentity identity;
  };
  std::vector<Used> used;
  if (options.input == "-") {
    used.push_back({"standard input (INPUT -)", "",
                    IdentifyStandardStream(StandardStream::kInput)});
  } else {
    used.push_back({"INPUT", options.input, IdentifyFile(options.input)});
  }
  if (options.OutputToStandardOutput()) {
    used.push_back({"standard output", "", IdentifyStandardStream(StandardStream::kOutput)});
  } else if (!options.dryRun) {
    used.push_back({"--output", options.output, IdentifyFile(options.output)});
  }
  if (options.tracePath) {
    used.push_back({"--trace", *options.tracePath, IdentifyFile(*options.tracePath)});
  }
  for (std::size_t i = 0; i < used.size(); ++i) {
    for (std::size_t j = i + 1; j < used.size(); ++j) {
      // Both streams the caller's own: reading whole before writing loses nothing.
      if (used[i].what.empty() && used[j].what.empty()) continue;
      if (SameFile(used[i].identity, used[j].identity)) {
        const std::string& path = used[j].what.empty() ? used[i].what : used[j].what;
        error = used[i].role + " and " + used[j].role + " name the same file (" + path + ")";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool ItemsNeedNames(const HostOptions& options) { return !options.scanCommand.empty(); }

MessageOutcome PassMessage(const HostOptions& options, MessagePass& pass, TraceWriter* trace,
                           const std::string& inputPath, const char* outputPath,
                           std::intptr_t outputHandle, const CutNotice::Report& report) {
  MessageOutcome outcome;
  // The items and the message itself share one scanner (one clamd session).
  const ScanFunction scan = ScanFunctionFor(options);
  OptionSink sink(options, trace, scan);
  sink.SetInput(inputPath);
  std::string detail;
  CutNotice notice(report, trace);
  pass.SetCutReporter(&notice);
  DropNotices notices(sink, options.noticeTemplate);
  pass.SetNoticeWriter(options.notice ? &notices : nullptr);
  int result = pass.Process(options.noHost ? nullptr : &sink, inputPath.c_str(), outputPath,
                            outputHandle, options.flag, detail);
  pass.SetCutReporter(nullptr);
  pass.SetNoticeWriter(nullptr);
  outcome.offered = sink.Offered();
  outcome.dropped = sink.Dropped();

  bool passOk = !sink.Failed() && result >= 0 && result <= ExitUncertified;
  if (passOk && trace != nullptr) trace->Written(RewriteModeName(options.rewrite), pass.WrittenAsRead());

  // With clamd, the message as a whole too: its parsers see the text and
  // HTML bodies and whatever no item holds.
  std::vector<std::string> found = sink.Found();
  std::string messageFailure;
  bool messageFound = false;
  // With clamd, the message as a whole too (never through a --scan command).
  const ScanFunction scanMessage =
      options.noHost || options.clamdAddress.empty() ? ScanFunction() : scan;
  if (passOk && scanMessage) {
    ScanResult whole = scanMessage(inputPath, "message/rfc822");
    std::optional<bool> drop;
    if (whole.verdict == ScanVerdict::kKeep || whole.verdict == ScanVerdict::kDrop) {
      drop = whole.verdict == ScanVerdict::kDrop;
    } else if (whole.verdict == ScanVerdict::kTimedOut) {
      messageFailure = "scan of the message timed out after " +
                       std::to_string(options.scanTimeoutSeconds) + " s";
    } else {
      messageFailure = "scan of the message failed: " + whole.reason;
    }
    messageFound = drop.value_or(false);
    if (messageFound) found.push_back(whole.reason.empty() ? std::string("clamd") : whole.reason);
    if (trace != nullptr) trace->MessageScanned(drop, messageFound ? found.back() : "");
  }
  if (passOk && messageFailure.empty() && options.Scans() && !options.noHost && trace != nullptr) {
    trace->Verdict(found.empty() ? "Clean" : "Infected (" + FoundList(found) + ")");
  }
  if (passOk && messageFailure.empty() && !options.quarantineDir.empty() &&
      (result == ExitModified || sink.Dropped() > 0 || pass.Modified() || messageFound)) {
    std::string stored;
    std::string error;
    if (!StoreInQuarantine(options.quarantineDir, inputPath,
                           MessageIdValue(pass.Header("Message-ID:")), stored, error)) {
      outcome.quarantineError = error;
      outcome.failure = error;
      return outcome;
    }
    if (trace != nullptr) trace->Quarantined(stored);
  }
  if (sink.Failed()) {
    outcome.failure = sink.Failure();
  } else if (!passOk) {
    outcome.failure = detail.empty() ? "the message could not be processed" : detail;
  } else if (!messageFailure.empty()) {
    outcome.failure = messageFailure;
  }
  outcome.result = outcome.failure.empty() ? result : ExitFailed;
  outcome.messageFound = messageFound;
  outcome.found = found;
  return outcome;
}

int RunHost(const std::vector<std::string>& args, const std::string& programName,
            MessagePass& pass, BatchRunner* batch) {
  ParseResult parsed = ParseOptions(args);
  switch (parsed.status) {
    case ParseStatus::kHelp:
      return WriteStandardOutput(HelpText(programName)) ? ExitClean : ExitFailed;
    case ParseStatus::kVersion:
      return WriteStandardOutput(VersionText(programName)) ? ExitClean : ExitFailed;
    case ParseStatus::kUsageError:
      Report(programName, "", parsed.error + " (see --help)");
      return ExitUsage;
    case ParseStatus::kRun:
      break;
  }
  if (parsed.options.notice && !parsed.options.noticeTemplateFile.empty()) {
    std::string error;
    if (!ReadNoticeTemplate(parsed.options.noticeTemplateFile, parsed.options.noticeTemplate,
                            error)) {
      Report(programName, "", error);
      return ExitFailed;
    }
  }
  const HostOptions& options = parsed.options;
  std::error_code ignored;
  const bool folder = !options.Batch() && std::filesystem::is_directory(options.input, ignored);
  if (folder && !options.dryRun && options.OutputToStandardOutput()) {
    Report(programName, "",
           "a folder INPUT is many messages: give --output-dir DIR, --in-place or --dry-run "
           "(see --help)");
    return ExitUsage;
  }
  if (options.Batch() || (folder && options.dryRun)) {
    if (batch == nullptr) {
      Report(programName, "", "this build runs one message at a time (see --help)");
      return ExitUsage;
    }
    return batch->Run(options, programName);
  }

  std::string error;
  // Before anything is opened for writing.
  if (!NamesDistinctFiles(options, error)) {
    Report(programName, "", error + " (see --help)");
    return ExitUsage;
  }
  // Every item would fail to scan: the run fails before the pass starts.
  // With several servers, one that answers is enough.
  if (!options.clamdAddress.empty() && !options.noHost) {
    std::string first;
    bool anyUsable = false;
    for (const std::string& address : options.clamdAddresses) {
      bool missing = false;
      std::string problem = ClamdSocketProblem(address, missing);
      if (problem.empty()) anyUsable = true;
      if (!problem.empty() && first.empty()) {
        first = problem;
        error = address;
      }
    }
    if (!anyUsable && !first.empty()) {
      Report(programName, error, first);
      return ExitFailed;
    }
  }
  if (!pass.SetRewriteMode(options.rewrite)) {
    Report(programName, "", std::string("--rewrite ") + RewriteModeName(options.rewrite) +
                                ": this host's pass only rewrites (see --help)");
    return ExitUsage;
  }

  std::FILE* traceFile = nullptr;
  if (options.tracePath) {
    // A link planted for us to write through is refused as for -o.
    if (ResolveWriteTarget(*options.tracePath, error).empty()) {
      Report(programName, *options.tracePath, "cannot create trace: " + error);
      return ExitFailed;
    }
    traceFile = std::fopen(options.tracePath->c_str(), "wb");
    if (traceFile == nullptr) {
      Report(programName, *options.tracePath,
             std::string("cannot create trace: ") + std::strerror(errno));
      return ExitFailed;
    }
  }
  TraceWriter trace(traceFile);
  auto closeTrace = [&]() -> bool {
    if (traceFile == nullptr) return true;
    bool ok = trace.Ok() && std::fclose(traceFile) == 0;
    traceFile = nullptr;
    return ok;
  };

  // The pass would only say that it failed; opened here, a missing or
  // unreadable input is reported with the system's reason.
  MessageInput input;
  // The copy of a stream is temporary disk too: an explicit limit bounds it.
  const std::uint64_t maxCopy = options.limits.temporaryDiskBytes != 0
                                    ? options.limits.temporaryDiskBytes
                                    : kMaxCopiedInputBytes;
  if (!input.Open(options.input, maxCopy, error)) {
    closeTrace();
    Report(programName, options.input == "-" ? "standard input" : options.input, error);
    return ExitFailed;
  }

  ScratchOutput output;
  if (!options.dryRun) {
    const bool toStandardOutput = options.OutputToStandardOutput();
    if (!output.Create(toStandardOutput ? std::string() : options.output, error)) {
      closeTrace();
      if (toStandardOutput) {
        Report(programName, "standard output", "cannot create temporary file: " + error);
      } else {
        Report(programName, options.output, "cannot create output: " + error);
      }
      return ExitFailed;
    }
  }

  std::string subject;
  if (!pass.Start(subject, error)) {
    closeTrace();
    Report(programName, subject, error);
    return ExitFailed;
  }

  pass.SetLimits(options.limits);
  pass.SetNamedItems(ItemsNeedNames(options));
  pass.SetOutputSynced(!options.dryRun && !options.noSync && output.Syncs());
  const MessageOutcome outcome = PassMessage(
      options, pass, traceFile != nullptr ? &trace : nullptr, input.Path(),
      options.dryRun ? nullptr : output.Path().c_str(), output.Handle(),
      [&](const std::string& text) { Report(programName, options.input, text); });
  int result = outcome.result;
  if (!outcome.quarantineError.empty()) {
    closeTrace();
    Report(programName, options.input, outcome.quarantineError);
    return ExitFailed;
  }
  if (!closeTrace()) {
    Report(programName, *options.tracePath, "cannot write trace");
    return ExitFailed;
  }
  if (!outcome.failure.empty()) {
    Report(programName, options.input, outcome.failure);
    return ExitFailed;
  }

  if (!options.dryRun && !output.Publish(!options.noSync, error)) {
    if (options.OutputToStandardOutput()) {
      Report(programName, "standard output", "write failed: " + error);
    } else {
      Report(programName, options.output, "cannot write output: " + error);
    }
    return ExitFailed;
  }

  // Found in the message as a whole: what the pass removed may not be all
  // of it (a body signature is in no item), so the caller is told.
  if (outcome.messageFound) {
    Report(programName, options.input,
           "clamd found the message infected: " + FoundList(outcome.found));
    if (result == ExitClean) result = ExitModified;
  }

  // A header is the sender's text: raw for a program reading it, escaped for
  // a terminal.
  const bool escapeHeaders = !options.headers.empty() && StandardOutputIsTerminal();
  for (const std::string& name : options.headers) {
    std::optional<std::string> line = pass.Header(name);
    if (line && !WriteStandardOutput((escapeHeaders ? EscapeLogText(*line) : *line) + "\n")) {
      Report(programName, "standard output", "write failed");
      return ExitFailed;
    }
  }
  return result;
}

}  // namespace zel::host
