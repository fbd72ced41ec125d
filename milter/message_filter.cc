#include "milter/message_filter.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/mail_processor.h"
#include "host/clamd_client.h"
#include "host/drop_notices.h"
#include "host/host_run.h"
#include "host/option_sink.h"
#include "host/options.h"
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

// The message as a whole, as received, through clamd: its own parsers see
// text, HTML and whatever the engine does not offer.
void ScanWholeMessage(const host::ScanFunction& scan, const PrivateFile& file, PassFacts& facts,
                      bool& found) {
  host::ScanResult result = scan(file.Path(), "message/rfc822");
  found = result.verdict == host::ScanVerdict::kDrop;
  if (found) {
    facts.found.push_back(result.reason.empty() ? std::string("clamd") : result.reason);
  } else if (result.verdict != host::ScanVerdict::kKeep) {
    facts.failure = "scan of the message failed: " + result.reason;
  }
}

// The engine's pass with the options' sink; what it found goes into `facts`.
void RunPass(const MilterOptions& options, const host::ScanFunction& scan,
             const PrivateFile& input, const PrivateFile& output, FilterOutcome& outcome) {
  PassFacts& facts = outcome.facts;
  const host::HostOptions& hostOptions = options.host;
  MailProcessor engine;
  engine.limits = hostOptions.limits;
  engine.rewriteMode = hostOptions.rewrite;
  // Items the milter reads itself (clamd, the rules) need no name.
  engine.namedItems = host::ItemsNeedNames(hostOptions);
  host::OptionSink sink(hostOptions, nullptr, scan);
  if (options.onFailure == FailureAction::kAccept) sink.KeepUnjudgedItems();
  sink.SetInput(input.Path());
  engine.sink = &sink;
  host::DropNotices notices(sink, hostOptions.noticeTemplate);
  if (hostOptions.notice) engine.noticeWriter = &notices;
  // The output is written through the handle it was made with, never by name.
  int result = engine.Process(input.Path().c_str(), output.Handle(), false);
  outcome.offered = sink.Offered();
  facts.dropped = sink.Dropped();
  facts.found.insert(facts.found.begin(), sink.Found().begin(), sink.Found().end());
  outcome.messageId = host::MessageIdValue(engine.GetHeader("Message-ID:"));
  if (sink.Failed()) {
    facts.failure = sink.Failure();
    // An archive past a limit inside it is refused like a message past one.
    facts.limit = sink.FailedOnLimit();
  } else if (result < RewriteClean || result > RewriteUncertified) {
    facts.failure = engine.failure.detail.empty() ? "the message could not be processed"
                                                  : engine.failure.detail;
    facts.limit = engine.failure.kind == FailureKind::kLimit;
  } else {
    facts.outputUsable = true;
    facts.modified = result == RewriteModified || engine.modified;
    outcome.asRead = engine.writtenAsRead;
    if (facts.failure.empty()) facts.failure = sink.Unjudged();
  }
}

// The edits that give the delivered message: the pass's header section (or
// the one that came, when the message goes as sent) with the verdict.
bool PlanDelivery(const MilterOptions& options, const PrivateFile& input,
                  const PrivateFile& output, FilterOutcome& outcome) {
  std::string before, after;
  long long inBody = 0;
  if (!SplitAtBody(input, before, inBody)) return false;
  const bool rewrite = outcome.reply.rewrite;
  if (rewrite) {
    if (!SplitAtBody(output, after, outcome.bodyOffset)) return false;
    bool readOk = true;
    outcome.replaceBody = !SameFrom(input, inBody, output, outcome.bodyOffset, readOk);
    if (!readOk) return false;
  } else {
    after = before;
  }
  std::string scanned;
  if (options.verdictHeaders) {
    scanned = host::VersionText("zelmail-milter");
    while (!scanned.empty() && scanned.back() == '\n') scanned.pop_back();
    scanned += " on " + options.hostName;
  }
  std::vector<HeaderField> from = ParseHeaderFields(before);
  std::vector<HeaderField> to = WithVerdict(ParseHeaderFields(after), scanned, outcome.reply.status);
  outcome.edits = PlanHeaderEdits(from, to);
  return true;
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
                            const PrivateFile& output, const host::QuarantineRecord* envelope) {
  FilterOutcome outcome;
  PassFacts& facts = outcome.facts;
  const host::HostOptions& hostOptions = options.host;
  // One scanner for the message, its items and the check after stripping:
  // with clamd, one session on the daemon's next server in turn.
  host::ScanFunction scan;
  if (!hostOptions.clamdAddress.empty()) {
    std::shared_ptr<host::ClamdPool> pool = options.clamdPool;
    if (!pool) {
      pool = host::MakeClamdPool(hostOptions.clamdAddresses.empty()
                                     ? std::vector<std::string>{hostOptions.clamdAddress}
                                     : hostOptions.clamdAddresses);
    }
    scan = host::ClamdScanFunction(pool, hostOptions.scanTimeoutSeconds * 1000);
  } else {
    scan = host::ScanFunctionFor(hostOptions);
  }
  if (!hostOptions.clamdAddress.empty()) {
    ScanWholeMessage(scan, input, facts, facts.messageFound);
  }
  // Unjudged and not to be let through: nothing more is worth doing.
  if (facts.failure.empty() || options.onFailure == FailureAction::kAccept) {
    RunPass(options, scan, input, output, outcome);
  }
  // A whole-message find that the stripped items do not account for is
  // still in what would be delivered: the output is scanned again.
  if (facts.messageFound && facts.outputUsable && options.onInfected == InfectedAction::kStrip) {
    if (facts.dropped == 0 && !facts.modified) {
      facts.stillInfected = true;
    } else {
      host::ScanResult again = scan(output.Path(), "message/rfc822");
      if (again.verdict == host::ScanVerdict::kDrop) {
        facts.stillInfected = true;
      } else if (again.verdict != host::ScanVerdict::kKeep) {
        facts.removalFailure = "scan of the stripped message failed: " + again.reason;
      }
    }
  }
  outcome.reply = DecideReply(options, facts);

  if (outcome.reply.storeOriginal && !hostOptions.quarantineDir.empty() &&
      outcome.reply.answer != Answer::kTempfail) {
    std::string error;
    std::optional<host::QuarantineRecord> record;
    if (envelope != nullptr) {
      record = *envelope;
      record->reason = outcome.reply.action;
      // Each name once: the item's find is usually the whole message's too.
      for (const std::string& name : facts.found) {
        if (std::find(record->found.begin(), record->found.end(), name) == record->found.end()) {
          record->found.push_back(name);
        }
      }
    }
    if (!host::StoreInQuarantine(hostOptions.quarantineDir, input.Path(), outcome.messageId,
                                 record ? &*record : nullptr, outcome.quarantined, error)) {
      facts.removalFailure = error;
      outcome.reply = DecideReply(options, facts);
    }
  }
  const Answer answer = outcome.reply.answer;
  if ((answer == Answer::kContinue || answer == Answer::kHold) &&
      !PlanDelivery(options, input, output, outcome)) {
    facts.removalFailure = "cannot read the message back";
    outcome.reply = DecideReply(options, facts);
    outcome.edits.clear();
    outcome.replaceBody = false;
  }
  outcome.reason = !facts.removalFailure.empty() ? facts.removalFailure : facts.failure;
  return outcome;
}

}  // namespace zel::milter
