// What the milter answers the MTA for one message, decided in one place from
// what the pass found out: go on (with the message as sent or as rewritten),
// hold, discard, put off (4xx) or refuse (5xx), with the reply's codes and
// text. Pure: no libmilter, no files.
#ifndef ZEL_MILTER_REPLY_H_
#define ZEL_MILTER_REPLY_H_

#include <string>
#include <vector>

#include "milter/milter_options.h"

namespace zel::milter {

// What the pass and the scanner found out about one message.
struct PassFacts {
  bool limit = false;           // one of the engine's limits refused the message
  std::string failure;          // what could not be judged or done; empty: nothing
  bool outputUsable = false;    // the pass finished, with everything found or ruled out removed
  int dropped = 0;              // items removed, by a rule or by the scanner
  bool modified = false;        // the engine changed content (a drop or its own cut)
  std::vector<std::string> found;  // the scanner's names, items' and the whole message's
  bool messageFound = false;    // the message as a whole was found infected
  bool stillInfected = false;   // the message with the found items removed is found again
  std::string removalFailure;   // storing the original, or the check after removing, failed
};

enum class Answer {
  kContinue,  // deliver: the pass's output when `rewrite`, else the message as sent
  kHold,      // deliver to the MTA's hold queue, as sent
  kDiscard,   // accept and drop
  kTempfail,
  kReject,
};

struct Reply {
  Answer answer = Answer::kTempfail;
  bool rewrite = false;
  bool storeOriginal = false;   // with --quarantine: keep the original before answering
  std::string code;             // for kTempfail and kReject: "451", "550"...
  std::string enhancedCode;     // "4.7.1", "5.7.1"...
  std::string text;
  std::string action;           // the log's word for it
  // The X-Virus-Status value: "Clean", "Infected (NAME, ...)" or "Unchecked".
  std::string status;
};

Reply DecideReply(const MilterOptions& options, const PassFacts& facts);

}  // namespace zel::milter

#endif  // ZEL_MILTER_REPLY_H_
