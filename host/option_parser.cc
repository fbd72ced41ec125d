/*
 * Turns the command-line arguments of a host program into a HostOptions. The constructor registers
 * the shared options with CLI11, some bound straight to fields of the HostOptions and others to
 * members that hold the text as given. Parse rewrites inline values and lets CLI11 fill those
 * targets; Finish, meant to follow a successful Parse, validates the held text and copies it over.
 * Both report one problem in `error` and may leave the options partly filled, so false means the
 * options are not to be used. The free functions keep no state and work without a parser.
 */
#include "host/option_parser.h"

#include <filesystem>
#include <system_error>

namespace zel::host {

namespace {

// CLI11 reads "--mark=" as "--mark" and takes the next argument as its value,
// and reads "--dry-run=false" as switching the flag off. Both surprise a
// script, so an empty inline value becomes an explicit empty argument and an
// inline value on a flag is refused before CLI11 sees the arguments.
bool NormalizeInlineValues(const CLI::App& app, const std::vector<std::string>& args,
                           std::vector<std::string>& out, std::string& error) {
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    // Only an argument longer than "--" that starts with it can carry an inline value. Short
    // options, plain values, a lone "--" and whatever follows it pass through untouched.
    if (optionsEnded || arg.compare(0, 2, "--") != 0 || arg.size() == 2) {
      if (arg == "--") optionsEnded = true;
      out.push_back(arg);
      continue;
    }
    // The first "=" splits, so a value may hold more of them: "--mark=a=b" becomes "--mark" and
    // "a=b".
    std::string::size_type equals = arg.find('=');
    if (equals == std::string::npos) {
      out.push_back(arg);
      continue;
    }
    std::string name = arg.substr(0, equals);
    // The lookup needs every option registered by now, so a program adds its own through App()
    // before it calls Parse. The message names the option without its value.
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) {
      error = "unknown option " + name;
      return false;
    }
    // An option that expects zero items is a flag, so an inline value has nowhere to go.
    if (option->get_items_expected_max() == 0) {
      error = "option " + name + " takes no value";
      return false;
    }
    out.push_back(name);
    out.push_back(arg.substr(equals + 1));
  }
  return true;
}

// Keeps an error on one line: "a\nb\n" becomes "a b".
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// "--mark: 1 required TEXT missing" and the like name the option first.
std::string DescribeParseError(const CLI::ParseError& e, const CLI::App& app) {
  // The message text is matched below because the option's name is to be found only there, in
  // front of the first colon: "--mark: 1 required TEXT missing" gives "option --mark needs a
  // value". Wording that does not match falls through to OneLine.
  std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) return "unknown option " + extras.front();
  }
  if (what.find("required") != std::string::npos && what.find("missing") != std::string::npos) {
    std::string::size_type colon = what.find(':');
    if (colon != std::string::npos) return "option " + what.substr(0, colon) + " needs a value";
  }
  return OneLine(what);
}

// The largest values taken: far past any real message, and small enough that
// the engine's sums of them cannot overflow.
constexpr std::uint64_t kMaxHeaderSectionBytes = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxNameBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxItems = 1000000000;
constexpr std::uint64_t kMaxTemporaryDiskBytes = std::uint64_t{1} << 50;
// Has to fit an int, because the --max-depth entry narrows the value to one when it stores it.
constexpr std::uint64_t kMaxNestingDepth = 10000;

}  // namespace

// Builds the number digit by digit and checks the upper bound before each step; `value` is written
// only on success. Leading zeros add nothing, so "010" is 10.
bool ParseDecimal(const std::string& text, std::uint64_t min, std::uint64_t max,
                  std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The first test ensures that n * 10 is at most max, so the subtraction in the second cannot
    // wrap. With max 65535, "65536" reaches n = 6553, which passes the first test, but 65535 -
    // 65530 = 5 is less than the digit 6.
    if (n > max / 10 || max - n * 10 < digit) return false;  // past max, before it can wrap
    n = n * 10 + digit;
  }
  // The lower bound can be tested only once all digits are in, since "1" may be the start of "10".
  if (n < min) return false;
  value = n;
  return true;
}

std::string ClamdAddressProblem(const std::string& text) {
  if (text.empty()) return "option --clamd needs an address";
  // Tested before the colon, so that a path which contains one is not taken for HOST:PORT.
  if (text.find('/') != std::string::npos) return std::string();
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:3310"
  // splits into "[::1]" and "3310". Without brackets "::1:3310" would be ambiguous, and it is
  // refused below.
  const std::string::size_type colon = text.rfind(':');
  std::string host = colon == std::string::npos ? std::string() : text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return "option --clamd: an IPv6 host goes in brackets ([::1]:3310), not \"" + text + "\"";
  }
  std::uint64_t port = 0;
  // Without a colon the host is empty, and the test stops there before `colon + 1` is used.
  // "[]:3310" also ends up with an empty host and is refused.
  if (host.empty() || !ParseDecimal(text.substr(colon + 1), 1, 65535, port)) {
    return "option --clamd takes a unix socket path or HOST:PORT with a port from 1 to 65535, "
           "not \"" + text + "\"";
  }
  return std::string();
}

std::string ClamdSocketProblem(const std::string& address, bool& missing) {
  missing = false;
  if (address.find('/') == std::string::npos) return std::string();
  std::error_code failed;
  const std::filesystem::file_status status = std::filesystem::status(address, failed);
  // Tested before `failed`, because a missing path may set the error code as well; the other order
  // would lose `missing` and the hint that goes with it.
  if (status.type() == std::filesystem::file_type::not_found) {
    missing = true;
    return "clamd socket " + address + " does not exist (is clamd running?)";
  }
  if (failed) return "clamd socket " + address + ": " + failed.message();
  if (status.type() != std::filesystem::file_type::socket) {
    return "clamd socket " + address + " is not a socket";
  }
  return std::string();
}

// Runs of blanks and blanks at either end yield no empty words: "scan  -v " gives "scan" and "-v".
// Quote characters stay in the words.
std::vector<std::string> SplitOnBlanks(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Looks at the raw arguments, so it needs no parser and works even when other arguments are wrong.
// The first match wins: "--version --help" gives kVersion.
ParseStatus EarlyStatus(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help") return ParseStatus::kHelp;
    if (arg == "--version") return ParseStatus::kVersion;
  }
  return ParseStatus::kRun;
}

OptionParser::OptionParser(HostOptions& options) : options_(options) {
  HostOptions& o = options_;
  // Called without a name, this removes CLI11's built-in help option; EarlyStatus looks for --help
  // instead.
  app_.set_help_flag();
  // CLI11 reads "/x" as an option on Windows; a path is no option anywhere.
  app_.allow_windows_style_options(false);
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  // A repeated option keeps its last value: "--mark A --mark B" leaves B. CLI11's default would
  // refuse the repeat.
  app_.add_option("--mark", o.mark)->multi_option_policy(last);
  // Held as an optional so that an empty text given on purpose differs from no option at all;
  // Finish copies it over.
  app_.add_option("--cert-text", certText_)->multi_option_policy(last);
  app_.add_option("--cert-charset", o.certCharset)->multi_option_policy(last);
  app_.add_flag("--no-certify", o.noCertify)->disable_flag_override();
  app_.add_flag("--no-extract", o.noExtract)->disable_flag_override();
  // One value per occurrence. A vector option would otherwise go on taking the plain arguments
  // after it, so "--drop *.exe mail.eml" would swallow mail.eml as a second pattern.
  app_.add_option("--drop", o.dropGlobs)->allow_extra_args(false);
  app_.add_flag("--drop-html", o.dropHtml)->disable_flag_override();
  app_.add_option("--drop-type", o.dropTypeGlobs)->allow_extra_args(false);
  app_.add_flag("--drop-encrypted", o.dropEncrypted)->disable_flag_override();
  app_.add_option("--on-limit-archive", onLimitArchive_)->multi_option_policy(last);
  app_.add_option("--scan", scan_)->multi_option_policy(last);
  app_.add_option("--clamd", clamds_)->allow_extra_args(false);
  app_.add_option("--quarantine", quarantine_)->multi_option_policy(last);
  app_.add_option("--rewrite", rewrite_)->multi_option_policy(last);
  // Which of the two holds is decided by the last one given, in Parse.
  app_.add_flag("--notice", noticeSeen_)->multi_option_policy(last);
  app_.add_flag("--no-notice", noNoticeSeen_)->multi_option_policy(last);
  app_.add_option("--notice-template", o.noticeTemplateFile)->multi_option_policy(last);
  // Read as text: CLI11 would take 010 as octal, 0x10 as hexadecimal and an
  // out-of-range value as "no limit".
  using Value = std::uint64_t;
  // Each row gives the name, the unit for the error message, the inclusive bounds, the function
  // that stores the checked value, and the text, which stays unset until CLI11 fills it.
  numbers_ = {
      {"--scan-timeout", "seconds", 1, static_cast<Value>(kMaxScanTimeoutSeconds),
       [](HostOptions& h, Value v) { h.scanTimeoutSeconds = static_cast<int>(v); }, {}},
      {"--max-header-size", "bytes", 1, kMaxHeaderSectionBytes,
       [](HostOptions& h, Value v) { h.limits.headerSectionBytes = v; }, {}},
      {"--max-name-length", "bytes", 1, kMaxNameBytes,
       [](HostOptions& h, Value v) { h.limits.nameBytes = v; }, {}},
      {"--max-items", "", 1, kMaxItems,
       [](HostOptions& h, Value v) { h.limits.itemsPerMessage = v; }, {}},
      {"--max-temp-disk", "bytes", 1, kMaxTemporaryDiskBytes,
       [](HostOptions& h, Value v) { h.limits.temporaryDiskBytes = v; }, {}},
      {"--max-depth", "", 1, kMaxNestingDepth,
       [](HostOptions& h, Value v) { h.limits.nestingDepth = static_cast<int>(v); }, {}},
      {"--max-expansion", "", 1, 1000000,
       [](HostOptions& h, Value v) { h.maxExpansion = v; }, {}},
  };
  // CLI11 keeps a reference to each `text`, so the vector must be complete before this loop. A
  // later push_back could move the elements and leave those references dangling.
  for (NumberValue& number : numbers_) {
    app_.add_option(number.name, number.text)->multi_option_policy(last);
  }
}

bool OptionParser::Parse(const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> normalized;
  if (!NormalizeInlineValues(app_, args, normalized, error)) return false;
  // CLI11 consumes its argument vector from the back.
  for (const std::string& arg : normalized) {
    // The last of the two switches wins, which two separate flags could not tell: "--notice
    // --no-notice" ends as false. With neither, the value already in the options stays.
    if (arg == "--") break;
    if (arg == "--notice") options_.notice = true;
    if (arg == "--no-notice") options_.notice = false;
  }
  // Reversed, {"--mark", "x"} becomes {"x", "--mark"}, and taking from the back yields the
  // arguments in the order they were typed.
  std::vector<std::string> reversed(normalized.rbegin(), normalized.rend());
  try {
    app_.parse(reversed);
  } catch (const CLI::ParseError& e) {
    error = DescribeParseError(e, app_);
    return false;
  }
  return true;
}

// Checks run in a fixed order and stop at the first problem. Options that were not given leave
// their fields in HostOptions as they were, so defaults set there survive.
bool OptionParser::Finish(std::string& error) {
  HostOptions& o = options_;
  o.certText = certText_;
  if (scan_) {
    o.scanCommand = SplitOnBlanks(*scan_);
    // A value of blanks alone splits into no words, so it is refused like an empty one unless
    // noHost is set.
    if (o.scanCommand.empty() && !o.noHost) {
      error = "option --scan needs a command";
      return false;
    }
  }
  for (const std::string& clamd : clamds_) {
    // An address without a problem sets `error` to an empty string, which is what the next line
    // tests.
    error = ClamdAddressProblem(clamd);
    if (!error.empty()) return false;
  }
  if (!clamds_.empty()) {
    // ScanFunctionFor in the sink picks clamd when clamdAddress is not empty and takes its servers
    // from clamdAddresses, so the two are set together.
    o.clamdAddress = clamds_.front();
    o.clamdAddresses = clamds_;
  }
  if (scan_ && !clamds_.empty()) {
    error = "--scan and --clamd exclude each other";
    return false;
  }
  for (const NumberValue& number : numbers_) {
    if (!number.text) continue;
    std::uint64_t value = 0;
    if (!ParseDecimal(*number.text, number.min, number.max, value)) {
      // For --max-depth with "0x10" this reads: option --max-depth takes a whole number from 1 to
      // 10000 in decimal digits, not "0x10". A unit adds " of bytes" or " of seconds" after
      // "number".
      error = "option " + std::string(number.name) + " takes a whole number" +
              (*number.unit != '\0' ? " of " + std::string(number.unit) : std::string()) +
              " from " + std::to_string(number.min) + " to " + std::to_string(number.max) +
              " in decimal digits, not \"" + *number.text + "\"";
      return false;
    }
    // Reached only with a value within min and max, which the narrowing store functions rely on.
    number.store(o, value);
  }
  if (rewrite_) {
    if (*rewrite_ == "always") {
      o.rewrite = RewriteMode::kAlways;
    } else if (*rewrite_ == "if-modified") {
      o.rewrite = RewriteMode::kIfModified;
    } else {
      error = "option --rewrite needs always or if-modified, not \"" + *rewrite_ + "\"";
      return false;
    }
  }
  if (quarantine_) {
    if (quarantine_->empty()) {
      error = "option --quarantine needs a folder";
      return false;
    }
    o.quarantineDir = *quarantine_;
  }
  // Neither word selects kFail, an action the sink also knows; this option can only replace it.
  if (onLimitArchive_) {
    if (*onLimitArchive_ == "drop") {
      o.onLimitArchive = ArchiveLimitAction::kDrop;
    } else if (*onLimitArchive_ == "keep") {
      o.onLimitArchive = ArchiveLimitAction::kKeep;
    } else {
      error = "option --on-limit-archive needs drop or keep";
      return false;
    }
  }
  return true;
}

}  // namespace zel::host
