// The command line of the host: what each option asks of the sink and of the
// pass, and the parser that turns an argument list into it. Arguments are
// bytes; nothing here touches the system.
#ifndef ZEL_HOST_OPTIONS_H_
#define ZEL_HOST_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "host/host_options.h"

namespace zel::host {

struct ParseResult {
  ParseStatus status = ParseStatus::kUsageError;
  HostOptions options;
  std::string error;  // one line, for kUsageError
};

// `args` excludes the program name.
[[nodiscard]] ParseResult ParseOptions(const std::vector<std::string>& args);

// The --help and --version texts, each ending in a newline.
std::string HelpText(const std::string& programName);
// The parts of --help that describe the shared answer and limit options;
// `record` names what the program writes its findings to.
std::string HostAnswerHelp(const std::string& record = "the trace");
std::string LimitHelp();
// --rewrite, with the program's default ("always" or "if-modified").
std::string RewriteHelp(const std::string& defaultMode);
// "always" or "if-modified".
const char* RewriteModeName(RewriteMode mode);
std::string VersionText(const std::string& programName);

}  // namespace zel::host

#endif  // ZEL_HOST_OPTIONS_H_
