#include "host/option_parser.h"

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
    if (optionsEnded || arg.compare(0, 2, "--") != 0 || arg.size() == 2) {
      if (arg == "--") optionsEnded = true;
      out.push_back(arg);
      continue;
    }
    std::string::size_type equals = arg.find('=');
    if (equals == std::string::npos) {
      out.push_back(arg);
      continue;
    }
    std::string name = arg.substr(0, equals);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) {
      error = "unknown option " + name;
      return false;
    }
    if (option->get_items_expected_max() == 0) {
      error = "option " + name + " takes no value";
      return false;
    }
    out.push_back(name);
    out.push_back(arg.substr(equals + 1));
  }
  return true;
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// "--mark: 1 required TEXT missing" and the like name the option first.
std::string DescribeParseError(const CLI::ParseError& e, const CLI::App& app) {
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

}  // namespace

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
  app_.set_help_flag();
  // CLI11 reads "/x" as an option on Windows; a path is no option anywhere.
  app_.allow_windows_style_options(false);
  const auto last = CLI::MultiOptionPolicy::TakeLast;
  app_.add_option("--mark", o.mark)->multi_option_policy(last);
  app_.add_option("--cert-text", certText_)->multi_option_policy(last);
  app_.add_option("--cert-charset", o.certCharset)->multi_option_policy(last);
  app_.add_flag("--no-certify", o.noCertify)->disable_flag_override();
  app_.add_flag("--no-extract", o.noExtract)->disable_flag_override();
  app_.add_option("--drop", o.dropGlobs)->allow_extra_args(false);
  app_.add_flag("--drop-html", o.dropHtml)->disable_flag_override();
  app_.add_option("--scan", scan_)->multi_option_policy(last);
  app_.add_option("--clamd", clamd_)->multi_option_policy(last);
  app_.add_option("--scan-timeout", o.scanTimeoutSeconds)->multi_option_policy(last);
  app_.add_option("--quarantine", quarantine_)->multi_option_policy(last);
  app_.add_option("--rewrite", rewrite_)->multi_option_policy(last);
  PassLimits& limits = o.limits;
  const auto positive = CLI::PositiveNumber;
  app_.add_option("--max-header-size", limits.headerSectionBytes)->check(positive)->multi_option_policy(last);
  app_.add_option("--max-name-length", limits.nameBytes)->check(positive)->multi_option_policy(last);
  app_.add_option("--max-items", limits.itemsPerMessage)->check(positive)->multi_option_policy(last);
  app_.add_option("--max-temp-disk", limits.temporaryDiskBytes)->check(positive)->multi_option_policy(last);
  app_.add_option("--max-depth", limits.nestingDepth)->check(CLI::Range(1, 10000))->multi_option_policy(last);
}

bool OptionParser::Parse(const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> normalized;
  if (!NormalizeInlineValues(app_, args, normalized, error)) return false;
  // CLI11 consumes its argument vector from the back.
  std::vector<std::string> reversed(normalized.rbegin(), normalized.rend());
  try {
    app_.parse(reversed);
  } catch (const CLI::ParseError& e) {
    error = DescribeParseError(e, app_);
    return false;
  }
  return true;
}

bool OptionParser::Finish(std::string& error) {
  HostOptions& o = options_;
  o.certText = certText_;
  if (scan_) {
    o.scanCommand = SplitOnBlanks(*scan_);
    if (o.scanCommand.empty() && !o.noHost) {
      error = "option --scan needs a command";
      return false;
    }
  }
  if (clamd_) {
    if (clamd_->empty()) {
      error = "option --clamd needs an address";
      return false;
    }
    o.clamdAddress = *clamd_;
  }
  if (scan_ && clamd_) {
    error = "--scan and --clamd exclude each other";
    return false;
  }
  if (o.scanTimeoutSeconds <= 0 || o.scanTimeoutSeconds > kMaxScanTimeoutSeconds) {
    error = "option --scan-timeout needs a whole number of seconds from 1 to " +
            std::to_string(kMaxScanTimeoutSeconds);
    return false;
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
  return true;
}

}  // namespace zel::host
