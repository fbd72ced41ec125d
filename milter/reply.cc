#include "milter/reply.h"

#include "host/option_sink.h"

namespace zel::milter {

using host::FoundList;

namespace {

// Reply text goes into the SMTP dialogue: printable ASCII only, one line,
// and short enough for any client.
std::string ReplyText(const std::string& text) {
  constexpr std::size_t kMaxBytes = 400;
  std::string out;
  for (char c : text) {
    if (out.size() >= kMaxBytes) break;
    unsigned char b = static_cast<unsigned char>(c);
    out += b >= 0x20 && b < 0x7f && c != '%' ? c : '?';
  }
  return out;
}

Reply Refuse(const char* code, const char* enhanced, const std::string& text,
             const char* action) {
  Reply reply;
  reply.answer = code[0] == '4' ? Answer::kTempfail : Answer::kReject;
  reply.code = code;
  reply.enhancedCode = enhanced;
  reply.text = ReplyText(text);
  reply.action = action;
  return reply;
}

Reply Deliver(bool rewrite, const char* action, std::string status) {
  Reply reply;
  reply.answer = Answer::kContinue;
  reply.rewrite = rewrite;
  reply.action = action;
  reply.status = std::move(status);
  return reply;
}

}  // namespace

Reply DecideReply(const MilterOptions& options, const PassFacts& facts) {
  static const char kRetry[] = "message could not be checked, try again later";
  if (facts.limit) {
    // A retry cannot pass a limit either: the sender is told which one.
    if (options.onLimit == FailureAction::kReject) {
      return Refuse("554", "5.6.0", "message refused: " + facts.failure, "reject");
    }
    return Refuse("451", "4.7.1", kRetry, "tempfail");
  }
  // A verdict is never dropped for a quarantine or a check that failed.
  if (!facts.removalFailure.empty()) {
    return Refuse("451", "4.3.0", "infected or ruled-out content could not be removed safely, "
                                  "try again later", "tempfail");
  }
  const bool judged = facts.failure.empty();
  if (!judged && options.onFailure == FailureAction::kTempfail) {
    return Refuse("451", "4.7.1", kRetry, "tempfail");
  }
  // Under --on-failure accept, what the pass reached still counts; only what
  // could not be judged passes.
  const bool reached = facts.outputUsable && (facts.dropped > 0 || !facts.found.empty());
  if (!judged && !reached) {
    // Something was found but the output that removes it is not there.
    if (!facts.found.empty()) return Refuse("451", "4.7.1", kRetry, "tempfail");
    return Deliver(false, "accept", "Unchecked");
  }

  Reply reply;
  if (!facts.found.empty()) {
    const std::string names = FoundList(facts.found);
    const std::string status = "Infected (" + names + ")";
    InfectedAction action = options.onInfected;
    // What cannot be stripped is refused: a whole-message find that no item
    // accounts for.
    if (action == InfectedAction::kStrip && (facts.stillInfected || !facts.outputUsable)) {
      action = InfectedAction::kReject;
    }
    switch (action) {
      case InfectedAction::kStrip:
        reply = Deliver(true, "strip", status);
        break;
      case InfectedAction::kReject:
        reply = Refuse("550", "5.7.1", "message refused: infected (" + names + ")", "reject");
        reply.status = status;
        break;
      case InfectedAction::kHold:
        reply = Deliver(false, "hold", status);
        reply.answer = Answer::kHold;
        reply.text = ReplyText("zelmail-milter: " + names);
        break;
      case InfectedAction::kDiscard:
        reply = Deliver(false, "discard", status);
        reply.answer = Answer::kDiscard;
        break;
    }
    reply.storeOriginal = true;
    return reply;
  }
  if (!judged) {
    // Items ruled out are removed; the rest passed unscanned.
    reply = Deliver(true, "accept", "Unchecked");
  } else {
    reply = Deliver(facts.outputUsable, facts.dropped > 0 || facts.modified ? "rewritten" : "clean",
                    "Clean");
  }
  reply.storeOriginal = reply.rewrite && (facts.dropped > 0 || facts.modified);
  return reply;
}

}  // namespace zel::milter
