// Many messages in one run: the messages of every INPUT (host/message_list.h;
// with --mbox each INPUT is an mbox, host/mbox.h) are passed by -j worker
// threads, one engine each, and written below --output-dir under their
// relative names (an mbox as an mbox, its messages in their order), back in
// place (--in-place) or nowhere (--dry-run). Each message is published whole
// or not at all, as one run would publish it; a failing message is reported
// and the others go on (a failed message of an mbox is written to the new
// mbox as it came, so that none is lost). One trace for the run, each line
// naming its message. On a terminal, standard error shows a progress line;
// at the end it gets a summary. The exit status is the worst message's.
#ifndef ZEL_HOST_BATCH_RUN_H_
#define ZEL_HOST_BATCH_RUN_H_

#include <functional>
#include <memory>
#include <string>

#include "host/host_run.h"
#include "host/host_options.h"

namespace zel::host {

class ThreadedBatch : public BatchRunner {
 public:
  // Makes the pass of one worker.
  using PassFactory = std::function<std::unique_ptr<MessagePass>()>;
  explicit ThreadedBatch(PassFactory makePass) : makePass_(std::move(makePass)) {}

  [[nodiscard]] int Run(const HostOptions& options, const std::string& programName) override;

 private:
  PassFactory makePass_;
};

// The progress line: "N/TOTAL messages, R/s, M:SS left" (TOTAL 0: unknown,
// then neither it nor the time left).
std::string ProgressText(std::size_t done, std::size_t total, double seconds);

}  // namespace zel::host

#endif  // ZEL_HOST_BATCH_RUN_H_
