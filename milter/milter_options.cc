/*
 * Turns the daemon's arguments into a MilterOptions, or into an error text, and builds the help
 * text. Shared options are handled by the host parser, while the daemon's own are registered on
 * the same parser, read into local variables and translated once parsing has succeeded. Callers
 * should look at the status first, since the options may be half filled when it is not kRun.
 */
#include "milter/milter_options.h"

#include <optional>

#include "host/option_parser.h"

namespace zel::milter {

MilterParseResult ParseMilterOptions(const std::vector<std::string>& args) {
  MilterParseResult result;
  // Any status but kRun ends the call here, before the options are parsed, so such a call does not
  // need --socket.
  result.status = host::EarlyStatus(args);
  if (result.status != host::ParseStatus::kRun) return result;
  // Stays a usage error until the last check has passed, so each early return below only has to
  // set the error text.
  result.status = host::ParseStatus::kUsageError;

  MilterOptions& o = result.options;
  std::optional<std::string> socket;
  // The choices are held as words and translated after the parse; a default thus takes the same
  // path as a word given by the user.
  std::string onFailure = "tempfail";
  std::string onLimit = "reject";
  // A clean message leaves with added header fields only, so that what the
  // sender signed stays valid.
  o.host.rewrite = RewriteMode::kIfModified;
  // A reader learns what was removed, unless asked otherwise.
  o.host.notice = true;
  std::string onInfected = "strip";
  // Optional, so that an absent option, which keeps the default path, can be told from an empty
  // one, which is an error.
  std::optional<std::string> syslogSocket;
  // The parser gets o.host with the defaults above already in it; set after the parse, they would
  // overwrite what the command line chose.
  host::OptionParser parser(o.host);
  CLI::App& app = parser.App();
  // A repeated option is no error, and the last one wins: "--on-limit reject --on-limit tempfail"
  // gives tempfail.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("--socket", socket)->multi_option_policy(last);
  app.add_option("--on-failure", onFailure)->multi_option_policy(last);
  app.add_option("--on-limit", onLimit)->multi_option_policy(last);
  app.add_option("--on-infected", onInfected)->multi_option_policy(last);
  bool noVerdictHeaders = false;
  // The flag takes no value of its own: "--no-verdict-headers=false" is refused instead of
  // switching it back.
  app.add_flag("--no-verdict-headers", noVerdictHeaders)->disable_flag_override();
  app.add_flag("--syslog", o.syslog)->disable_flag_override();
  app.add_option("--syslog-socket", syslogSocket)->multi_option_policy(last);
  app.add_option("--release-key", o.releaseKeyPath)->multi_option_policy(last);

  if (!parser.Parse(args, result.error)) return result;
  // Checked by hand so that the message can show the address forms. Only presence is tested here;
  // the address itself is handed on as given.
  if (!socket || socket->empty()) {
    result.error = "--socket ADDRESS is needed (inet:PORT@HOST, inet6:PORT@HOST or unix:PATH)";
    return result;
  }
  o.socket = *socket;
  if (onFailure == "tempfail") {
    o.onFailure = FailureAction::kTempfail;
  } else if (onFailure == "accept") {
    o.onFailure = FailureAction::kAccept;
  } else {
    result.error = "option --on-failure takes tempfail or accept, not \"" + onFailure + "\"";
    return result;
  }
  if (onLimit == "reject") {
    o.onLimit = FailureAction::kReject;
  } else if (onLimit == "tempfail") {
    // There is no accept for a limit: DecideReply answers one with a 5xx or a 4xx, and treats any
    // value but kReject as the latter.
    o.onLimit = FailureAction::kTempfail;
  } else {
    result.error = "option --on-limit takes reject or tempfail, not \"" + onLimit + "\"";
    return result;
  }
  static const struct {
    const char* word;
    InfectedAction action;
  } kInfected[] = {{"strip", InfectedAction::kStrip},
                   {"reject", InfectedAction::kReject},
                   {"hold", InfectedAction::kHold},
                   {"discard", InfectedAction::kDiscard}};
  // Still false after the loop means that no word matched; the comparison is exact, so "Strip" is
  // an error.
  bool known = false;
  for (const auto& k : kInfected) {
    if (onInfected == k.word) {
      o.onInfected = k.action;
      known = true;
    }
  }
  if (!known) {
    result.error = "option --on-infected takes strip, reject, hold or discard, not \"" +
                   onInfected + "\"";
    return result;
  }
  // The option is worded as a negative and the field as a positive, hence the inversion: without
  // the flag the headers are written.
  o.verdictHeaders = !noVerdictHeaders;
  if (syslogSocket) {
    if (syslogSocket->empty()) {
      result.error = "option --syslog-socket needs a path";
      return result;
    }
    // Naming a socket is enough to turn syslog on, whether or not --syslog was given too.
    o.syslog = true;
    o.syslogSocket = *syslogSocket;
  }
  // The host parser's closing step can still fail, so kRun is set only after it.
  if (!parser.Finish(result.error)) return result;
  result.status = host::ParseStatus::kRun;
  return result;
}

// The raw strings are printed exactly as they stand, so their spaces and line breaks are the
// layout, and text after an opening delimiter starts on that same line. The defaults named here,
// "if-modified" among them, are written out by hand and have to change together with those in
// ParseMilterOptions.
std::string MilterHelpText() {
  return R"(Usage: zelmail-milter --socket ADDRESS [options]

Runs in the foreground as a mail filter for Postfix or Sendmail: every message
the MTA hands over is spooled to a private file, rewritten by one pass of the
message engine with the answers below, and the changed body and header fields
are handed back. One line per message goes to standard error (or syslog).

Daemon:
      --socket ADDRESS    where to listen: inet:PORT@HOST, inet6:PORT@HOST or
                       unix:PATH (a unix socket is made writable for the MTA)
      --on-failure ACTION
                       tempfail (default) or accept: the answer when a pass
                       fails (a read error, a scanner that is down, a
                       quarantine that cannot be written)
      --on-limit ACTION
                       reject (default, a 5xx reply naming the limit) or
                       tempfail: the answer when one of the engine's limits
                       refuses the message
      --on-infected ACTION
                       what becomes of a message in which the scanner found
                       something: strip (default: the found items are
                       removed and the rest delivered; refused when the find
                       is in no item), reject (550 5.7.1 naming what was
                       found), hold (the MTA's hold queue, as sent) or
                       discard (accepted and dropped, the sender never knows)
      --no-verdict-headers
                       do not write X-Virus-Scanned and X-Virus-Status (fields
                       of those names that arrive are removed either way)
      --syslog         log to syslog (facility mail) instead of standard error
      --syslog-socket PATH
                       the syslog socket to send to (default /dev/log);
                       implies --syslog
)" + host::RewriteHelp("if-modified") + R"(                       A message written back as read is answered with the
                       added and removed header fields alone, its body as it
                       came.
      --release-key FILE
                       a message released with zelmail-quarantine carries a
                       pass made with the key in FILE (readable by the
                       milter's user alone); one that matches its body goes
                       through untouched. The pass's header field is removed
                       from every message, matching or not.

Limits (as for zelmail; past one the message is refused, see --on-limit):
)" + host::LimitHelp() + R"(
Host answers (as for zelmail):
)" + host::HostAnswerHelp("the log line") + R"(
      --help           print this text and exit
      --version        print the version and exit

See zelmail-milter(8).
)";
}

}  // namespace zel::milter
