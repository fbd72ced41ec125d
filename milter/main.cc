// zelmail-milter: the libmilter binding. Each connection gets its state when
// the MTA negotiates; each message is spooled from the callbacks, filtered at
// its end by FilterMessage with an engine of its own, and the result handed
// back as header edits and a new body. libmilter runs every connection on a
// thread of its own; the options are the only thing the threads share, and
// they are read-only once the daemon listens.
#include <arpa/inet.h>
#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/clamd_client.h"
#include "host/drop_notices.h"
#include "host/log_text.h"
#include "host/options.h"
#include "host/quarantine_record.h"
#include "host/release_token.h"
#include "host/scan_runner.h"
#include "milter/message_filter.h"
#include "milter/message_log.h"
#include "milter/message_spool.h"
#include "milter/milter_options.h"
#include "platform/cleanup_registry.h"

namespace zel::milter {

namespace {

// libmilter's callbacks carry no pointer of ours but the connection's; the
// options are set once in main before the first connection and never change.
const MilterOptions* gOptions = nullptr;
const std::string* gReleaseKey = nullptr;  // null without --release-key

using Clock = std::chrono::steady_clock;

struct Connection {
  bool leadingSpace = false;  // the MTA keeps header values' leading blanks
  std::string client;         // "name[address]", for the log
  std::string sender;         // of the message now spooled
  int recipients = 0;
  std::unique_ptr<MessageSpool> spool;
  // The envelope, for the quarantine's record.
  std::string clientName, clientAddress;
  std::vector<std::string> recipientList;
  std::vector<std::string> releaseValues;  // X-Zel-Release fields, kept out of the spool
};

// "<a@b>" as the MTA hands it over, without the brackets.
std::string Address(char** argv) {
  std::string a = argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  if (a.size() >= 2 && a.front() == '<' && a.back() == '>') a = a.substr(1, a.size() - 2);
  return a;
}

Connection* StateOf(SMFICTX* ctx) {
  auto* state = static_cast<Connection*>(smfi_getpriv(ctx));
  if (state == nullptr) {
    state = new (std::nothrow) Connection();
    if (state != nullptr && smfi_setpriv(ctx, state) != MI_SUCCESS) {
      delete state;
      state = nullptr;
    }
  }
  return state;
}

void Log(const std::string& text) {
  const std::string line = host::EscapeLogText(text);
  if (gOptions->syslog &&
      SendDatagram(gOptions->syslogSocket,
                   SyslogDatagram(line, static_cast<int>(::getpid()),
                                  static_cast<long long>(std::time(nullptr))))) {
    return;
  }
  // Standard error when syslog cannot take it: the line is not lost.
  std::string out = "zelmail-milter: " + line + "\n";
  std::fputs(out.c_str(), stderr);  // one call, so lines of threads never mix
  std::fflush(stderr);
}

const char* QueueId(SMFICTX* ctx) {
  const char* id = smfi_getsymval(ctx, const_cast<char*>("i"));
  return id != nullptr ? id : "NOQUEUE";
}

sfsistat Negotiate(SMFICTX* ctx, unsigned long f0, unsigned long f1, unsigned long, unsigned long,
                   unsigned long* pf0, unsigned long* pf1, unsigned long* pf2,
                   unsigned long* pf3) {
  Connection* state = StateOf(ctx);
  if (state == nullptr) return SMFIS_TEMPFAIL;
  *pf0 = f0 & (SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY | SMFIF_QUARANTINE);
  // With the leading space kept, "Name:" and the value rebuild each field byte
  // for byte, and the fields written back keep the engine's spacing too.
  *pf1 = f1 & SMFIP_HDR_LEADSPC;
  state->leadingSpace = (*pf1 & SMFIP_HDR_LEADSPC) != 0;
  *pf2 = 0;
  *pf3 = 0;
  return SMFIS_CONTINUE;
}

sfsistat Connect(SMFICTX* ctx, char* hostname, _SOCK_ADDR* address) {
  Connection* state = StateOf(ctx);
  if (state == nullptr) return SMFIS_TEMPFAIL;
  char text[INET6_ADDRSTRLEN] = "unknown";
  if (address != nullptr && address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address != nullptr && address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  }
  // An MTA that could not resolve the client passes "[address]": "unknown", as in its own log.
  std::string name = hostname != nullptr && hostname[0] != '\0' && hostname[0] != '['
                         ? hostname
                         : "unknown";
  state->client = name + "[" + text + "]";
  state->clientName = hostname != nullptr ? hostname : "";
  state->clientAddress = address != nullptr && (address->sa_family == AF_INET ||
                                                address->sa_family == AF_INET6)
                             ? text
                             : "";
  return SMFIS_CONTINUE;
}

sfsistat EnvelopeFrom(SMFICTX* ctx, char** argv) {
  Connection* state = StateOf(ctx);
  if (state == nullptr) return SMFIS_TEMPFAIL;
  std::string sender = argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  if (sender.size() >= 2 && sender.front() == '<' && sender.back() == '>') {
    sender = sender.substr(1, sender.size() - 2);
  }
  state->sender = sender;
  state->recipients = 0;
  state->recipientList.clear();
  state->releaseValues.clear();
  state->spool = std::make_unique<MessageSpool>(state->leadingSpace);
  if (!state->spool->Open()) {
    // The message goes on: a spool that could not open takes nothing more and
    // keeps its reason, which the end of the message hands to the failure
    // policy, so that the answer and the log line are those of a failed pass.
    return SMFIS_CONTINUE;
  }
  return SMFIS_CONTINUE;
}

sfsistat EnvelopeRecipient(SMFICTX* ctx, char** argv) {
  if (auto* state = static_cast<Connection*>(smfi_getpriv(ctx))) {
    ++state->recipients;
    state->recipientList.push_back(Address(argv));
  }
  return SMFIS_CONTINUE;
}

MessageSpool* SpoolOf(SMFICTX* ctx) {
  auto* state = static_cast<Connection*>(smfi_getpriv(ctx));
  return state != nullptr ? state->spool.get() : nullptr;
}

sfsistat Header(SMFICTX* ctx, char* name, char* value) {
  // A release pass is never part of the message: kept aside, removed at its end.
  if (::strcasecmp(name, host::kReleaseField) == 0) {
    if (auto* state = static_cast<Connection*>(smfi_getpriv(ctx))) state->releaseValues.push_back(value);
    return SMFIS_CONTINUE;
  }
  if (MessageSpool* spool = SpoolOf(ctx)) spool->AddHeader(name, value);
  return SMFIS_CONTINUE;
}

sfsistat EndOfHeaders(SMFICTX* ctx) {
  if (MessageSpool* spool = SpoolOf(ctx)) spool->EndHeaders();
  return SMFIS_CONTINUE;
}

sfsistat Body(SMFICTX* ctx, unsigned char* data, size_t size) {
  if (MessageSpool* spool = SpoolOf(ctx)) spool->AddBody(data, size);
  return SMFIS_CONTINUE;
}

// Hands the outcome to the MTA; false with `error` when it refused an edit.
bool Apply(SMFICTX* ctx, const FilterOutcome& outcome, const PrivateFile& output,
           bool leadingSpace, std::string& error) {
  for (const HeaderEdit& edit : outcome.edits) {
    std::string name = edit.name;
    std::string value = MilterValue(edit.value, leadingSpace);
    int status = MI_FAILURE;
    switch (edit.kind) {
      case HeaderEdit::kChange:
        status = smfi_chgheader(ctx, name.data(), edit.index, value.data());
        break;
      case HeaderEdit::kDelete:
        status = smfi_chgheader(ctx, name.data(), edit.index, nullptr);
        break;
      case HeaderEdit::kAdd:
        status = smfi_addheader(ctx, name.data(), value.data());
        break;
      case HeaderEdit::kInsert:
        status = smfi_insheader(ctx, edit.index, name.data(), value.data());
        break;
    }
    if (status != MI_SUCCESS) {
      error = "the MTA refused a change of the header field " + edit.name;
      return false;
    }
  }
  if (!outcome.replaceBody) return true;
  std::vector<unsigned char> buffer(64 * 1024);
  long long offset = outcome.bodyOffset;
  for (;;) {
    long long got = output.ReadAt(offset, buffer.data(), buffer.size());
    if (got < 0) {
      error = "cannot read the rewritten message back";
      return false;
    }
    if (got == 0) return true;
    if (smfi_replacebody(ctx, buffer.data(), static_cast<int>(got)) != MI_SUCCESS) {
      error = "the MTA refused the new body";
      return false;
    }
    offset += got;
  }
}

// The reply's codes and text to the MTA; false when it refused them.
bool SetReply(SMFICTX* ctx, const Reply& reply) {
  std::string code = reply.code, enhanced = reply.enhancedCode, text = reply.text;
  return smfi_setreply(ctx, code.data(), enhanced.data(), text.data()) == MI_SUCCESS;
}

// Whether the message carries a release pass made with the key for its body.
bool Released(const Connection& state, const MessageSpool& spool, std::string& id) {
  if (gReleaseKey == nullptr || state.releaseValues.empty()) return false;
  std::string error;
  const std::string digest = host::MessageBodyDigest(spool.File().Path(), error);
  for (const std::string& value : state.releaseValues) {
    if (host::CheckReleaseToken(*gReleaseKey, value, digest, std::time(nullptr), id)) return true;
  }
  return false;
}

// Deletes every X-Zel-Release field, last first so the indices hold.
bool RemoveReleaseFields(SMFICTX* ctx, std::size_t count) {
  std::string name = host::kReleaseField;
  for (std::size_t i = count; i > 0; --i) {
    if (smfi_chgheader(ctx, name.data(), static_cast<int>(i), nullptr) != MI_SUCCESS) return false;
  }
  return true;
}

sfsistat EndOfMessage(SMFICTX* ctx) {
  const Clock::time_point began = Clock::now();  // the log's time is the milter's own
  auto* state = static_cast<Connection*>(smfi_getpriv(ctx));
  std::unique_ptr<MessageSpool> spool = state != nullptr ? std::move(state->spool) : nullptr;
  const MilterOptions& options = *gOptions;
  FilterOutcome outcome;
  PrivateFile output;
  std::string error;
  std::string releasedId;
  host::QuarantineRecord envelope;
  if (state != nullptr) {
    envelope.sender = state->sender;
    envelope.recipients = state->recipientList;
    envelope.clientAddress = state->clientAddress;
    envelope.clientName = state->clientName;
  }
  envelope.queueId = QueueId(ctx);
  if (spool == nullptr) {
    outcome.facts.failure = "no message was spooled";
  } else if (!spool->Finish()) {
    outcome.facts.failure = spool->Error();
  } else if (Released(*state, *spool, releasedId)) {
    // Judged when it was stored: it goes as it came, the pass aside.
    outcome.reply.answer = Answer::kContinue;
    outcome.reply.action = "released";
  } else if (!output.Create("zelmail-milter-out-", error)) {
    outcome.facts.failure = error;
  } else {
    outcome = FilterMessage(options, spool->File(), output, &envelope);
  }
  if (outcome.reason.empty() && outcome.reply.action.empty()) {
    // Nothing was spooled to judge: the failure policy answers.
    outcome.reason = outcome.facts.failure;
    outcome.reply = DecideReply(options, outcome.facts);
  }

  // An MTA that refuses half of the edits leaves a message no one asked for:
  // it is never let through, whatever --on-failure says.
  Reply& reply = outcome.reply;
  if ((reply.answer == Answer::kContinue || reply.answer == Answer::kHold) &&
      !Apply(ctx, outcome, output, state != nullptr && state->leadingSpace, error)) {
    outcome.facts.removalFailure = error;
    outcome.reason = error;
    reply = DecideReply(options, outcome.facts);
  }
  if (reply.answer == Answer::kHold) {
    std::string why = reply.text;
    if (smfi_quarantine(ctx, why.data()) != MI_SUCCESS) {
      outcome.facts.removalFailure = "the MTA refused to hold the message";
      outcome.reason = outcome.facts.removalFailure;
      reply = DecideReply(options, outcome.facts);
    }
  }

  const std::size_t releaseFields = state != nullptr ? state->releaseValues.size() : 0;
  if (releaseFields > 0 && (reply.answer == Answer::kContinue || reply.answer == Answer::kHold) &&
      !RemoveReleaseFields(ctx, releaseFields)) {
    outcome.facts.removalFailure = "the MTA refused to remove the release field";
    outcome.reason = outcome.facts.removalFailure;
    reply = DecideReply(options, outcome.facts);
  }

  sfsistat answer = SMFIS_CONTINUE;
  switch (reply.answer) {
    case Answer::kContinue:
    case Answer::kHold:
      break;
    case Answer::kDiscard:
      answer = SMFIS_DISCARD;
      break;
    case Answer::kTempfail:
      SetReply(ctx, reply);
      answer = SMFIS_TEMPFAIL;
      break;
    case Answer::kReject:
      SetReply(ctx, reply);
      answer = SMFIS_REJECT;
      break;
  }
  MessageLog log;
  log.queueId = QueueId(ctx);
  if (state != nullptr) {
    log.client = state->client;
    log.sender = state->sender;
    log.recipients = state->recipients;
  }
  log.size = spool != nullptr ? spool->Size() : 0;
  log.offered = outcome.offered;
  log.dropped = outcome.facts.dropped;
  log.found = outcome.facts.found;
  log.action = reply.action;
  log.status = reply.status;
  log.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  log.quarantine = outcome.quarantined;
  log.release = releasedId;
  log.reason = outcome.reason;
  Log(FormatLogLine(log));
  return answer;
}

sfsistat Abort(SMFICTX* ctx) {
  auto* state = static_cast<Connection*>(smfi_getpriv(ctx));
  if (state != nullptr) state->spool.reset();
  return SMFIS_CONTINUE;
}

sfsistat Close(SMFICTX* ctx) {
  delete static_cast<Connection*>(smfi_getpriv(ctx));
  smfi_setpriv(ctx, nullptr);
  return SMFIS_CONTINUE;
}

// A unix socket is made by libmilter with the process's umask; the MTA runs
// as another user and must be able to connect.
std::string UnixSocketPath(const std::string& address) {
  for (const char* prefix : {"unix:", "local:"}) {
    if (address.compare(0, std::strlen(prefix), prefix) == 0) return address.substr(std::strlen(prefix));
  }
  return address.find(':') == std::string::npos ? address : std::string();
}

int Run(const std::vector<std::string>& args) {
  MilterParseResult parsed = ParseMilterOptions(args);
  switch (parsed.status) {
    case host::ParseStatus::kHelp:
      std::fputs(MilterHelpText().c_str(), stdout);
      return 0;
    case host::ParseStatus::kVersion:
      std::fputs(host::VersionText("zelmail-milter").c_str(), stdout);
      return 0;
    case host::ParseStatus::kUsageError:
      std::fprintf(stderr, "zelmail-milter: %s (see --help)\n", parsed.error.c_str());
      return 64;
    case host::ParseStatus::kRun:
      break;
  }
  char hostName[256] = "";
  if (::gethostname(hostName, sizeof hostName - 1) == 0 && hostName[0] != '\0') {
    parsed.options.hostName = hostName;
  }
  if (parsed.options.host.notice && !parsed.options.host.noticeTemplateFile.empty()) {
    std::string error;
    if (!host::ReadNoticeTemplate(parsed.options.host.noticeTemplateFile,
                                  parsed.options.host.noticeTemplate, error)) {
      std::fprintf(stderr, "zelmail-milter: %s\n", host::EscapeLogText(error).c_str());
      return 3;
    }
  }
  if (!parsed.options.host.clamdAddresses.empty()) {
    parsed.options.clamdPool =
        host::MakeClamdPool(parsed.options.host.clamdAddresses, [](const std::string& text) { Log(text); });
  }
  static const MilterOptions options = parsed.options;
  gOptions = &options;
  static std::string releaseKey;
  if (!options.releaseKeyPath.empty()) {
    std::string error;
    if (!host::ReadReleaseKey(options.releaseKeyPath, releaseKey, error)) {
      std::fprintf(stderr, "zelmail-milter: %s\n", error.c_str());
      return 3;
    }
    gReleaseKey = &releaseKey;
  }

  smfiDesc desc{};
  desc.xxfi_name = const_cast<char*>("zelmail");
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY | SMFIF_QUARANTINE;
  desc.xxfi_connect = Connect;
  desc.xxfi_envfrom = EnvelopeFrom;
  desc.xxfi_envrcpt = EnvelopeRecipient;
  desc.xxfi_header = Header;
  desc.xxfi_eoh = EndOfHeaders;
  desc.xxfi_body = Body;
  desc.xxfi_eom = EndOfMessage;
  desc.xxfi_abort = Abort;
  desc.xxfi_close = Close;
  desc.xxfi_negotiate = Negotiate;

  std::string socket = options.socket;
  if (smfi_setconn(socket.data()) != MI_SUCCESS || smfi_register(desc) != MI_SUCCESS) {
    std::fprintf(stderr, "zelmail-milter: cannot set up the filter on %s\n", socket.c_str());
    return 3;
  }
  if (smfi_opensocket(true) != MI_SUCCESS) {
    std::fprintf(stderr, "zelmail-milter: cannot listen on %s\n", socket.c_str());
    return 3;
  }
  std::string path = UnixSocketPath(socket);
  if (!path.empty()) ::chmod(path.c_str(), 0666);
  Log("listening on " + socket);
  if (!options.host.clamdAddress.empty()) {
    // Only a warning: clamd may still be loading its signatures, and each
    // message is judged by its own connection anyway.
    const int waitMilliseconds = std::min(options.host.scanTimeoutSeconds, 5) * 1000;
    for (const std::string& address : options.host.clamdAddresses) {
      const std::string problem = host::PingClamd(address, waitMilliseconds);
      if (!problem.empty()) Log("warning: " + problem);
    }
  }
  int status = smfi_main();
  // Connections still running when the daemon stops leave no message behind
  // and no scanner running.
  host::StopRunningScans();
  platform::RemoveRegisteredFiles();
  Log("stopped");
  return status == MI_SUCCESS ? 0 : 3;
}

}  // namespace

}  // namespace zel::milter

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return zel::milter::Run(std::vector<std::string>(argv + 1, argv + argc));
}
