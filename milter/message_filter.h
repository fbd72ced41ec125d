// One message through the engine, as the milter does it at the end of a
// message: the spooled original in, a private output file out, the options'
// sink (with its scanner and quarantine), and what to tell the MTA. Knows
// nothing of libmilter, so that it can be tested alone. Every call has its
// own engine object: nothing of one pass is shared with another thread.
#ifndef ZEL_MILTER_MESSAGE_FILTER_H_
#define ZEL_MILTER_MESSAGE_FILTER_H_

#include <string>
#include <vector>

#include "milter/header_edits.h"
#include "milter/milter_options.h"
#include "milter/private_file.h"

namespace zel::milter {

enum class Verdict {
  kUnchanged,  // pass the message on as it is
  kRewritten,  // apply `edits`, and the body when `replaceBody`
  kTempfail,
  kReject,
};

struct FilterOutcome {
  Verdict verdict = Verdict::kTempfail;
  std::string result;   // "clean", "modified", "uncertified" or "failed"
  std::string reason;   // why the pass failed, one line
  std::string replyText;  // for kReject: the text of the 5xx reply
  int offered = 0;
  int dropped = 0;
  std::string quarantined;  // the stored original's path, when there is one
  std::vector<HeaderEdit> edits;
  bool replaceBody = false;
  // Written back as read (--rewrite if-modified): the edits only add our
  // field at the top and remove one that came with the message.
  bool asRead = false;
  long long bodyOffset = 0;  // where the new body starts in the output file
};

// Runs the pass over the spooled message `input` into `output` (created by
// the caller) and compares the two.
FilterOutcome FilterMessage(const MilterOptions& options, const PrivateFile& input,
                            const PrivateFile& output);

// The header section of a message file (without the empty line that ends it)
// and where its body starts; false when it cannot be read or is too long.
bool SplitAtBody(const PrivateFile& file, std::string& header, long long& bodyOffset);

}  // namespace zel::milter

#endif  // ZEL_MILTER_MESSAGE_FILTER_H_
