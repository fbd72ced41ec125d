// One message through the engine, as the milter does it at the end of a
// message: the spooled original scanned whole (with clamd), then in through
// the engine to a private output file, the options' sink (with its scanner
// and quarantine), and what to tell the MTA (reply.h). Knows
// nothing of libmilter, so that it can be tested alone. Every call has its
// own engine object: nothing of one pass is shared with another thread.
#ifndef ZEL_MILTER_MESSAGE_FILTER_H_
#define ZEL_MILTER_MESSAGE_FILTER_H_

#include <string>
#include <vector>

#include "host/quarantine_record.h"
#include "milter/header_edits.h"
#include "milter/milter_options.h"
#include "milter/private_file.h"
#include "milter/reply.h"

namespace zel::milter {

struct FilterOutcome {
  PassFacts facts;
  Reply reply;
  std::string reason;   // why the message could not be judged or handled, one line
  int offered = 0;
  std::string quarantined;  // the stored original's path, when there is one
  std::string messageId;    // the Message-ID's value as the engine read it
  // For Answer::kContinue and kHold: the edits that give the delivered header
  // section, and the new body (from `bodyOffset` of the output) when `replaceBody`.
  std::vector<HeaderEdit> edits;
  bool replaceBody = false;
  // Written back as read (--rewrite if-modified): the edits only add our
  // field at the top and remove one that came with the message.
  bool asRead = false;
  long long bodyOffset = 0;  // where the new body starts in the output file
};

// Runs the pass over the spooled message `input` into `output` (created by
// the caller) and compares the two. `envelope`, when given, is the record
// stored beside a quarantined original (its reason and names are the pass's).
[[nodiscard]] FilterOutcome FilterMessage(const MilterOptions& options, const PrivateFile& input,
                                          const PrivateFile& output,
                                          const host::QuarantineRecord* envelope = nullptr);

// The header section of a message file (without the empty line that ends it)
// and where its body starts; false when it cannot be read or is too long.
[[nodiscard]] bool SplitAtBody(const PrivateFile& file, std::string& header, long long& bodyOffset);

}  // namespace zel::milter

#endif  // ZEL_MILTER_MESSAGE_FILTER_H_
