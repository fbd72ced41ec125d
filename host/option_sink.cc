/*
 * Answers the engine's callbacks during a pass and decides which extracted items are dropped.
 * OnExtractedFile sets up a Budget and calls Judge, which applies the drop rules, then the
 * scanner, then OpenContainer; that passes each member to JudgeMember, which writes it to a
 * temporary file and calls Judge again one level deeper. Results travel back up through the
 * Judgement of the holder, where an empty `drop` means that the pass failed. Once Fail has set
 * failed_, later callbacks decline further work. SetInput belongs before the first item, and
 * OnItemContentType before the item it describes.
 */
#include "host/option_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "decoding/name_limit.h"
#include "host/archive_members.h"
#include "host/clamd_client.h"
#include "host/glob_match.h"
#include "host/sha256.h"
#include "engine/tnef_reader.h"
#include "host/type_mismatch.h"
#include "platform/file.h"
#include "platform/temp_file.h"

namespace zel::host {

namespace {

// `size` and `sha256` describe the whole file only when `ok` is true; otherwise `error` says what
// went wrong.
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
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  // Without this test a half-read file would get a digest that looks complete.
  if (std::ferror(file)) {
    digest.error = std::strerror(errno);
  } else {
    digest.ok = true;
    digest.sha256 = sha.FinishHex();
  }
  std::fclose(file);
  return digest;
}

// Gives 0 for a file that cannot be opened or measured as well as for an empty one; callers use
// the size only to work out limits.
std::uint64_t FileBytes(const char* path) {
  platform::FileHandle file = platform::OpenFile(path, platform::OpenMode::kRead);
  if (file == platform::kInvalidFile) return 0;
  std::int64_t size = platform::FileSize(file);
  (void)platform::CloseFile(file);  // read only
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// Bytes of a member copied at a time; one buffer per open container.
constexpr std::size_t kMemberBuffer = 64 * 1024;

}  // namespace

// The judgement of one item, an engine's or a member.
struct OptionSink::Judgement {
  // Filled only when there is a trace; without one the size stays 0 and the hash empty.
  ItemDigest digest;
  std::optional<bool> drop;  // none: not judged, the pass failed
  bool unjudged = false;     // the scan failed and the item is kept (KeepUnjudgedItems)
  // The scanner's reason for dropping this very item. Empty when a rule or a member decided, or
  // when the scanner gave no name.
  std::string found;
  std::string memberReason;  // why facts.droppedBy was dropped
  ItemFacts facts;
};

// What the members below one of the engine's items may still take.
struct OptionSink::Budget {
  std::uint64_t unpackLeft = 0;  // --max-expansion
  std::uint64_t diskLeft = 0;    // --max-temp-disk, less the files alive now
  // This and diskLimit serve the wording of the limit messages; the comparisons use the two
  // amounts left above.
  std::uint64_t expansionBase = 0;
  std::uint64_t diskLimit = 0;
};

// clamd takes precedence over a scan command. An empty function is returned when neither is set,
// and Judge tests for that before it calls.
ScanFunction ScanFunctionFor(const HostOptions& options) {
  if (!options.clamdAddress.empty()) {
    // One session for the items and the message, on the servers in turn.
    std::vector<std::string> addresses = options.clamdAddresses;
    if (addresses.empty()) addresses.push_back(options.clamdAddress);
    return ClamdScanFunction(MakeClamdPool(addresses), options.scanTimeoutSeconds * 1000);
  }
  if (!options.scanCommand.empty()) {
    // Copied into the function, so that it does not depend on `options` staying alive.
    const std::vector<std::string> command = options.scanCommand;
    const int timeout = options.scanTimeoutSeconds;
    return [command, timeout](const std::string& path, const std::string& type) {
      return RunScanCommand(command, path, timeout, type);
    };
  }
  return ScanFunction();
}

// Adapts a scanner that takes only a path to ScanFunction; the type by content is ignored here,
// while a scan command receives it.
ScanFunction ClamdScanFunction(std::shared_ptr<ClamdPool> pool, int timeoutMilliseconds) {
  auto scan = ClamdSessionScanner(std::move(pool), timeoutMilliseconds);
  return [scan](const std::string& path, const std::string&) { return scan(path); };
}

// Keeps the order of first appearance: A, B, A gives "A, B". The linear search compares whole
// names, case included.
std::string FoundList(const std::vector<std::string>& found) {
  std::vector<std::string> seen;
  std::string list;
  for (const std::string& name : found) {
    bool again = false;
    for (const std::string& s : seen) again = again || s == name;
    if (again) continue;
    seen.push_back(name);
    list += (list.empty() ? "" : ", ") + name;
  }
  return list;
}

// Keeps a reference to `options` and the bare trace pointer. inspects_ is worked out once, here,
// so a rule added to the options later would not switch inspection on.
OptionSink::OptionSink(const HostOptions& options, TraceWriter* trace, ScanFunction scan)
    : options_(options), trace_(trace), scan_(std::move(scan)) {
  // Types and members matter only to someone who judges them.
  inspects_ = trace_ != nullptr || !options_.dropGlobs.empty() || !options_.dropTypeGlobs.empty() ||
              options_.Scans() || options_.dropEncrypted;
}

// Overwrites any earlier reason. The checks of failed_ before further work are what keep the first
// failure as the one reported.
void OptionSink::Fail(std::string reason) {
  failed_ = true;
  failure_ = std::move(reason);
}

void OptionSink::OnItemContentType(const char* contentTypeLine) {
  declaredType_ = contentTypeLine != nullptr ? contentTypeLine : "";
}

// With no disk limit set, the allowance is four times this size plus temporaryDiskExtraBytes, so
// an item judged before this call would get only the extra bytes.
void OptionSink::SetInput(const std::string& path) { inputBytes_ = FileBytes(path.c_str()); }

bool OptionSink::DroppedByRule(const char* name, bool html, const std::string& type) const {
  return !MatchingRule(name, html, type).empty();
}

// Tries the HTML rule, then the type patterns, then the name patterns, and returns the first
// match, which is also what the notice quotes. An unknown type skips the type patterns, so even a
// "*" there does not match it.
std::string OptionSink::MatchingRule(const char* name, bool html, const std::string& type) const {
  if (options_.dropHtml && html) return "--drop-html";
  if (!type.empty()) {
    for (const std::string& glob : options_.dropTypeGlobs) {
      if (GlobMatch(glob, type)) return "--drop-type '" + glob + "'";
    }
  }
  if (name == nullptr) return std::string();
  for (const std::string& glob : options_.dropGlobs) {
    if (GlobMatch(glob, name)) return "--drop '" + glob + "'";
  }
  return std::string();
}

// Trace() gives null once the pass has failed, so this and the similar callbacks below then write
// nothing but still answer.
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

// Returns true to have the item dropped. After a failure the answer is true at once, without
// counting or judging the item.
bool OptionSink::OnExtractedFile(const char* path, const char* name, bool html,
                                 const char* headers) {
  if (failed_) return true;
  ++offered_;
  const std::string itemName = name != nullptr ? name : "";
  Budget budget;
  if (inspects_) {
    const std::uint64_t packed = FileBytes(path);
    // A limit of 0 means none was set, and the limit is then derived from the size of the message
    // file.
    const std::uint64_t diskLimit = options_.limits.temporaryDiskBytes != 0
                                        ? options_.limits.temporaryDiskBytes
                                        : inputBytes_ * 4 + options_.limits.temporaryDiskExtraBytes;
    // A small item still may unpack to a little: as much as a 1 MiB one.
    budget.expansionBase = std::max<std::uint64_t>(packed, std::uint64_t{1} << 20);
    // With maxExpansion 100, a 200 KB item counts as 1 MiB and may unpack to 104857600 bytes,
    // while a 5 MiB item may unpack to 524288000.
    budget.unpackLeft = options_.maxExpansion * budget.expansionBase;
    budget.diskLimit = diskLimit;
    // The item's own file already takes up disk: a limit of 10000000 with an item of 2000000
    // leaves 8000000. The comparison keeps the unsigned subtraction from wrapping when the item
    // alone exceeds the limit.
    budget.diskLeft = diskLimit > packed ? diskLimit - packed : 0;
  }
  // The declared type belongs to this item alone.
  const std::string declared = std::move(declaredType_);
  // A moved-from string has no specified content. Without the clear, the next item could be
  // compared with this one's type.
  declaredType_.clear();
  Judgement judgement = Judge(path, itemName, html, declared.c_str(), 0, &budget);
  // Uses trace_ and not Trace(), which is already null if this item caused the failure; its line
  // is still written, with no verdict.
  if (trace_ != nullptr && (!failed_ || !judgement.drop)) {
    std::optional<bool> traced = judgement.drop;
    if (judgement.unjudged) traced.reset();
    trace_->OnExtractedFile(name, html, headers, judgement.digest.size, judgement.digest.sha256,
                            traced, judgement.found,
                            inspects_ ? &judgement.facts : nullptr);
  }
  // A failed item has no verdict and is not counted as dropped, although the return below answers
  // true for it.
  if (judgement.drop.value_or(false)) {
    ++dropped_;
    // What a notice in its place will say: the scanner's name for it, the
    // rule, or the member that took the archive with it.
    dropReasons_.push_back(DropReason(itemName, html, judgement));
  }
  return judgement.drop.value_or(true);
}

// Goes from the most specific cause to the least. A dropped member comes first, since the archive
// itself may match nothing; the rule is found by running MatchingRule again with the same name and
// type.
std::string OptionSink::DropReason(const std::string& name, bool html, const Judgement& j) const {
  const ItemFacts& f = j.facts;
  if (!f.droppedBy.empty()) return "its member \"" + f.droppedBy + "\" (" + j.memberReason + ")";
  if (!j.found.empty()) return "found " + j.found;
  const std::string rule = MatchingRule(name.c_str(), html, f.type);
  if (!rule.empty()) return "matched the rule " + rule;
  if (f.status == "limit") return "it passed a limit: " + f.limit;
  if (f.encryptedMembers && options_.dropEncrypted) return "it holds encrypted members";
  return "the scanner's verdict";
}

// Judges one file, at depth 0 for an engine item and deeper for members, from cheapest to dearest:
// rules first, then the scanner if no rule matched, then the contents if the scanner let it pass.
// A dropped item is thus neither scanned nor opened needlessly.
OptionSink::Judgement OptionSink::Judge(const char* path, const std::string& name, bool html,
                                        const char* declared, int depth, Budget* budget) {
  Judgement j;
  if (trace_ != nullptr) {
    j.digest = DigestFile(path);
    if (!j.digest.ok) {
      Fail("cannot read extracted item \"" + name + "\": " + j.digest.error);
      return j;
    }
  }
  if (inspects_) {
    j.facts.typed = true;
    j.facts.type = probe_.TypeOf(path);
    j.facts.mismatch = TypeMismatches(j.facts.type, declared, name);
  }
  j.drop = DroppedByRule(name.c_str(), html, j.facts.type);
  if (!*j.drop && options_.Scans()) {
    ScanResult result;
    // Calling an empty std::function would throw, so a missing scanner is answered with a reason
    // instead.
    if (scan_) {
      result = scan_(path, j.facts.type);
    } else {
      result.reason = "no scanner";
    }
    const std::string quoted = "\"" + name + "\"";
    std::string failure;
    if (result.verdict == ScanVerdict::kTimedOut) {
      failure = "scan of " + quoted + " timed out after " +
                std::to_string(options_.scanTimeoutSeconds) + " s";
    } else if (result.verdict == ScanVerdict::kFailed) {
      failure = "scan of " + quoted + " failed: " + result.reason;
    }
    if (!failure.empty() && keepUnjudged_) {
      // Only the first such failure is remembered. `drop` is false here, and the flag lets the
      // trace show that no verdict was reached.
      if (unjudged_.empty()) unjudged_ = failure;
      j.unjudged = true;
      j.drop = false;
      return j;
    }
    if (!failure.empty()) {
      Fail(failure);
      // Rule matching had set `drop` to false; it is cleared so that callers see a failure and not
      // an item that passed.
      j.drop.reset();
    } else {
      j.drop = result.verdict == ScanVerdict::kDrop;
      if (*j.drop) {
        j.found = result.reason;
        // A scan command names nothing: the verdict says who found it, the
        // same on every system (not the command's path).
        found_.push_back(!result.reason.empty()        ? result.reason
                         : options_.scanCommand.empty() ? std::string("clamd")
                                                        : std::string("scan command"));
      }
    }
  }
  // The first test matters: after a failed scan `drop` is empty and must not be dereferenced.
  if (j.drop && !*j.drop && inspects_ && budget != nullptr) {
    OpenContainer(path, name, declared, depth, *budget, j);
  }
  return j;
}

// Reads the members of an archive or TNEF file, then turns what was learned into the container's
// status and, if need be, a new verdict. `j` arrives with `drop` false and stays so unless
// something below changes it.
void OptionSink::OpenContainer(const char* path, const std::string& name, const char* declared,
                               int depth, Budget& budget, Judgement& j) {
  const std::string& type = j.facts.type;
  const bool archive = IsArchiveType(type);
  const bool tnef = !archive && IsTnefItem(type, DeclaredType(declared), name);
  if (!archive && !tnef) return;
  std::string limit;
  ContainerResult result;
  // An engine item has depth 0, so with a limit of 1 its members are judged but an archive among
  // them is not opened: 1 + 1 > 1.
  if (depth + 1 > options_.limits.nestingDepth) {
    limit = "archives nested deeper than the limit of " +
            std::to_string(options_.limits.nestingDepth) + " levels";
  } else {
    // JudgeMember returns true only for a member that was judged and kept. It reports a limit
    // passed at this level through `limit`, and everything else through `j`.
    auto visit = [&](const MemberEntry& entry, MemberData* data) {
      return JudgeMember(name, entry, data, depth + 1, budget, j, limit);
    };
    result = archive ? ReadArchiveMembers(path, type, name, visit)
                     : ReadTnefAttachments(path, visit);
  }
  // A file that only looked like a container keeps its verdict and gets no container facts. With a
  // limit set it must go on, because the depth check leaves `result` unread.
  if (result.status == ContainerStatus::kNotContainer && limit.empty()) return;
  ItemFacts& f = j.facts;
  f.container = archive ? "archive" : "tnef";
  f.encryptedMembers = f.encryptedMembers || result.encrypted;
  // The most telling status wins: a limit passed here, one passed further in, damage here, damage
  // further in, and only then complete.
  if (!limit.empty()) {
    f.status = "limit";
    f.limit = limit;
  } else if (!f.limit.empty()) {
    // A container inside passed it and was treated so; this one says where.
    f.status = "limit";
  } else if (result.status == ContainerStatus::kCorrupt ||
             result.status == ContainerStatus::kNotContainer) {
    f.status = "corrupt";
    f.error = result.error;
  } else if (!f.damagedIn.empty()) {
    // Read through, but a container inside was not: not everything was seen.
    f.status = "corrupt";
  } else {
    f.status = "complete";
  }
  // The order matters: a failure outranks everything, and a dropped member outranks the limit
  // action, so a find is not turned into a failure. Only `limit` is tested, not f.limit, because a
  // limit passed further in was acted on in that container. Under kKeep the encrypted test still
  // applies.
  if (failed_) {
    j.drop.reset();
  } else if (!f.droppedBy.empty()) {
    j.drop = true;
  } else if (!limit.empty() && options_.onLimitArchive == ArchiveLimitAction::kFail) {
    Fail("\"" + name + "\": " + limit);
    failedOnLimit_ = true;
    j.drop.reset();
  } else if (!limit.empty() && options_.onLimitArchive == ArchiveLimitAction::kDrop) {
    j.drop = true;
  } else if (f.encryptedMembers && options_.dropEncrypted) {
    j.drop = true;
  }
}

// Judges one member and records in `holder` what its container needs to know. False is returned
// for a failure, a passed limit or a dropped member; what was set in the sink, `limit` or `holder`
// tells which.
bool OptionSink::JudgeMember(const std::string& in, const MemberEntry& entry, MemberData* data,
                             int depth, Budget& budget, Judgement& holder, std::string& limit) {
  if (failed_) return false;
  const PassLimits& limits = options_.limits;
  // Engine items and members at every level share one count. With a limit of 3, one item and two
  // members reach it, and the third member is refused before it is read.
  if (offered_ + members_ >= limits.itemsPerMessage) {
    limit = "more items than the limit of " + std::to_string(limits.itemsPerMessage);
    return false;
  }
  ++members_;
  ++holder.facts.members;
  // Names grow with each level, as in "a.zip/b.zip/run.exe", and it is this full path that the
  // name patterns and the scanner messages see.
  std::string name = in + "/" + entry.name;
  // As the engine shortens names: the start and the end, where the extension is.
  ShortenName(name, limits.nameBytes);

  Judgement m;
  if (entry.encrypted || data == nullptr) {
    // Nothing to read without the password: the name is all there is to judge.
    holder.facts.encryptedMembers = true;
    m.facts.encrypted = true;
    // The type is unknown, so only the name patterns can match. Neither the scanner nor the
    // container step is reached.
    m.drop = DroppedByRule(name.c_str(), false, std::string());
  } else {
    platform::TempFile file;
    if (!file.Create("zel")) {
      Fail(platform::TempDirectory() + ": cannot create a temporary file: " + file.ErrorText());
      return false;
    }
    std::vector<char> buffer(kMemberBuffer);
    std::uint64_t written = 0;
    for (;;) {
      std::int64_t got = data->Read(buffer.data(), buffer.size());
      // A damaged member is judged by what could be read of it.
      if (got <= 0) break;
      const std::uint64_t n = static_cast<std::uint64_t>(got);
      // Both limits are tested before the write, so a member that unpacks without end never puts
      // more than the allowance on disk. The loop relies on what was really read, not on any size
      // the archive states.
      if (written + n > budget.unpackLeft) {
        limit = "members unpacked past the limit of " + std::to_string(options_.maxExpansion) +
                " times the item (" +
                std::to_string(options_.maxExpansion * budget.expansionBase) + " bytes)";
        return false;
      }
      if (written + n > budget.diskLeft) {
        limit = "temporary files over the limit of " + std::to_string(budget.diskLimit) + " bytes";
        return false;
      }
      if (!platform::WriteFile(file.Handle(), buffer.data(), static_cast<std::size_t>(n))) {
        Fail(file.Path() + ": cannot write a member of \"" + in + "\": " +
             platform::LastErrorText());
        return false;
      }
      written += n;
    }
    // Released before the member's own members are read.
    std::vector<char>().swap(buffer);
    // Taken off before Judge, so that nested members share what is left while this file still
    // exists.
    budget.unpackLeft -= written;
    budget.diskLeft -= written;
    m = Judge(file.Path().c_str(), name, false, nullptr, depth, &budget);
    (void)file.Remove();  // a leftover stays registered for the signal handler
    // Only disk space is given back, as the file is gone; unpacked bytes stay spent. With 100
    // bytes to unpack, members of 60 and 50 pass the limit, though they never exist together.
    budget.diskLeft += written;
  }
  if (trace_ != nullptr && (!failed_ || !m.drop)) {
    std::optional<bool> traced = m.drop;
    if (m.unjudged) traced.reset();
    trace_->Member(in, name, m.digest.size, m.digest.sha256, traced, m.found, m.facts);
  }
  // No verdict means the pass has failed; returning here also guards the dereference of `drop`
  // further down.
  if (!m.drop) return false;
  // The holder remembers the first damaged member, by the deepest name known, so the outermost
  // item can point to the place itself. The limit below is passed up the same way, and both are
  // recorded before the verdict so that a dropped member reports them too.
  if ((m.facts.status == "corrupt" || !m.facts.damagedIn.empty()) &&
      holder.facts.damagedIn.empty()) {
    holder.facts.damagedIn = m.facts.damagedIn.empty() ? name : m.facts.damagedIn;
  }
  if (!m.facts.limit.empty() && holder.facts.limit.empty()) {
    holder.facts.limit = m.facts.limit;
    holder.facts.limitIn = m.facts.limitIn.empty() ? name : m.facts.limitIn;
  }
  if (*m.drop) {
    // The innermost dropped member and its reason rise unchanged through all levels: if run.exe in
    // b.zip in a.zip matches a rule, a.zip names "a.zip/b.zip/run.exe" and that rule, not b.zip.
    holder.facts.droppedBy = m.facts.droppedBy.empty() ? name : m.facts.droppedBy;
    holder.memberReason = m.facts.droppedBy.empty() ? DropReason(name, false, m) : m.memberReason;
    return false;
  }
  return true;
}

bool OptionSink::AllowCertification() {
  bool answer = !options_.noCertify && !failed_;
  if (TraceWriter* t = Trace()) t->AllowCertification(answer);
  return answer;
}

bool OptionSink::GetCertificationCharset(std::string& charset) {
  if (TraceWriter* t = Trace()) t->GetCertificationCharset();
  charset = options_.certCharset;
  return true;
}

// An empty text given on the command line still counts as given. When the answer is false, `text`
// is cleared so that no old content is left in it.
bool OptionSink::GetCertificationText(std::string& text) {
  bool answer = options_.certText.has_value() && !failed_;
  if (TraceWriter* t = Trace()) t->GetCertificationText(answer);
  text = answer ? *options_.certText : std::string();
  return answer;
}

bool OptionSink::GetAuxiliaryText(std::string& text) {
  text.clear();
  return false;
}

}  // namespace zel::host
