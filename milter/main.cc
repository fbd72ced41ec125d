// zelmail-milter: the libmilter binding. Each connection gets its state when
// the MTA negotiates; each message is spooled from the callbacks, filtered at
// its end by FilterMessage with an engine of its own, and the result handed
// back as header edits and a new body. libmilter runs every connection on a
// thread of its own; the options are the only thing the threads share, and
// they are read-only once the daemon listens.
#include <libmilter/mfapi.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/clamd_client.h"
#include "host/options.h"
#include "milter/message_filter.h"
#include "milter/message_spool.h"
#include "milter/milter_options.h"
#include "platform/cleanup_registry.h"

namespace zel::milter {

namespace {

// libmilter's callbacks carry no pointer of ours but the connection's; the
// options are set once in main before the first connection and never change.
const MilterOptions* gOptions = nullptr;

using Clock = std::chrono::steady_clock;

struct Connection {
  bool leadingSpace = false;  // the MTA keeps header values' leading blanks
  std::unique_ptr<MessageSpool> spool;
};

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
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (gOptions->syslog) {
    ::syslog(LOG_MAIL | LOG_INFO, "%s", line.c_str());
    return;
  }
  line = "zelmail-milter: " + line + "\n";
  std::fputs(line.c_str(), stderr);  // one call, so lines of threads never mix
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
  *pf0 = f0 & (SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY);
  // With the leading space kept, "Name:" and the value rebuild each field byte
  // for byte, and the fields written back keep the engine's spacing too.
  *pf1 = f1 & SMFIP_HDR_LEADSPC;
  state->leadingSpace = (*pf1 & SMFIP_HDR_LEADSPC) != 0;
  *pf2 = 0;
  *pf3 = 0;
  return SMFIS_CONTINUE;
}

sfsistat EnvelopeFrom(SMFICTX* ctx, char**) {
  Connection* state = StateOf(ctx);
  if (state == nullptr) return SMFIS_TEMPFAIL;
  state->spool = std::make_unique<MessageSpool>(state->leadingSpace);
  state->spool->Open();
  return SMFIS_CONTINUE;
}

MessageSpool* SpoolOf(SMFICTX* ctx) {
  auto* state = static_cast<Connection*>(smfi_getpriv(ctx));
  return state != nullptr ? state->spool.get() : nullptr;
}

sfsistat Header(SMFICTX* ctx, char* name, char* value) {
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

sfsistat EndOfMessage(SMFICTX* ctx) {
  const Clock::time_point began = Clock::now();  // the log's time is the milter's own
  auto* state = static_cast<Connection*>(smfi_getpriv(ctx));
  std::unique_ptr<MessageSpool> spool = state != nullptr ? std::move(state->spool) : nullptr;
  const MilterOptions& options = *gOptions;
  FilterOutcome outcome;
  PrivateFile output;
  std::string error;
  if (spool == nullptr) {
    outcome.reason = "no message was spooled";
  } else if (!spool->Finish()) {
    outcome.reason = spool->error();
  } else if (!output.Create("zelmail-milter-out-", error)) {
    outcome.reason = error;
  } else {
    outcome = FilterMessage(options, spool->file(), output);
  }
  if (!outcome.reason.empty() && outcome.result.empty()) {
    outcome.result = "failed";
    outcome.verdict =
        options.onFailure == FailureAction::kAccept ? Verdict::kUnchanged : Verdict::kTempfail;
  }

  // An MTA that refuses half of the edits leaves a message no one asked for:
  // it is never let through, whatever --on-failure says.
  if (outcome.verdict == Verdict::kRewritten &&
      !Apply(ctx, outcome, output, state != nullptr && state->leadingSpace, error)) {
    outcome.result = "failed";
    outcome.reason = error;
    outcome.verdict = Verdict::kTempfail;
  }

  sfsistat answer = SMFIS_CONTINUE;
  const char* action = "accept";
  switch (outcome.verdict) {
    case Verdict::kUnchanged:
      action = outcome.result == "failed" ? "accept" : "unchanged";
      break;
    case Verdict::kRewritten:
      action = "rewritten";
      break;
    case Verdict::kTempfail:
      action = "tempfail";
      smfi_setreply(ctx, const_cast<char*>("451"), const_cast<char*>("4.7.1"),
                    const_cast<char*>("message could not be checked, try again later"));
      answer = SMFIS_TEMPFAIL;
      break;
    case Verdict::kReject:
      action = "reject";
      smfi_setreply(ctx, const_cast<char*>("554"), const_cast<char*>("5.6.0"),
                    outcome.replyText.data());
      answer = SMFIS_REJECT;
      break;
  }
  auto took = std::chrono::duration<double, std::milli>(Clock::now() - began);
  char time[32];
  std::snprintf(time, sizeof time, "%.1fms", took.count());
  std::string line = std::string(QueueId(ctx)) + ": result=" + outcome.result +
                     " action=" + action + " offered=" + std::to_string(outcome.offered) +
                     " dropped=" + std::to_string(outcome.dropped) + " time=" + time;
  if (!outcome.quarantined.empty()) line += " quarantine=" + outcome.quarantined;
  if (!outcome.reason.empty()) line += " reason=" + outcome.reason;
  Log(line);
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
  static const MilterOptions options = parsed.options;
  gOptions = &options;
  if (options.syslog) ::openlog("zelmail-milter", LOG_PID, LOG_MAIL);

  smfiDesc desc{};
  desc.xxfi_name = const_cast<char*>("zelmail");
  desc.xxfi_version = SMFI_VERSION;
  desc.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY;
  desc.xxfi_envfrom = EnvelopeFrom;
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
    const std::string problem = host::PingClamd(options.host.clamdAddress, waitMilliseconds);
    if (!problem.empty()) Log("warning: " + problem);
  }
  int status = smfi_main();
  // Connections still running when the daemon stops leave no message behind.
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
