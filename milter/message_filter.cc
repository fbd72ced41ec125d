#include "milter/message_filter.h"

#include <cstring>
#include <optional>

#include "engine/mail_processor.h"
#include "host/option_sink.h"
#include "host/quarantine.h"

namespace zel::milter {

namespace {

// A header section this long is not one the MTA accepted or the engine wrote.
constexpr std::size_t kMaxHeaderSectionBytes = 16 * 1024 * 1024;
constexpr std::size_t kReadBytes = 64 * 1024;

// Whether the two files hold the same bytes from the given offsets on.
bool SameFrom(const PrivateFile& a, long long aOffset, const PrivateFile& b, long long bOffset,
              bool& ok) {
  std::string x(kReadBytes, '\0'), y(kReadBytes, '\0');
  ok = true;
  for (;;) {
    long long n = a.ReadAt(aOffset, x.data(), x.size());
    long long m = b.ReadAt(bOffset, y.data(), y.size());
    if (n < 0 || m < 0) {
      ok = false;
      return false;
    }
    // pread on a regular file gives all it has; a shorter read means the end.
    if (n != m || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) return false;
    if (n == 0) return true;
    aOffset += n;
    bOffset += m;
  }
}

FilterOutcome Failed(const MilterOptions& options, FilterOutcome outcome, std::string reason) {
  outcome.result = "failed";
  outcome.reason = std::move(reason);
  outcome.verdict =
      options.onFailure == FailureAction::kAccept ? Verdict::kUnchanged : Verdict::kTempfail;
  return outcome;
}

}  // namespace

bool SplitAtBody(const PrivateFile& file, std::string& header, long long& bodyOffset) {
  std::string bytes;
  std::string buffer(kReadBytes, '\0');
  for (;;) {
    long long got = file.ReadAt(static_cast<long long>(bytes.size()), buffer.data(),
                                buffer.size());
    if (got < 0) return false;
    std::size_t searchFrom = bytes.size() >= 2 ? bytes.size() - 2 : 0;
    bytes.append(buffer.data(), static_cast<std::size_t>(got));
    // An empty line first: no header fields at all.
    for (const char* empty : {"\r\n", "\n"}) {
      if (bytes.compare(0, std::strlen(empty), empty) == 0) {
        header.clear();
        bodyOffset = static_cast<long long>(std::strlen(empty));
        return true;
      }
    }
    for (std::size_t i = bytes.find('\n', searchFrom); i != std::string::npos;
         i = bytes.find('\n', i + 1)) {
      std::size_t next = i + 1;
      std::size_t end = 0;
      if (next < bytes.size() && bytes[next] == '\n') end = next + 1;
      if (next + 1 < bytes.size() && bytes[next] == '\r' && bytes[next + 1] == '\n') {
        end = next + 2;
      }
      if (end != 0) {
        header = bytes.substr(0, next);
        bodyOffset = static_cast<long long>(end);
        return true;
      }
    }
    if (got == 0) {  // header fields only
      header = bytes;
      bodyOffset = static_cast<long long>(bytes.size());
      return true;
    }
    if (bytes.size() > kMaxHeaderSectionBytes) return false;
  }
}

FilterOutcome FilterMessage(const MilterOptions& options, const PrivateFile& input,
                            const PrivateFile& output) {
  FilterOutcome outcome;
  const host::HostOptions& hostOptions = options.host;
  MailProcessor engine;
  engine.limits = hostOptions.limits;
  engine.rewriteMode = hostOptions.rewrite;
  host::OptionSink sink(hostOptions, nullptr, host::ScanFunctionFor(hostOptions));
  engine.sink = &sink;
  // The output is written through the handle it was made with, never by name.
  int result = engine.Process(input.path().c_str(), output.handle(), false);
  outcome.offered = sink.offered();
  outcome.dropped = sink.dropped();
  if (sink.failed()) return Failed(options, outcome, sink.failure());
  if (result < RewriteClean || result > RewriteUncertified) {
    std::string detail = engine.failure.detail.empty() ? "the message could not be processed"
                                                       : engine.failure.detail;
    if (engine.failure.kind != FailureKind::kLimit) return Failed(options, outcome, detail);
    // A retry cannot pass a limit either: the sender is told which one.
    outcome = Failed(options, outcome, detail);
    outcome.verdict =
        options.onLimit == FailureAction::kReject ? Verdict::kReject : Verdict::kTempfail;
    outcome.replyText = "message refused: " + detail;
    return outcome;
  }
  outcome.asRead = engine.writtenAsRead;
  outcome.result = result == RewriteClean      ? "clean"
                   : result == RewriteModified ? "modified"
                                               : "uncertified";

  if (!hostOptions.quarantineDir.empty() &&
      (result == RewriteModified || sink.dropped() > 0 || engine.modified)) {
    std::string error;
    if (!host::StoreInQuarantine(hostOptions.quarantineDir, input.path(), host::MessageIdValue(engine.GetHeader("Message-ID:")),
                                 outcome.quarantined, error)) {
      return Failed(options, outcome, error);
    }
  }

  std::string before, after;
  long long inBody = 0;
  if (!SplitAtBody(input, before, inBody) || !SplitAtBody(output, after, outcome.bodyOffset)) {
    return Failed(options, outcome, "cannot read the message back");
  }
  bool readOk = true;
  outcome.replaceBody = !SameFrom(input, inBody, output, outcome.bodyOffset, readOk);
  if (!readOk) return Failed(options, outcome, "cannot read the message back");
  if (before != after) outcome.edits = PlanHeaderEdits(ParseHeaderFields(before), ParseHeaderFields(after));
  outcome.verdict = outcome.edits.empty() && !outcome.replaceBody ? Verdict::kUnchanged
                                                                  : Verdict::kRewritten;
  return outcome;
}

}  // namespace zel::milter
