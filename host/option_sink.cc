#include "host/option_sink.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "host/clamd_client.h"
#include "host/glob_match.h"
#include "host/sha256.h"

namespace zel::host {

namespace {

struct ItemDigest {
  bool ok = false;
  std::uint64_t size = 0;
  std::string sha256;
  std::string error;
};

// Streams the item through the digest; the engine deletes the file as soon as
// OnExtractedFile returns, so this is the only chance to look at it.
ItemDigest DigestFile(const char* path) {
  ItemDigest digest;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    digest.error = std::strerror(errno);
    return digest;
  }
  Sha256 sha;
  std::vector<unsigned char> buffer(64 * 1024);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    sha.Update(buffer.data(), n);
    digest.size += n;
  }
  if (std::ferror(file)) {
    digest.error = std::strerror(errno);
  } else {
    digest.ok = true;
    digest.sha256 = sha.FinishHex();
  }
  std::fclose(file);
  return digest;
}

}  // namespace

ScanFunction ScanFunctionFor(const HostOptions& options) {
  if (!options.clamdAddress.empty()) {
    const std::string address = options.clamdAddress;
    const int timeout = options.scanTimeoutSeconds * 1000;
    return [address, timeout](const std::string& path) {
      return ScanWithClamd(address, path, timeout);
    };
  }
  if (!options.scanCommand.empty()) {
    const std::vector<std::string> command = options.scanCommand;
    const int timeout = options.scanTimeoutSeconds;
    return [command, timeout](const std::string& path) {
      return RunScanCommand(command, path, timeout);
    };
  }
  return ScanFunction();
}

OptionSink::OptionSink(const HostOptions& options, TraceWriter* trace, ScanFunction scan)
    : options_(options), trace_(trace), scan_(std::move(scan)) {}

void OptionSink::Fail(std::string reason) {
  failed_ = true;
  failure_ = std::move(reason);
}

bool OptionSink::DroppedByRule(const char* name, bool html) const {
  if (options_.dropHtml && html) return true;
  if (name == nullptr) return false;
  for (const std::string& glob : options_.dropGlobs) {
    if (GlobMatch(glob, name)) return true;
  }
  return false;
}

bool OptionSink::OnMessageStart(bool flag) {
  if (TraceWriter* t = Trace()) t->OnMessageStart(flag);
  return true;
}

bool OptionSink::GetCheckedMark(std::string& mark) {
  if (TraceWriter* t = Trace()) t->GetCheckedMark();
  mark = options_.mark;
  return true;
}

bool OptionSink::OnMessageHeaders(const char* headers) {
  if (TraceWriter* t = Trace()) t->OnMessageHeaders(headers);
  return true;
}

bool OptionSink::OnMessageCharset(const char* charset) {
  if (TraceWriter* t = Trace()) t->OnMessageCharset(charset);
  return true;
}

bool OptionSink::AllowExtraction() {
  // After a failure nothing more is worth decoding.
  bool answer = !options_.noExtract && !failed_;
  if (TraceWriter* t = Trace()) t->AllowExtraction(answer);
  return answer;
}

bool OptionSink::OnExtractedFile(const char* path, const char* name, bool html,
                                 const char* headers) {
  if (failed_) return true;
  ++offered_;
  ItemDigest digest;
  if (trace_ != nullptr) {
    digest = DigestFile(path);
    if (!digest.ok) {
      Fail("cannot read extracted item \"" + std::string(name != nullptr ? name : "") +
           "\": " + digest.error);
      trace_->OnExtractedFile(name, html, headers, digest.size, digest.sha256, std::nullopt);
      return true;
    }
  }
  std::optional<bool> drop = DroppedByRule(name, html);
  std::string found;
  if (!*drop && options_.Scans()) {
    ScanResult result;
    if (scan_) {
      result = scan_(path);
    } else {
      result.reason = "no scanner";
    }
    const std::string quoted = "\"" + std::string(name != nullptr ? name : "") + "\"";
    std::string failure;
    if (result.verdict == ScanVerdict::kTimedOut) {
      failure = "scan of " + quoted + " timed out after " +
                std::to_string(options_.scanTimeoutSeconds) + " s";
    } else if (result.verdict == ScanVerdict::kFailed) {
      failure = "scan of " + quoted + " failed: " + result.reason;
    }
    if (!failure.empty() && keepUnjudged_) {
      if (unjudged_.empty()) unjudged_ = failure;
      if (trace_ != nullptr) {
        trace_->OnExtractedFile(name, html, headers, digest.size, digest.sha256, std::nullopt);
      }
      return false;
    }
    if (!failure.empty()) {
      Fail(failure);
      drop.reset();
    } else {
      drop = result.verdict == ScanVerdict::kDrop;
      if (*drop) {
        found = result.reason;
        // A scan command names nothing: the verdict names the command.
        found_.push_back(!result.reason.empty()        ? result.reason
                         : options_.scanCommand.empty() ? std::string("clamd")
                                                        : options_.scanCommand[0]);
      }
    }
  }
  if (trace_ != nullptr) {
    trace_->OnExtractedFile(name, html, headers, digest.size, digest.sha256, drop, found);
  }
  if (drop.value_or(false)) ++dropped_;
  return drop.value_or(true);
}

bool OptionSink::AllowCertification() {
  bool answer = !options_.noCertify && !failed_ && unjudged_.empty();
  if (TraceWriter* t = Trace()) t->AllowCertification(answer);
  return answer;
}

bool OptionSink::GetCertificationCharset(std::string& charset) {
  if (TraceWriter* t = Trace()) t->GetCertificationCharset();
  charset = options_.certCharset;
  return true;
}

bool OptionSink::GetCertificationText(std::string& text) {
  bool answer = options_.certText.has_value() && !failed_ && unjudged_.empty();
  if (TraceWriter* t = Trace()) t->GetCertificationText(answer);
  text = answer ? *options_.certText : std::string();
  return answer;
}

bool OptionSink::GetAuxiliaryText(std::string& text) {
  text.clear();
  return false;
}

}  // namespace zel::host
