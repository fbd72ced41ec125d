/*
 * Supplies the tests with file and shell helpers, a private temporary directory and a mail sink
 * that answers from its fields. RunPass ties these together: it writes a message into a
 * ScopedTempDir, runs MailProcessor over it and returns the result code, the output bytes and the
 * sink with its recorded calls. ScopedTempDir changes TMPDIR for the whole process, so objects
 * whose lifetimes overlap must be destroyed in reverse order. The file helpers report no errors: a
 * file that cannot be opened reads as an empty one.
 */
#include "tests/support/test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/mail_processor.h"

namespace zel::test {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // A quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''"; else out += c;
  }
  return out + "'";
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string SourcePath(const std::string& relative) {
  return std::string(ZEL_SOURCE_DIR) + "/" + relative;
}

std::string CorpusDirectory() {
  // The variable is taken as it stands, even when it names no directory; only the fallback below
  // is checked.
  if (const char* env = std::getenv("ZEL_CORPUS")) return env;
  std::string dir = std::string(ZEL_SOURCE_DIR) + "/../shared/corpus";
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  return std::string();
}

static void ListInto(const std::string& dir, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Following these two entries would make the recursion run in circles.
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    struct stat st;
    // stat follows symbolic links, so a linked directory is entered and a dangling link is
    // skipped.
    if (::stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ListInto(full, out);
    } else if (S_ISREG(st.st_mode)) {
      out.push_back(full);
    }
  }
  ::closedir(d);
}

std::vector<std::string> ListFilesRecursive(const std::string& dir) {
  std::vector<std::string> out;
  ListInto(dir, out);
  // readdir promises no order; sorting makes runs repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/zeltest.XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
  char* made = ::mkdtemp(pattern.data());
  path_ = made != nullptr ? made : "/tmp";
  // A subdirectory keeps the engine's temporary files apart from those that tests place through
  // File().
  tmpDir_ = path_ + "/tmp";
  ::mkdir(tmpDir_.c_str(), 0700);
  // The old value is copied before setenv, which may invalidate the pointer from getenv. An empty
  // TMPDIR counts as set here and is restored as empty.
  if (base != nullptr) {
    hadPreviousTmp_ = true;
    previousTmp_ = base;
  }
  ::setenv("TMPDIR", tmpDir_.c_str(), 1);
}

ScopedTempDir::~ScopedTempDir() {
  if (hadPreviousTmp_) {
    ::setenv("TMPDIR", previousTmp_.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  // Tests make folders of their own in it too.
  if (path_ != "/tmp") {
    // With an error code, remove_all does not throw filesystem errors out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

std::vector<std::string> ScopedTempDir::FilesWithPrefix(const std::string& prefix) const {
  std::vector<std::string> out;
  DIR* d = ::opendir(tmpDir_.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
  }
  ::closedir(d);
  return out;
}

std::string NormalizeBoundaries(const std::string& text) {
  // Eight or more uppercase hex digits match. The placeholder does not, so normalizing twice
  // changes nothing.
  static const std::regex boundary("=======ZELMAIL-[0-9A-F]{8,}=======");
  return std::regex_replace(text, boundary, "=======ZELMAIL-BOUNDARY=======");
}

bool RecordingSink::OnMessageStart(bool flag) {
  calls.push_back(std::string("OnMessageStart(") + (flag ? "1" : "0") + ")");
  return startAnswer;
}

bool RecordingSink::OnExtractedFile(const char* path, const char* name, bool html,
                                    const char* headers) {
  ExtractedItem item;
  item.name = name != nullptr ? name : "";
  item.html = html;
  // Left unset for null, so that null and empty headers stay distinct.
  if (headers != nullptr) item.headers = std::string(headers);
  item.bytes = ReadFileBytes(path);
  bool drop = std::find(dropNames.begin(), dropNames.end(), item.name) != dropNames.end();
  if (dropHtml && html) drop = true;
  // Asked even when the item is already dropped, and before the item is moved into items.
  if (dropIf && dropIf(item)) drop = true;
  calls.push_back("OnExtractedFile(" + item.name + "," + (html ? "1" : "0") + "," +
                  (headers != nullptr ? "headers" : "null") + ")");
  items.push_back(std::move(item));
  return drop;
}

bool RecordingSink::AllowExtraction() {
  calls.push_back("AllowExtraction");
  return allowExtraction;
}

bool RecordingSink::AllowCertification() {
  calls.push_back("AllowCertification");
  return allowCertification;
}

bool RecordingSink::GetCertificationText(std::string& text) {
  calls.push_back("GetCertificationText");
  text.clear();
  if (!certificationText) return false;
  text = *certificationText;
  return true;
}

bool RecordingSink::GetAuxiliaryText(std::string& text) {
  calls.push_back("GetAuxiliaryText");
  text.clear();
  return false;
}

bool RecordingSink::GetCertificationCharset(std::string& charset) {
  calls.push_back("GetCertificationCharset");
  charset = certificationCharset;
  return true;
}

bool RecordingSink::GetCheckedMark(std::string& mark) {
  calls.push_back("GetCheckedMark");
  mark = checkedMark;
  return true;
}

bool RecordingSink::OnMessageHeaders(const char* headers) {
  calls.push_back("OnMessageHeaders");
  headerBlocks.push_back(headers != nullptr ? headers : "");
  return true;
}

bool RecordingSink::OnMessageCharset(const char* charset) {
  calls.push_back(std::string("OnMessageCharset(") + (charset != nullptr ? charset : "") + ")");
  charsets.push_back(charset != nullptr ? charset : "");
  return true;
}

PassRun RunPass(const ScopedTempDir& dir, const std::string& message, RecordingSink sink,
                bool withSink) {
  PassRun run;
  run.sink = std::move(sink);
  // Without a text GetCertificationText would fail; an empty string counts as a text and is kept.
  if (!run.sink.certificationText) run.sink.certificationText = "Checked";
  WriteFileBytes(dir.File("in.eml"), message);
  MailProcessor engine;
  // Points at the sink inside run, so the recorded calls are in what the caller receives.
  if (withSink) engine.sink = &run.sink;
  run.result = engine.Process(dir.File("in.eml").c_str(), dir.File("out.eml").c_str(), false);
  run.output = ReadFileBytes(dir.File("out.eml"));
  return run;
}

}  // namespace zel::test
