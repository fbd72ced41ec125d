// The message engine: one pass over a message file rewrites it to an output
// file, consulting the host through its MailSink, and keeps the message's
// header block for later header queries.
//
// One MailProcessor serves one call at a time; it takes no locks. It owns the
// header block of the last message and the checked mark; it never owns the
// sink.
#ifndef ZEL_ENGINE_MAIL_PROCESSOR_H_
#define ZEL_ENGINE_MAIL_PROCESSOR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/limits.h"
#include "engine/cut_report.h"
#include "engine/drop_notice.h"
#include "engine/mail_sink.h"
#include "engine/pass_failure.h"
#include "engine/rewrite_mode.h"
#include "platform/file.h"

namespace zel {

class InputStream;
class OutputStream;

enum RewriteResult : int {
  RewriteFailed = -1,
  RewriteClean = 0,        // certified, nothing dropped
  RewriteModified = 1,     // certified, something dropped or lost
  RewriteUncertified = 2,  // the certification step did not run
};

class MailProcessor {
 public:
  MailProcessor() = default;
  MailProcessor(const MailProcessor&) = delete;
  MailProcessor& operator=(const MailProcessor&) = delete;

  // Rewrites the message at `inputPath` to `outputPath` (the null device when
  // null). Returns a RewriteResult; on RewriteFailed, `failure` says why.
  // Nothing thrown crosses this call, whatever the sink throws: a pass that
  // runs out of memory or meets an exception fails, and its temporary files
  // are gone by the time it returns.
  [[nodiscard]] int Process(const char* inputPath, const char* outputPath, bool flag);
  // The same, writing through `output`, an open and empty file the caller keeps.
  [[nodiscard]] int Process(const char* inputPath, platform::FileHandle output, bool flag);

  // With a name (a header-name prefix, colon included, case ignored): the
  // whole unfolded header line of the last message, or none. Without one: the
  // stored header block itself. None before the first pass that read a block.
  std::optional<std::string> GetHeader(const char* name) const;

  // The pass of Process over two open streams.
  [[nodiscard]] int RewriteMessage(InputStream& input, OutputStream& output, bool flag);

  // "=======ZELMAIL-", the time and 96 random bits from the system's
  // cryptographic generator in hex, "=======". None when the generator fails.
  [[nodiscard]] static std::optional<std::string> MakeBoundary();

  MailSink* sink = nullptr;  // the host's sink, or none; never owned
  // Told of content the engine cuts or relabels on its own; none, or never owned.
  CutReporter* cutReporter = nullptr;
  // Asked for a notice in place of each body part cut for a dropped item;
  // none (a dropped item leaves no trace), or never owned.
  NoticeWriter* noticeWriter = nullptr;
  bool modified = false;     // something was dropped (or lost) in the last pass
  std::optional<std::string> lastHeaders;
  std::string checkedMark;
  PassLimits limits;         // applied to every pass
  PassFailure failure;       // why the last pass failed; reset by every pass
  // Each extracted item a named file in the temporary directory, which the
  // sink may hand to another program (a scanner, a COM host). False, for a
  // sink that reads items in this process only: they have no name, their
  // first bytes stay in memory, and the path offered is one only this
  // process can open.
  bool namedItems = true;
  // Every body part read from a scratch copy rather than in place (what a
  // multipart that cannot be read again gets); the output is the same.
  bool copyBodyParts = false;
  // Memory for scratch copies in one pass, before they go to unnamed files.
  std::size_t scratchBudget = 256 * 1024;
  // Non-zero: every this many bytes of output start on their way to the
  // disk, for a caller that syncs the output after the pass.
  std::int64_t writeBackInterval = 0;
  RewriteMode rewriteMode = RewriteMode::kAlways;
  // The last pass wrote the message back as read (kIfModified only): nothing
  // was dropped or cut, and nothing read needed reshaping for readers to
  // agree with the walk. The result is the one the rewrite would have had;
  // a message that did need reshaping is rewritten, certified and reported
  // as modified.
  bool writtenAsRead = false;

 private:
  template <typename OpenOutput>
  [[nodiscard]] int ProcessGuarded(const char* inputPath, OpenOutput openOutput, bool flag);
};

}  // namespace zel

#endif  // ZEL_ENGINE_MAIL_PROCESSOR_H_
