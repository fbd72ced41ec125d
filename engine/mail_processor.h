// The message engine: one pass over a message file rewrites it to an output
// file, consulting the host through its MailSink, and keeps the message's
// header block for later header queries.
//
// One MailProcessor serves one call at a time; it takes no locks. It owns the
// header block of the last message and the checked mark; it never owns the
// sink.
#ifndef ZEL_ENGINE_MAIL_PROCESSOR_H_
#define ZEL_ENGINE_MAIL_PROCESSOR_H_

#include <optional>
#include <string>

#include "engine/mail_sink.h"
#include "platform/random.h"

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
  MailProcessor();
  MailProcessor(const MailProcessor&) = delete;
  MailProcessor& operator=(const MailProcessor&) = delete;

  // Rewrites the message at `inputPath` to `outputPath` (the null device when
  // null). Returns a RewriteResult.
  int Process(const char* inputPath, const char* outputPath, bool flag);

  // With a name (a header-name prefix, colon included, case ignored): the
  // whole unfolded header line of the last message, or none. Without one: the
  // stored header block itself. None before the first pass that read a block.
  std::optional<std::string> GetHeader(const char* name) const;

  // The pass of Process over two open streams.
  int RewriteMessage(InputStream& input, OutputStream& output, bool flag);

  // "=======ZELMAIL-" time, random number "=======".
  std::string MakeBoundary();

  MailSink* sink = nullptr;  // the host's sink, or none; never owned
  bool modified = false;     // something was dropped (or lost) in the last pass
  std::optional<std::string> lastHeaders;
  std::string checkedMark;

 private:
  platform::RandomGenerator random_;
};

}  // namespace zel

#endif  // ZEL_ENGINE_MAIL_PROCESSOR_H_
