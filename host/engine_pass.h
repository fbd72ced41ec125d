// The pass run by the engine in this process, as the Linux host does it.
#ifndef ZEL_HOST_ENGINE_PASS_H_
#define ZEL_HOST_ENGINE_PASS_H_

#include <optional>
#include <string>

#include "engine/mail_processor.h"
#include "host/host_run.h"

namespace zel::host {

// The setters store straight into the one engine, where a value stays until it is set again.
// PassMessage therefore clears the cut reporter and the notice writer after Process, since both
// point to its locals.
class EnginePass : public MessagePass {
 public:
  // The engine is a member, so there is nothing to launch and neither string is touched.
  [[nodiscard]] bool Start(std::string&, std::string&) override { return true; }
  [[nodiscard]]
  int Process(MailSink* sink, const char* input, const char* output, std::intptr_t outputHandle,
              bool flag, std::string& detail) override;
  void SetLimits(const PassLimits& limits) override { engine_.limits = limits; }
  void SetOutputSynced(bool synced) override;
  void SetNamedItems(bool named) override { engine_.namedItems = named; }
  void SetCutReporter(CutReporter* reporter) override { engine_.cutReporter = reporter; }
  void SetNoticeWriter(NoticeWriter* writer) override { engine_.noticeWriter = writer; }
  std::optional<std::string> Header(const std::string& name) override;
  bool Modified() const override { return engine_.modified; }
  // Every mode is accepted; a false here would end RunHost with a usage error.
  [[nodiscard]] bool SetRewriteMode(RewriteMode mode) override {
    engine_.rewriteMode = mode;
    return true;
  }
  bool WrittenAsRead() const override { return engine_.writtenAsRead; }

 private:
  MailProcessor engine_;
};

}  // namespace zel::host

#endif  // ZEL_HOST_ENGINE_PASS_H_
