// The parser the host programs share: zelmail and zelmail-milter register the
// options that answer the engine (--mark, --drop, --scan, --clamd,
// --quarantine and the rest) and the engine's limits (--max-...) through the
// same code, then each adds its own.
// CLI11 does the reading; the rules it does not know (inline values, one-line
// errors, the checks between options) are written here once.
#ifndef ZEL_HOST_OPTION_PARSER_H_
#define ZEL_HOST_OPTION_PARSER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/host_options.h"

namespace zel::host {

class OptionParser {
 public:
  // Registers the shared answer options, filling `options` on Parse and Finish.
  explicit OptionParser(HostOptions& options);
  OptionParser(const OptionParser&) = delete;
  OptionParser& operator=(const OptionParser&) = delete;

  // For the program's own options.
  CLI::App& App() { return app_; }

  // Parses `args` (without the program name); false with a one-line `error`.
  [[nodiscard]] bool Parse(const std::vector<std::string>& args, std::string& error);

  // Checks the shared options against each other and fills what derives from
  // them (the split --scan command); false with a one-line `error`.
  [[nodiscard]] bool Finish(std::string& error);

 private:
  // A number option, read as text so that it is taken only as written here.
  struct NumberValue {
    const char* name;
    const char* unit;  // "bytes", "seconds" or "" for a count
    std::uint64_t min;
    std::uint64_t max;
    void (*store)(HostOptions&, std::uint64_t);
    std::optional<std::string> text;
  };

  HostOptions& options_;
  CLI::App app_;
  std::vector<NumberValue> numbers_;
  std::optional<std::string> certText_;
  std::optional<std::string> scan_;
  std::vector<std::string> clamds_;
  std::optional<std::string> quarantine_;
  std::optional<std::string> rewrite_;
  bool noticeSeen_ = false;
  bool noNoticeSeen_ = false;
  std::optional<std::string> onLimitArchive_;
};

// A whole number in decimal digits only (no sign, blank, suffix or base
// prefix; leading zeros are decimal too) from `min` to `max`; false otherwise.
[[nodiscard]] bool ParseDecimal(const std::string& text, std::uint64_t min, std::uint64_t max,
                                std::uint64_t& value);

// Why a --clamd address cannot be used, or "" when its syntax is sound: a
// path (anything holding a "/") or HOST:PORT with a port from 1 to 65535 and
// an IPv6 host in brackets.
std::string ClamdAddressProblem(const std::string& address);

// Why the unix socket a --clamd path names cannot be reached now ("" for a
// socket, and for HOST:PORT, which only a connection can tell). `missing`
// tells a path with nothing there (clamd stopped, or not started yet) from
// one that names something else.
std::string ClamdSocketProblem(const std::string& address, bool& missing);

// Splits a --scan value on spaces and tabs; no quoting of any kind.
std::vector<std::string> SplitOnBlanks(const std::string& text);

// "--help" or "--version" before any "--": the answer a program gives first.
[[nodiscard]] ParseStatus EarlyStatus(const std::vector<std::string>& args);

}  // namespace zel::host

#endif  // ZEL_HOST_OPTION_PARSER_H_
