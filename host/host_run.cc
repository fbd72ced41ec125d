#include "host/host_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/option_sink.h"
#include "host/options.h"
#include "host/output_file.h"
#include "host/quarantine.h"
#include "host/scan_runner.h"
#include "host/trace_writer.h"

namespace zel::host {

namespace {

// Every message is one line, whatever bytes a name or path carries.
void Report(const std::string& programName, const std::string& subject, const std::string& text) {
  std::string line = programName + ": ";
  if (!subject.empty()) line += subject + ": ";
  line += text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

// An input the engine cannot read would be taken as an empty message;
// the user is better served by being told.
bool CheckReadable(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  errno = 0;
  std::fgetc(file);
  bool ok = !std::ferror(file);
  if (!ok) error = std::strerror(errno != 0 ? errno : EIO);
  std::fclose(file);
  return ok;
}

// The Message-ID's value as written, for the quarantine's file name.
std::string MessageId(MessagePass& pass) {
  std::optional<std::string> line = pass.Header("Message-ID:");
  if (!line) return std::string();
  std::string value = line->substr(line->find(':') + 1);
  std::string::size_type start = value.find_first_not_of(" \t");
  std::string::size_type end = value.find_last_not_of(" \t\r\n");
  return start == std::string::npos ? std::string() : value.substr(start, end - start + 1);
}

class ScratchGuard {
 public:
  ~ScratchGuard() { DiscardScratch(path); }
  std::string path;
};

}  // namespace

int RunHost(const std::vector<std::string>& args, const std::string& programName,
            MessagePass& pass) {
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
  const HostOptions& options = parsed.options;

  std::FILE* traceFile = nullptr;
  if (options.tracePath) {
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
    bool ok = trace.ok() && std::fclose(traceFile) == 0;
    traceFile = nullptr;
    return ok;
  };

  std::string error;
  if (!CheckReadable(options.input, error)) {
    closeTrace();
    Report(programName, options.input, "cannot read input: " + error);
    return ExitFailed;
  }

  ScratchGuard scratch;
  if (!options.dryRun) {
    if (options.OutputToStandardOutput()) {
      scratch.path = CreateScratchInTempDirectory(error);
      if (scratch.path.empty()) {
        closeTrace();
        Report(programName, "standard output", "cannot create temporary file: " + error);
        return ExitFailed;
      }
    } else {
      scratch.path = CreateScratchBeside(options.output, error);
      if (scratch.path.empty()) {
        closeTrace();
        Report(programName, options.output, "cannot create output: " + error);
        return ExitFailed;
      }
    }
  }

  std::string subject;
  if (!pass.Start(subject, error)) {
    closeTrace();
    Report(programName, subject, error);
    return ExitFailed;
  }

  OptionSink sink(options, traceFile != nullptr ? &trace : nullptr, ScanFunctionFor(options));
  std::string detail;
  pass.SetLimits(options.limits);
  int result = pass.Process(options.noHost ? nullptr : &sink, options.input.c_str(),
                            options.dryRun ? nullptr : scratch.path.c_str(), options.flag, detail);

  bool passOk = !sink.failed() && result >= 0 && result <= ExitUncertified;
  if (passOk && !options.quarantineDir.empty() &&
      (result == ExitModified || sink.dropped() > 0 || pass.Modified())) {
    std::string stored;
    if (!StoreInQuarantine(options.quarantineDir, options.input, MessageId(pass), stored,
                           error)) {
      closeTrace();
      Report(programName, options.input, error);
      return ExitFailed;
    }
    if (traceFile != nullptr) trace.Quarantined(stored);
  }
  if (!closeTrace()) {
    Report(programName, *options.tracePath, "cannot write trace");
    return ExitFailed;
  }
  if (sink.failed()) {
    Report(programName, options.input, sink.failure());
    return ExitFailed;
  }
  if (!passOk) {
    Report(programName, options.input,
           detail.empty() ? "the message could not be processed" : detail);
    return ExitFailed;
  }

  if (!options.dryRun) {
    if (options.OutputToStandardOutput()) {
      if (!CopyToStandardOutput(scratch.path, error)) {
        Report(programName, "standard output", "write failed: " + error);
        return ExitFailed;
      }
    } else {
      if (!PublishScratch(scratch.path, options.output, error)) {
        Report(programName, options.output, "cannot write output: " + error);
        return ExitFailed;
      }
      scratch.path.clear();
    }
  }

  for (const std::string& name : options.headers) {
    std::optional<std::string> line = pass.Header(name);
    if (line && !WriteStandardOutput(*line + "\n")) {
      Report(programName, "standard output", "write failed");
      return ExitFailed;
    }
  }
  return result;
}

}  // namespace zel::host
