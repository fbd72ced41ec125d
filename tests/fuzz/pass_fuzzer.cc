// The whole message pass on arbitrary bytes. The last bytes of the input
// choose the host's answers (what to extract, drop and certify, which mark
// and texts to give); the rest is the message. Besides the sanitizers, every
// run checks the result code, the extracted files while the host holds them,
// and that no temporary file outlives the pass. The same message through an
// engine that has run before, and to the null device, must give the same
// result (and output); a message that passes is processed again from the
// output, as a host would on a second scan.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "engine/mail_processor.h"
#include "engine/mail_sink.h"
#include "platform/file.h"
#include "tests/fuzz/fuzz_util.h"

namespace zel::fuzz {
namespace {

// Texts a host might give, from none at all to ones that need quoting or
// look like the engine's own markup.
const char* const kTexts[] = {
    "", "Checked", "a \"quoted\" mark; x=y", "--=======ZELMAIL-0=======\r\n", "line\r\nline\n\t",
    "=?utf-8?q?x?=", "\xff\xfe\x80", "begin 644 x\nend\n",
};
constexpr std::size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

class AnswerSink : public MailSink {
 public:
  AnswerSink(std::uint32_t answers, std::uint32_t drops) : answers_(answers), drops_(drops) {}

  bool OnMessageStart(bool) override { return Bit(0); }
  bool OnExtractedFile(const char* path, const char* name, bool, const char*) override {
    if (path == nullptr || name == nullptr) Fail("OnExtractedFile without a path or a name");
    if (!platform::FileExists(path)) Fail("the extracted file is not there during the call");
    const bool drop = (drops_ >> (items_ % 32)) & 1u;
    ++items_;
    return drop;
  }
  bool AllowExtraction() override { return !Bit(1); }
  bool AllowCertification() override { return Bit(2); }
  bool GetCertificationText(std::string& text) override {
    text = kTexts[(answers_ >> 8) % kTextCount];
    return !Bit(3);
  }
  bool GetAuxiliaryText(std::string&) override { Fail("GetAuxiliaryText is never called"); }
  bool GetCertificationCharset(std::string& charset) override {
    charset = kTexts[(answers_ >> 12) % kTextCount];
    return Bit(4);
  }
  bool GetCheckedMark(std::string& mark) override {
    mark = kTexts[(answers_ >> 16) % kTextCount];
    return Bit(5);
  }
  bool OnMessageHeaders(const char* headers) override {
    if (headers == nullptr) Fail("OnMessageHeaders without headers");
    return true;
  }
  bool OnMessageCharset(const char* charset) override {
    if (charset == nullptr) Fail("OnMessageCharset without a charset");
    return true;
  }

 private:
  bool Bit(int n) const { return (answers_ >> n) & 1u; }

  std::uint32_t answers_;
  std::uint32_t drops_;
  std::uint32_t items_ = 0;
};

// Engine boundaries carry the time and a random number; they are replaced
// with a fixed text before two outputs are compared.
std::string NormalizeBoundaries(const std::string& text) {
  static const std::string kStart = "=======ZELMAIL-";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t b = text.find(kStart, at);
    if (b == std::string::npos) break;
    std::size_t e = b + kStart.size();
    while (e < text.size() && std::isxdigit(static_cast<unsigned char>(text[e]))) ++e;
    if (text.compare(e, 7, "=======") != 0) {
      out.append(text, at, e - at);
      at = e;
      continue;
    }
    out.append(text, at, b - at).append("=======ZELMAIL-X=======");
    at = e + 7;
  }
  return out.append(text, at, std::string::npos);
}

void CheckResult(int result) {
  if (result < -1 || result > 2) Fail("Process returned a code outside -1 to 2");
  if (!LeftoverTempFile().empty()) Fail("a temporary file outlived the pass");
}

// A message written back as read is the input after our field (and the
// byte order mark, which stays first); one that came without the field
// loses nothing.
void CheckWrittenAsRead(const std::string& input, const std::string& output, const std::string& mark) {
  std::string lower = input;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("x-zel-checked") != std::string::npos) return;
  const std::string bom = "\xEF\xBB\xBF";
  const bool hasBom = input.compare(0, 3, bom) == 0 && output.compare(0, 3, bom) == 0;
  const std::string rest = hasBom ? input.substr(3) : input;
  const std::string added = mark.empty() ? "" : "X-Zel-Checked: " + mark;
  if (output.size() < rest.size() || output.compare(output.size() - rest.size(), rest.size(), rest) != 0) {
    Fail("a message written back as read lost bytes");
  }
  const std::string prefix = output.substr(hasBom ? 3 : 0, output.size() - rest.size() - (hasBom ? 3 : 0));
  if (prefix != (added.empty() ? "" : added + "\r\n") && prefix != (added.empty() ? "" : added + "\n")) {
    Fail("a message written back as read has more than our field added");
  }
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel::fuzz;
  FuzzedDataProvider provider(data, size);
  // Integers come from the end of the input, so a message used as a seed
  // keeps its beginning.
  const std::uint32_t answers = provider.ConsumeIntegral<std::uint32_t>();
  const std::uint32_t drops = provider.ConsumeIntegral<std::uint32_t>();
  const std::string message = provider.ConsumeRemainingBytesAsString();

  const std::string input = WorkDirectory() + "/input.eml";
  const std::string output = WorkDirectory() + "/output.eml";
  const std::string again = WorkDirectory() + "/again.eml";
  WriteBytes(input, reinterpret_cast<const std::uint8_t*>(message.data()), message.size());

  AnswerSink sink(answers, drops);
  zel::MailProcessor engine;
  if ((answers >> 6) & 1u) engine.sink = &sink;  // sometimes no host at all
  const bool flag = (answers >> 7) & 1u;
  if ((answers >> 25) & 1u) engine.rewriteMode = zel::RewriteMode::kIfModified;
  const int result = engine.Process(input.c_str(), output.c_str(), flag);
  CheckResult(result);
  if (engine.writtenAsRead) CheckWrittenAsRead(message, ReadBytes(output), engine.checkedMark);

  std::optional<std::string> block = engine.GetHeader(nullptr);
  std::optional<std::string> subject = engine.GetHeader("subject:");
  if (subject && block && subject->size() > block->size()) Fail("a header longer than its block");

  if (result < 0) return 0;
  const std::string first = NormalizeBoundaries(ReadBytes(output));
  {
    // Nothing of one pass may leak into the next.
    AnswerSink repeat(answers, drops);
    engine.sink = engine.sink != nullptr ? &repeat : nullptr;
    const int again = engine.Process(input.c_str(), output.c_str(), flag);
    CheckResult(again);
    if (again != result) Fail("a used engine gives another result");
    if (NormalizeBoundaries(ReadBytes(output)) != first) Fail("a used engine writes another output");
  }
  if ((answers >> 24) & 1u) {
    // The null device takes the output just as well.
    AnswerSink discard(answers, drops);
    engine.sink = engine.sink != nullptr ? &discard : nullptr;
    const int toNull = engine.Process(input.c_str(), nullptr, flag);
    CheckResult(toNull);
    if (toNull != result) Fail("another result with the null device as output");
  }
  AnswerSink second(answers, drops);
  engine.sink = &second;
  CheckResult(engine.Process(output.c_str(), again.c_str(), flag));
  return 0;
}
