// The host of the benchmark programs: it keeps every item, certifies every
// message with a fixed text and mark, and counts what it was offered.
#ifndef ZEL_BENCH_KEEP_SINK_H_
#define ZEL_BENCH_KEEP_SINK_H_

#include <string>

#include "engine/mail_sink.h"

namespace zel::bench {

class KeepEverythingSink : public MailSink {
 public:
  long items = 0;
  bool OnMessageStart(bool) override { return true; }
  bool OnExtractedFile(const char*, const char*, bool, const char*) override {
    ++items;
    return false;
  }
  bool AllowExtraction() override { return true; }
  bool AllowCertification() override { return true; }
  bool GetCertificationText(std::string& text) override {
    text = "Checked by the benchmark";
    return true;
  }
  bool GetAuxiliaryText(std::string& text) override {
    text.clear();
    return false;
  }
  bool GetCertificationCharset(std::string& charset) override {
    charset = "us-ascii";
    return true;
  }
  bool GetCheckedMark(std::string& mark) override {
    mark = "bench";
    return true;
  }
  bool OnMessageHeaders(const char*) override { return true; }
  bool OnMessageCharset(const char*) override { return true; }
};

}  // namespace zel::bench

#endif  // ZEL_BENCH_KEEP_SINK_H_
