// The sink that answers the engine from the command-line options, traces every
// call, and runs the scanner on extracted items. A failed scan (or an item
// that cannot be read for the trace) fails the whole pass: the sink records
// why, stops tracing after that item's line, and from then on answers so that
// the engine does as little as possible; the caller discards the output.
//
// When anything judges items (a drop rule, a scanner, the trace), each item's
// type by content is asked for, and an archive or a winmail.dat is opened:
// its members are offered to the same rules and scanner as items of their own
// ("invoice.zip/docs/run.exe"), nested ones in turn, and one dropped member
// drops the whole item. Members count against the item and depth limits, and
// their bytes against the temporary disk and --max-expansion; past one, the
// item is treated as --on-limit-archive says.
#ifndef ZEL_HOST_OPTION_SINK_H_
#define ZEL_HOST_OPTION_SINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/mail_sink.h"
#include "engine/container_member.h"
#include "host/content_type_probe.h"
#include "host/clamd_client.h"
#include "host/options.h"
#include "host/scan_runner.h"
#include "host/trace_writer.h"

namespace zel::host {

// Judges one extracted item by the path of its temporary file and its type
// by content ("" when unknown).
using ScanFunction = std::function<ScanResult(const std::string& path, const std::string& type)>;

// The scanner the options ask for: the clamd daemons (one session per
// function, over the servers in turn), the --scan command, or none (an empty
// function).
ScanFunction ScanFunctionFor(const HostOptions& options);

// The clamd servers of `pool` as a scan function: the items and the message
// of one message over one session (copies share it).
ScanFunction ClamdScanFunction(std::shared_ptr<ClamdPool> pool, int timeoutMilliseconds);

// "NAME, NAME" of the scanner's finds, each once, in order: the verdict's
// "Infected (...)".
std::string FoundList(const std::vector<std::string>& found);

class OptionSink : public MailSink {
 public:
  // `trace` may be null. `scan` is consulted only when the options carry a
  // scan command. Both must outlive the sink.
  OptionSink(const HostOptions& options, TraceWriter* trace, ScanFunction scan);

  bool Failed() const { return failed_; }
  const std::string& Failure() const { return failure_; }
  // True when the failure is a limit passed inside an item, which a retry
  // cannot pass either.
  bool FailedOnLimit() const { return failedOnLimit_; }
  int Offered() const { return offered_; }
  // Members of archives and winmail.dat files offered, at every level.
  std::uint64_t membersOffered() const { return members_; }
  // The message file, whose size sets the default temporary disk limit.
  void SetInput(const std::string& path);
  int Dropped() const { return dropped_; }
  // What the scanner named in the items it dropped, in order.
  const std::vector<std::string>& Found() const { return found_; }

  // For a caller that lets unjudged mail through: an item whose scan fails
  // or times out is kept and the pass goes on (nothing is certified from
  // then on), so that whatever was found or matched a rule is still removed.
  // The first such failure is in Unjudged(); Failed() stays false.
  void KeepUnjudgedItems() { keepUnjudged_ = true; }
  const std::string& Unjudged() const { return unjudged_; }

  // Why each dropped item was dropped, in order: "found NAME" (the
  // scanner's name) or "matched the rule --drop '*.exe'".
  const std::vector<std::string>& DropReasons() const { return dropReasons_; }

  bool OnMessageStart(bool flag) override;
  bool OnExtractedFile(const char* path, const char* name, bool html,
                       const char* headers) override;
  bool AllowExtraction() override;
  bool AllowCertification() override;
  bool GetCertificationText(std::string& text) override;
  bool GetAuxiliaryText(std::string& text) override;
  bool GetCertificationCharset(std::string& charset) override;
  bool GetCheckedMark(std::string& mark) override;
  bool OnMessageHeaders(const char* headers) override;
  bool OnMessageCharset(const char* charset) override;
  void OnItemContentType(const char* contentTypeLine) override;

 private:
  struct Judgement;
  struct Budget;
  // `declared` is the item's Content-Type line, "" or null when there is none.
  Judgement Judge(const char* path, const std::string& name, bool html, const char* declared,
                  int depth, Budget* budget);
  void OpenContainer(const char* path, const std::string& name, const char* declared, int depth,
                     Budget& budget, Judgement& judgement);
  bool JudgeMember(const std::string& in, const MemberEntry& entry, MemberData* data,
                   int depth, Budget& budget, Judgement& holder, std::string& limit);
  bool DroppedByRule(const char* name, bool html, const std::string& type) const;
  // The rule that drops the item, as given on the command line; empty: none.
  std::string MatchingRule(const char* name, bool html, const std::string& type) const;
  // Why the judged item goes, for its notice.
  std::string DropReason(const std::string& name, bool html, const Judgement& judgement) const;
  void Fail(std::string reason);
  TraceWriter* Trace() const { return failed_ ? nullptr : trace_; }

  const HostOptions& options_;
  TraceWriter* trace_;
  ScanFunction scan_;
  ContentTypeProbe probe_;
  bool inspects_ = false;
  bool failed_ = false;
  bool failedOnLimit_ = false;
  std::string failure_;
  std::uint64_t members_ = 0;
  std::uint64_t inputBytes_ = 0;
  std::string declaredType_;  // the next item's Content-Type line, once

  int offered_ = 0;
  int dropped_ = 0;
  std::vector<std::string> found_;
  bool keepUnjudged_ = false;
  std::string unjudged_;
  std::vector<std::string> dropReasons_;
};

}  // namespace zel::host

#endif  // ZEL_HOST_OPTION_SINK_H_
