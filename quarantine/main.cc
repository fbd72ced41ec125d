// zelmail-quarantine: lists, shows, releases, deletes and expires the
// messages zelmail-milter stored in its quarantine. A release hands the
// original to the MTA's sendmail with its envelope and a pass made with the
// release key (host/release_token.h), so that the milter lets it through
// untouched; nothing else about the message changes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/option_parser.h"
#include "host/options.h"
#include "host/quarantine_record.h"
#include "host/release_token.h"
#include "quarantine/quarantine_store.h"

extern char** environ;

namespace zel::quarantine {

namespace {

constexpr int kFailed = 3;
constexpr int kUsage = 64;

// Filled by Parse and then only read by the commands. `since` and `until` hold the text as typed;
// Parse turns them into the times in `filter`, which is what List uses.
struct ToolOptions {
  std::string dir = "/var/lib/zelmail/quarantine";
  std::string key = "/var/lib/zelmail/release.key";
  std::string sendmail = "/usr/sbin/sendmail";
  std::string command;
  std::string id;
  bool json = false;
  std::string since, until;
  Filter filter;
  std::vector<std::string> to;
  long long olderThanDays = -1;
};

std::string HelpText() {
  return R"(Usage: zelmail-quarantine [--dir DIR] COMMAND [options]

Looks after the messages zelmail-milter stored in its quarantine: each
original as the milter received it, beside a record of its envelope (sender,
recipients, client, queue id), when and why it was stored and what was found.

Commands:
  list                 one line per stored message, oldest first: id, time
                       (UTC), sender, recipients, what was found
      --json           one JSON object per line instead: "id" and the record
      --since TIME     only those stored at TIME or later (UTC:
                       2026-12-24, 2026-12-24T07:17:33Z)
      --until TIME     only those stored at TIME or earlier
      --sender TEXT    only those whose sender contains TEXT (ASCII letter
                       case ignored)
      --recipient TEXT only those with a recipient that contains TEXT
  show ID              the record and the header section of stored message ID
  release ID           hand the original to sendmail with its envelope and a
                       pass made with the release key, so that zelmail-milter
                       lets it through untouched; the record notes the release
      --to ADDRESS     send it to ADDRESS instead of its recipients
                       (repeatable)
  delete ID            remove the stored message and its record
  expire               remove every stored message older than --older-than
      --older-than DAYS
                       the age in whole days, 0 to 1000000 (0: everything
                       stored so far)

Options:
      --dir DIR        the quarantine (default /var/lib/zelmail/quarantine)
      --key FILE       the release key, readable by its owner alone (default
                       /var/lib/zelmail/release.key); the milter's
                       --release-key
      --sendmail CMD   the MTA's sendmail command, split on blanks (default
                       /usr/sbin/sendmail); "-i -f SENDER -- RECIPIENT..." is
                       added
      --help           print this text and exit
      --version        print the version and exit

Exit status: 0 done, 3 failed (a line on standard error names the file or
the stored message and the reason), 64 usage error.
)";
}

// Control bytes as "\x1b", so that a sender's bytes cannot drive a terminal.
std::string Shown(const std::string& text) {
  // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable, while an escape byte becomes
  // the four characters \x1b.
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Returns the exit status so that a command can end with `return Fail(...)`. The whole message
// goes through Shown here, so callers may put raw paths and ids into it.
int Fail(const std::string& message) {
  std::fprintf(stderr, "zelmail-quarantine: %s\n", Shown(message).c_str());
  return kFailed;
}

// JSON lines are printed as the messages are visited; the table is collected in `rows` first,
// because the column widths depend on every row.
int List(const ToolOptions& o) {
  std::vector<StoredMessage> all;
  std::string error;
  // A single record that cannot be read or parsed fails the whole listing, before anything is
  // printed.
  if (!ListStored(o.dir, all, error)) return Fail(error);
  std::vector<std::vector<std::string>> rows;
  // The headings are an ordinary row, so they count towards the column widths.
  if (!o.json) rows.push_back({"ID", "STORED", "SENDER", "RECIPIENTS", "FOUND"});
  for (const StoredMessage& s : all) {
    if (!Matches(o.filter, s)) continue;
    if (o.json) {
      nlohmann::ordered_json line;
      line["id"] = s.id;
      line["record"] = s.hasRecord;
      // The record's own JSON is parsed back and its members are copied after "id" and "record";
      // ordered_json keeps that order in the output.
      const nlohmann::ordered_json record = nlohmann::ordered_json::parse(host::RecordJson(s.record));
      for (auto it = record.begin(); it != record.end(); ++it) line[it.key()] = it.value();
      // An indent of -1 keeps the object on one line, and `true` escapes everything outside ASCII,
      // so no raw control byte reaches the terminal in this form either.
      std::fputs((line.dump(-1, ' ', true) + "\n").c_str(), stdout);
      continue;
    }
    const host::QuarantineRecord& r = s.record;
    // "<>" is a recorded empty sender, "?" a message without a record. The time is there in both
    // cases, because Load falls back to the one in the id.
    rows.push_back({s.id, host::UtcTimestamp(r.time),
                    s.hasRecord ? (r.sender.empty() ? "<>" : Shown(r.sender)) : "?",
                    s.hasRecord ? Shown(Joined(r.recipients)) : "?", Shown(Joined(r.found))});
  }
  if (o.json) return 0;
  std::vector<std::size_t> width(5, 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the column's width plus two blanks: "ID" in a column 20 wide is followed by 20 - 2
      // + 2 = 20 blanks. The last column gets no padding.
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::puts(line.c_str());
  }
  return 0;
}

int Show(const ToolOptions& o) {
  StoredMessage s;
  std::string error;
  if (!FindStored(o.dir, o.id, s, error)) return Fail(error);
  const host::QuarantineRecord& r = s.record;
  // Printed even without a record: the path comes from the id, and so does the time then.
  std::printf("Id: %s\nFile: %s\nStored: %s\n", s.id.c_str(), Shown(s.messagePath).c_str(),
              host::UtcTimestamp(r.time).c_str());
  if (s.hasRecord) {
    std::printf("Sender: %s\nRecipients: %s\nClient: %s [%s]\nQueue-Id: %s\n"
                "Message-Id: %s\nResult: %s\nFound: %s\n",
                r.sender.empty() ? "<>" : Shown(r.sender).c_str(),
                Shown(Joined(r.recipients)).c_str(), Shown(r.clientName).c_str(),
                Shown(r.clientAddress).c_str(), Shown(r.queueId).c_str(),
                Shown(r.messageId).c_str(), Shown(r.reason).c_str(), Shown(Joined(r.found)).c_str());
    for (const host::QuarantineRelease& release : r.releases) {
      std::printf("Released: %s to %s\n", host::UtcTimestamp(release.time).c_str(),
                  Shown(Joined(release.recipients)).c_str());
    }
  } else {
    std::puts("Record: none (the envelope is unknown)");
  }
  std::FILE* f = std::fopen(s.messagePath.c_str(), "rb");
  if (f == nullptr) return Fail(s.messagePath + ": " + std::strerror(errno));
  std::puts("");
  char line[8192];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The first empty line ends the header section. Line ends were stripped above, so this works
    // for CRLF and LF files alike, and the body is never shown.
    if (text.empty()) break;
    std::puts(Shown(text).c_str());
  }
  std::fclose(f);
  return 0;
}

// Writes the release field, then the original with LF line ends (as a local
// submission is read), into sendmail's standard input.
bool Feed(int to, const std::string& field, const std::string& path, std::string& error) {
  int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // A pipe may take fewer bytes than offered, so this loops until all are written. If sendmail has
  // gone, write fails with EPIPE instead of ending this process, because main ignores SIGPIPE.
  auto put = [&](const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(to, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  // The field goes first, ahead of the original's own header fields; it already ends in the
  // newline that separates it from them.
  bool ok = put(field.data(), field.size());
  std::vector<char> buffer(64 * 1024);
  std::string out;
  bool cr = false;  // a CR held back: dropped if an LF follows
  while (ok) {
    ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(from);
      return false;
    }
    if (got == 0) break;
    out.clear();
    for (ssize_t i = 0; i < got; ++i) {
      char c = buffer[static_cast<std::size_t>(i)];
      // A CR is held until the next byte is known: "a\r\nb\rc" comes out as "a\nb\rc". `cr`
      // outlives the buffer, so a CRLF split between two reads is still turned into one LF.
      if (cr && c != '\n') out += '\r';
      cr = c == '\r';
      if (!cr) out += c;
    }
    ok = put(out.data(), out.size());
  }
  // A CR as the very last byte has no successor to let it out, so it is written here.
  if (ok && cr) ok = put("\r", 1);
  ::close(from);
  if (!ok) error = "sendmail stopped reading the message";
  return ok;
}

// Works in an order that keeps failures harmless: recipients, key, digest and command are settled
// before sendmail starts, and the release is noted in the record only after sendmail has exited
// with 0.
int Release(const ToolOptions& o) {
  StoredMessage s;
  std::string error;
  if (!FindStored(o.dir, o.id, s, error)) return Fail(error);
  // --to replaces the recorded recipients and does not add to them. A message without a record has
  // none, so it can be released only with --to.
  std::vector<std::string> recipients = o.to.empty() ? s.record.recipients : o.to;
  if (recipients.empty()) {
    return Fail("stored message " + s.id + " has no recipients on record: give --to ADDRESS");
  }
  std::string key;
  if (!host::ReadReleaseKey(o.key, key, error)) return Fail(error);
  // An empty digest is the failure signal, with the reason in `error`.
  const std::string digest = host::MessageBodyDigest(s.messagePath, error);
  if (digest.empty()) return Fail(error);
  const std::time_t now = std::time(nullptr);
  // The pass is made from the key, this message's id, the time and the body's digest. The same
  // `now` is later stored in the record, so the pass and the noted release agree.
  const std::string field = std::string(host::kReleaseField) + ": " +
                            host::MakeReleaseToken(key, s.id, now, digest) + "\n";

  // No shell is involved: the command is split on blanks and its parts become separate arguments,
  // so "sendmail -v" gives two.
  std::vector<std::string> args = host::SplitOnBlanks(o.sendmail);
  if (args.empty()) return Fail("--sendmail names no command");
  for (const char* a : {"-i", "-f"}) args.push_back(a);
  // An empty sender is passed as "<>", the usual way to name the null sender to sendmail, as for a
  // bounce.
  args.push_back(s.record.sender.empty() ? "<>" : s.record.sender);
  // Ends the options, so that a recorded recipient beginning with "-" is not taken for one; Parse
  // checks only the addresses given with --to.
  args.push_back("--");
  args.insert(args.end(), recipients.begin(), recipients.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, so `args` must not change from here until the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // Both ends close on exec, and the child keeps only the copy made on descriptor 0, which does
  // not inherit the flag. If the child also held the write end, it would never see the end of its
  // input.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  pid_t pid = 0;
  // Looks the command up in PATH if it has no slash. The error is the return value, not errno,
  // which is why strerror gets `spawned` below.
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  if (spawned != 0) {
    ::close(pipeFds[1]);
    return Fail("cannot start " + args[0] + ": " + std::strerror(spawned));
  }
  // The read end is closed on this side by now, so a sendmail that dies makes the write fail
  // instead of blocking on a full pipe. The write end has to be closed before the wait: sendmail
  // reads until end of input, and both would otherwise wait for each other.
  bool fed = Feed(pipeFds[1], field, s.messagePath, error);
  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked only after the wait, so the child is reaped on this path too. A failed feed is
  // reported ahead of the exit status, even if sendmail exited with 0.
  if (!fed) return Fail("release of " + s.id + ": " + error);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Fail("release of " + s.id + ": " + args[0] + " failed (" +
                (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                   : "signal " + std::to_string(WTERMSIG(status))) +
                ")");
  }
  // A message stored without a record gets one here, built from the time in its id and this
  // release.
  host::QuarantineRecord record = s.record;
  record.releases.push_back({now, recipients});
  if (!WriteRecord(s, record, error)) {
    // The message is already with sendmail and cannot be called back, so the text says it was
    // released although the status is a failure.
    return Fail("released " + s.id + ", but " + error);
  }
  std::printf("released %s to %s\n", s.id.c_str(), Shown(Joined(recipients)).c_str());
  return 0;
}

int Delete(const ToolOptions& o) {
  StoredMessage s;
  std::string error;
  // The id is looked up first, so an invalid or unknown one is reported and nothing is removed.
  if (!FindStored(o.dir, o.id, s, error) || !RemoveStored(o.dir, s, error)) return Fail(error);
  std::printf("deleted %s\n", s.id.c_str());
  return 0;
}

int Expire(const ToolOptions& o) {
  std::vector<StoredMessage> all;
  std::string error;
  if (!ListStored(o.dir, all, error)) return Fail(error);
  // With --older-than 2 the cutoff lies 172800 seconds back.
  const std::time_t cutoff =
      std::time(nullptr) - static_cast<std::time_t>(o.olderThanDays) * 86400;
  int removed = 0;
  for (const StoredMessage& s : all) {
    // A message exactly N days old is kept, as it is not yet older than N. For 0 the cutoff is the
    // current second, and a message stored in that same second goes too, which makes 0 mean
    // everything stored so far.
    if (s.record.time > cutoff || (o.olderThanDays > 0 && s.record.time == cutoff)) continue;
    // Stops at the first failure; messages removed before it stay removed, and no count is
    // printed.
    if (!RemoveStored(o.dir, s, error)) return Fail(error);
    ++removed;
  }
  std::printf("expired %d stored message%s\n", removed, removed == 1 ? "" : "s");
  return 0;
}

// False with `error` on a usage error.
bool Parse(const std::vector<std::string>& args, ToolOptions& o, std::string& error) {
  CLI::App app;
  // Without arguments this takes away CLI11's built-in help flag; Run has answered --help before
  // Parse is called.
  app.set_help_flag();
  app.allow_extras(false);
  // A repeated option takes its last value, where CLI11 would by default report an error.
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("--dir", o.dir)->multi_option_policy(last);
  app.add_option("--key", o.key)->multi_option_policy(last);
  app.add_option("--sendmail", o.sendmail)->multi_option_policy(last);
  // Exactly one command is required, so the three that share `o.id` cannot overwrite each other's
  // value.
  app.require_subcommand(1, 1);
  CLI::App* list = app.add_subcommand("list");
  // Refuses a value on the flag, such as --json=false.
  list->add_flag("--json", o.json)->disable_flag_override();
  list->add_option("--since", o.since)->multi_option_policy(last);
  list->add_option("--until", o.until)->multi_option_policy(last);
  list->add_option("--sender", o.filter.sender)->multi_option_policy(last);
  list->add_option("--recipient", o.filter.recipient)->multi_option_policy(last);
  CLI::App* show = app.add_subcommand("show");
  show->add_option("ID", o.id)->required();
  CLI::App* release = app.add_subcommand("release");
  release->add_option("ID", o.id)->required();
  // Each --to takes one value. Without this, "--to ADDRESS ID" would swallow the ID as a second
  // address.
  release->add_option("--to", o.to)->allow_extra_args(false);
  CLI::App* remove = app.add_subcommand("delete");
  remove->add_option("ID", o.id)->required();
  CLI::App* expire = app.add_subcommand("expire");
  // Required, so the default of -1 never reaches Expire; the upper bound keeps the multiplication
  // by 86400 well inside 64 bits.
  expire->add_option("--older-than", o.olderThanDays)->required()->check(CLI::Range(0LL, 1000000LL));
  for (CLI::App* sub : {list, show, release, remove, expire}) {
    // Lets --dir, --key and --sendmail stand after the command as well as before it.
    sub->fallthrough();
    sub->set_help_flag();
  }
  // CLI11 takes a vector of arguments from its back, so the first argument has to come last.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    // The error is reported on one line, so line breaks in the library's text become blanks.
    for (char& c : what) {
      if (c == '\n') c = ' ';
    }
    std::vector<std::string> extra = app.remaining();
    // Replaces the library's wording in the common cases. Leftover arguments that begin with a
    // dash are an unknown option; failing that, if no command was recognized, the first leftover
    // word is taken as a mistyped command. Other errors keep the library's text.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !extra.empty() &&
        extra.front()[0] == '-') {
      what = "unknown option " + extra.front();
    } else if (app.get_subcommands().empty()) {
      if (!extra.empty() && extra.front()[0] != '-') {
        what = "unknown command " + extra.front() + " (list, show, release, delete or expire)";
      } else if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        what = "no COMMAND given (list, show, release, delete or expire)";
      }
    }
    error = what;
    return false;
  }
  o.command = app.get_subcommands().front()->get_name();
  // Empty text leaves the filter's time alone, and Matches takes 0 as no bound.
  for (auto [text, when] : {std::pair{&o.since, &o.filter.since}, std::pair{&o.until, &o.filter.until}}) {
    if (!text->empty() && !ParseUtcTime(*text, *when)) {
      error = "not a time: \"" + *text + "\" (2026-12-24 or 2026-12-24T07:17:33Z, UTC)";
      return false;
    }
  }
  // A bare date has ten characters and parses as midnight, so the bound moves to the day's last
  // second: 2026-12-24 becomes 2026-12-24T23:59:59Z.
  if (!o.until.empty() && o.until.size() == 10) o.filter.until += 86399;  // the whole day
  for (const std::string& a : o.to) {
    if (a.empty() || a[0] == '-') {
      error = "--to needs an address, not \"" + a + "\"";
      return false;
    }
  }
  return true;
}

int Run(const std::vector<std::string>& args) {
  // Help and version are answered before Parse, which defines no flags for them and would insist
  // on a command.
  switch (host::EarlyStatus(args)) {
    case host::ParseStatus::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case host::ParseStatus::kVersion:
      std::fputs(host::VersionText("zelmail-quarantine").c_str(), stdout);
      return 0;
    default:
      break;
  }
  ToolOptions o;
  std::string error;
  if (!Parse(args, o, error)) {
    std::fprintf(stderr, "zelmail-quarantine: %s (see --help)\n", Shown(error).c_str());
    return kUsage;
  }
  if (o.command == "list") return List(o);
  if (o.command == "show") return Show(o);
  if (o.command == "release") return Release(o);
  if (o.command == "delete") return Delete(o);
  // Parse accepts no other command, so what is left is "expire".
  return Expire(o);
}

}  // namespace

}  // namespace zel::quarantine

int main(int argc, char** argv) {
  // Needed by Feed: a write to a sendmail that has exited must return an error, so that Release
  // can still reap the child and report the failure.
  std::signal(SIGPIPE, SIG_IGN);
  return zel::quarantine::Run(std::vector<std::string>(argv + 1, argv + argc));
}
