#include "host/engine_pass.h"

namespace zel::host {

int EnginePass::Process(MailSink* sink, const char* input, const char* output, bool flag,
                        std::string& detail) {
  engine_.sink = sink;
  const int result = engine_.Process(input, output, flag);
  detail = result == RewriteFailed ? engine_.failure.detail : std::string();
  return result;
}

std::optional<std::string> EnginePass::Header(const std::string& name) {
  return engine_.GetHeader(name.c_str());
}

}  // namespace zel::host
