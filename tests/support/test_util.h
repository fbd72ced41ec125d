// Helpers shared by the test suites: files, a private temporary directory,
// and a scripted mail sink that records every call.
#ifndef ZEL_TESTS_SUPPORT_TEST_UTIL_H_
#define ZEL_TESTS_SUPPORT_TEST_UTIL_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/mail_sink.h"

namespace zel::test {

// "MZ" and a few bytes of an executable's header, and their base64.
inline const std::string kExe("MZ\x90\0\x03\0\0\0\x04\0\0\0", 12);
inline constexpr char kExeBase64[] = "TVqQAAMAAAAEAAAA";

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string SourcePath(const std::string& relative);  // below the source tree
// ../shared/corpus beside the checkout, or empty when it is not there.
std::string CorpusDirectory();
// Every regular file below `dir`, sorted.
std::vector<std::string> ListFilesRecursive(const std::string& dir);

// Points TMPDIR at a fresh directory for the lifetime of the object, so that
// a test can see exactly which temporary files the engine left behind.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Names of the files in the directory whose name begins with `prefix`.
  std::vector<std::string> FilesWithPrefix(const std::string& prefix) const;

 private:
  std::string path_;
  std::string tmpDir_;      // where the engine's temporary files go
  std::string previousTmp_;
  bool hadPreviousTmp_ = false;
};

// `s` in single quotes for a POSIX shell.
std::string ShellQuote(const std::string& s);
// What a shell command writes to standard output (empty when it cannot run).
std::string RunCommand(const std::string& command);

// Replaces every boundary that MakeBoundary produces with a fixed placeholder.
std::string NormalizeBoundaries(const std::string& text);

struct ExtractedItem {
  std::string name;
  bool html = false;
  std::optional<std::string> headers;
  std::string bytes;  // the temporary file's content while the sink was called
};

// A MailSink whose answers are fields, and which records every call in order.
class RecordingSink : public MailSink {
 public:
  bool startAnswer = true;
  bool allowExtraction = true;
  bool allowCertification = true;
  std::optional<std::string> certificationText;  // none: GetCertificationText fails
  std::string certificationCharset;
  std::string checkedMark;
  std::vector<std::string> dropNames;  // display names that OnExtractedFile drops
  bool dropHtml = false;
  std::function<bool(const ExtractedItem&)> dropIf;  // consulted when set

  std::vector<std::string> calls;  // "OnMessageStart(1)", "AllowExtraction", ...
  std::vector<ExtractedItem> items;
  std::vector<std::string> headerBlocks;
  std::vector<std::string> charsets;

  bool OnMessageStart(bool flag) override;
  bool OnExtractedFile(const char* path, const char* name, bool html, const char* headers) override;
  bool AllowExtraction() override;
  bool AllowCertification() override;
  bool GetCertificationText(std::string& text) override;
  bool GetAuxiliaryText(std::string& text) override;
  bool GetCertificationCharset(std::string& charset) override;
  bool GetCheckedMark(std::string& mark) override;
  bool OnMessageHeaders(const char* headers) override;
  bool OnMessageCharset(const char* charset) override;
};

// One pass over `message` (written to in.eml in `dir`) into out.eml, with
// `sink` (given the text "Checked" when it has none) or without any sink.
struct PassRun {
  int result = 0;
  std::string output;
  RecordingSink sink;
};
PassRun RunPass(const ScopedTempDir& dir, const std::string& message, RecordingSink sink = {},
                bool withSink = true);

}  // namespace zel::test

#endif  // ZEL_TESTS_SUPPORT_TEST_UTIL_H_
