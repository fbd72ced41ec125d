// What the host tells its user on standard error: one line per event, naming
// the program and the file, with every control byte escaped, since the text
// may carry a sender's bytes (an item's name, a header).
#ifndef ZEL_HOST_USER_REPORT_H_
#define ZEL_HOST_USER_REPORT_H_

#include <functional>
#include <string>

#include "engine/cut_report.h"
#include "host/trace_writer.h"

namespace zel::host {

// "PROGRAM: SUBJECT: TEXT\n" (no subject part when it is empty), escaped as
// host/log_text.h escapes.
std::string ReportLine(const std::string& programName, const std::string& subject,
                       const std::string& text);

// Content the engine cut or relabelled on its own: one report per case,
// naming the part, and a line in the trace (when there is one).
class CutNotice : public CutReporter {
 public:
  using Report = std::function<void(const std::string& text)>;
  CutNotice(Report report, TraceWriter* trace) : report_(std::move(report)), trace_(trace) {}

  void OnCut(const CutReport& report) override;

 private:
  Report report_;
  TraceWriter* trace_;
};

}  // namespace zel::host

#endif  // ZEL_HOST_USER_REPORT_H_
