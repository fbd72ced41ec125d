// The sink that answers the engine from the command-line options, traces every
// call, and runs the scanner on extracted items. A failed scan (or an item
// that cannot be read for the trace) fails the whole pass: the sink records
// why, stops tracing after that item's line, and from then on answers so that
// the engine does as little as possible; the caller discards the output.
#ifndef ZEL_HOST_OPTION_SINK_H_
#define ZEL_HOST_OPTION_SINK_H_

#include <functional>
#include <string>
#include <vector>

#include "engine/mail_sink.h"
#include "host/options.h"
#include "host/scan_runner.h"
#include "host/trace_writer.h"

namespace zel::host {

// Judges one extracted item by the path of its temporary file.
using ScanFunction = std::function<ScanResult(const std::string& path)>;

// The scanner the options ask for: the clamd daemon, the --scan command, or
// none (an empty function).
ScanFunction ScanFunctionFor(const HostOptions& options);

class OptionSink : public MailSink {
 public:
  // `trace` may be null. `scan` is consulted only when the options carry a
  // scan command. Both must outlive the sink.
  OptionSink(const HostOptions& options, TraceWriter* trace, ScanFunction scan);

  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }
  int offered() const { return offered_; }
  int dropped() const { return dropped_; }
  // What the scanner named in the items it dropped, in order.
  const std::vector<std::string>& found() const { return found_; }

  // For a caller that lets unjudged mail through: an item whose scan fails
  // or times out is kept and the pass goes on (nothing is certified from
  // then on), so that whatever was found or matched a rule is still removed.
  // The first such failure is in unjudged(); failed() stays false.
  void KeepUnjudgedItems() { keepUnjudged_ = true; }
  const std::string& unjudged() const { return unjudged_; }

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

 private:
  bool DroppedByRule(const char* name, bool html) const;
  void Fail(std::string reason);
  TraceWriter* Trace() const { return failed_ ? nullptr : trace_; }

  const HostOptions& options_;
  TraceWriter* trace_;
  ScanFunction scan_;
  bool failed_ = false;
  std::string failure_;
  int offered_ = 0;
  int dropped_ = 0;
  std::vector<std::string> found_;
  bool keepUnjudged_ = false;
  std::string unjudged_;
};

}  // namespace zel::host

#endif  // ZEL_HOST_OPTION_SINK_H_
