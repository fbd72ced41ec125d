#include "host/engine_pass.h"

namespace zel::host {

int EnginePass::Process(MailSink* sink, const char* input, const char* output, bool flag,
                        std::string& detail) {
  detail.clear();
  engine_.sink = sink;
  return engine_.Process(input, output, flag);
}

std::optional<std::string> EnginePass::Header(const std::string& name) {
  return engine_.GetHeader(name.c_str());
}

}  // namespace zel::host
