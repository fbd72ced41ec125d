#include "host/engine_pass.h"

namespace zel::host {

int EnginePass::Process(MailSink* sink, const char* input, const char* output,
                        std::intptr_t outputHandle, bool flag, std::string& detail) {
  engine_.sink = sink;
  const int result = output != nullptr && outputHandle != platform::kInvalidFile
                         ? engine_.Process(input, platform::FileHandle{outputHandle}, flag)
                         : engine_.Process(input, output, flag);
  detail = result == RewriteFailed ? engine_.failure.detail : std::string();
  // The engine writes through a handle and knows no name for it; the user
  // needs to know which file system it was.
  if (result == RewriteFailed && engine_.failure.kind == FailureKind::kOutput && output != nullptr) {
    detail = std::string(output) + ": " + detail;
  }
  return result;
}

void EnginePass::SetOutputSynced(bool synced) {
  // A few MiB at a time: large enough to be one request to the disk, small
  // enough that the final sync waits for little more.
  engine_.writeBackInterval = synced ? std::int64_t{4} << 20 : 0;
}

std::optional<std::string> EnginePass::Header(const std::string& name) {
  return engine_.GetHeader(name.c_str());
}

}  // namespace zel::host
