// What the walker knows about one part while it is processed, and the state
// that all handlers of one pass share.
#ifndef ZEL_ENGINE_PART_CONTEXT_H_
#define ZEL_ENGINE_PART_CONTEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/content_type.h"
#include "engine/cut_report.h"
#include "engine/header_block.h"
#include "engine/limits.h"
#include "engine/pass_failure.h"
#include "engine/mail_sink.h"
#include "engine/transfer_encoding.h"
#include "stream/scratch_buffer.h"
#include "stream/stream.h"

namespace zel {

// Results of every part handler; a caller must look at each. Any result but
// kWritten removes the part from an enclosing multipart.
enum class [[nodiscard]] PartResult {
  kWritten,  // the part is in the output
  kDropped,  // the host dropped it (or all of it): nothing written
  kFailed,   // it could not be processed: nothing written, the pass is failed or told why
};

struct PartContext {
  bool closeAtEnd = true;       // a multipart writes its closing delimiter after its last part
  bool headersWritten = false;  // the caller already wrote the other header lines and the encoding line
  HeaderBlock headerBlock;      // header lines less Content-Type, -Transfer-Encoding, -Disposition
  std::optional<std::string> contentTypeLine;
  std::optional<std::string> dispositionLine;
  std::vector<ContentTypeParam> dispositionParams;  // read by DispatchPart
  // An attached message's own Content-Disposition stays in its header block;
  // it still names the item and may make its text an attachment.
  bool attachmentInBlock = false;
  std::optional<ContentType> contentType;  // parsed by DispatchPart
  TransferEncoding encoding = Encoding7Bit;
  bool hasEncoding = false;
};

// The state of one message pass that every handler reads or updates.
class NoticeWriter;

struct Pass {
  Pass(MailSink* s, const std::string& mark, bool& modifiedFlag, PassFailure& failureDetail,
       const PassLimits& passLimits)
      : sink(s), checkedMark(mark), modified(modifiedFlag), failure(failureDetail),
        limits(passLimits) {}

  // Fails the pass, the only way to: the first failure's kind and detail are
  // kept, so that the host always hears why.
  void Fail(FailureKind kind, std::string detail) {
    failed_ = true;
    RecordFailure(failure, kind, std::move(detail));
  }
  // An output, input or temporary file failed: the pass must not report success.
  bool Failed() const { return failed_; }

  MailSink* sink;
  const std::string& checkedMark;
  bool& modified;
  PassFailure& failure;
  const PassLimits& limits;
  // The last line a leaf wrote has no line end: a delimiter must not follow
  // on it, where readers would take it for part of that line.
  bool lineOpen = false;
  // The most the pass's temporary files and spilled scratch copies may hold
  // at once; what is left of it is scratch.diskBytesLeft.
  std::uint64_t tempDiskLimit = UINT64_MAX;
  std::uint64_t itemsOffered = 0;
  // Every body part read from a scratch copy instead of in place.
  bool copyBodyParts = false;
  // Items are named files the host may hand to another program; false: they
  // have no name (pass_temp_file.h).
  bool namedItems = true;
  ScratchBudget scratch;
  // Told when the engine cuts or relabels content on its own; may be null.
  CutReporter* reporter = nullptr;
  // Asked for a notice where a body part with a dropped item is cut; may be null.
  NoticeWriter* notices = nullptr;
  // The names of the items the host dropped so far, in order.
  std::vector<std::string> droppedNames;
  // Walking the body parts of a multipart/signed, which go out as they were
  // read unless the walk changed something in them; the outermost one copies.
  bool inSignedParts = false;
  // Look at every header section for what the output would otherwise change
  // (set by the engine for a pass that may write the message back as read).
  bool checkSections = false;
  // How often the walk read something that its output writes in a different
  // shape that readers could take differently: a cut or relabelled part, a
  // repeated MIME field, a header section not ended by an empty line or
  // stored otherwise than read, a bare CR or NUL in a line it scanned. The
  // original bytes can stand in for the output only where it did not grow.
  std::uint64_t reshaped = 0;
  // The place of the part being walked, as in CutReport::part.
  std::string partPath;
  // One line buffer serves the whole pass; no two users of it overlap.
  char line[kLineBufferSize];

 private:
  bool failed_ = false;
};

}  // namespace zel

#endif  // ZEL_ENGINE_PART_CONTEXT_H_
