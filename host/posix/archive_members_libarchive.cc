/*
 * Walks the members of an archive or compressed file with libarchive and hands each regular file
 * to a visitor, which reads its bytes as a stream. ReadArchiveMembers opens one reader per call
 * and frees it on each way out, while the table of library functions is shared by all calls.
 * ArchiveData lends the visitor the current member and remembers a read error, so that the walk
 * can end as corrupt after the visitor returns.
 */
#include "host/archive_members.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include "platform/fault_injection.h"

namespace zel::host {
namespace {

// libarchive (and the compression libraries behind it) is loaded on the
// first archive, not at start: most passes meet none, and its dependencies
// would cost every run their pages. The table is filled once, then only read.
struct Archive {
  // The types come from the library's header, so each pointer has the right signature although
  // nothing is linked against the library.
  decltype(&archive_read_new) readNew = nullptr;
  decltype(&archive_read_free) readFree = nullptr;
  decltype(&archive_read_support_filter_all) filterAll = nullptr;
  decltype(&archive_read_support_format_all) formatAll = nullptr;
  decltype(&archive_read_support_format_raw) formatRaw = nullptr;
  decltype(&archive_read_open_filename) openFilename = nullptr;
  decltype(&archive_read_next_header) nextHeader = nullptr;
  decltype(&archive_read_data) readData = nullptr;
  decltype(&archive_read_has_encrypted_entries) hasEncrypted = nullptr;
  decltype(&archive_filter_count) filterCount = nullptr;
  decltype(&archive_error_string) errorString = nullptr;
  decltype(&archive_entry_pathname) pathname = nullptr;
  decltype(&archive_entry_filetype) filetype = nullptr;
  decltype(&archive_entry_is_encrypted) isEncrypted = nullptr;
  // True only when every pointer above was found. Callers test this one field before using any of
  // them.
  bool ok = false;
};

template <typename F>
bool Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// The static is initialised once, even when several threads arrive together. A failed load is
// remembered too and not tried again. The library is never closed, so the pointers stay valid
// until the process ends.
const Archive& LoadArchive() {
  static const Archive archive = [] {
    Archive a;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in the
    // middle of an archive. RTLD_LOCAL keeps the library's names from serving other libraries
    // loaded later.
    void* library = ::dlopen(ZEL_ARCHIVE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return a;
    // The chain stops at the first name that is missing, which leaves the later pointers null and
    // ok false.
    a.ok = Bind(library, "archive_read_new", a.readNew) &&
           Bind(library, "archive_read_free", a.readFree) &&
           Bind(library, "archive_read_support_filter_all", a.filterAll) &&
           Bind(library, "archive_read_support_format_all", a.formatAll) &&
           Bind(library, "archive_read_support_format_raw", a.formatRaw) &&
           Bind(library, "archive_read_open_filename", a.openFilename) &&
           Bind(library, "archive_read_next_header", a.nextHeader) &&
           Bind(library, "archive_read_data", a.readData) &&
           Bind(library, "archive_read_has_encrypted_entries", a.hasEncrypted) &&
           Bind(library, "archive_filter_count", a.filterCount) &&
           Bind(library, "archive_error_string", a.errorString) &&
           Bind(library, "archive_entry_pathname", a.pathname) &&
           Bind(library, "archive_entry_filetype", a.filetype) &&
           Bind(library, "archive_entry_is_encrypted", a.isEncrypted);
    return a;
  }();
  return archive;
}

// An exact comparison, so the type must come in lower case and without parameters. Tar and zip
// types give false.
bool CompressionOnly(const std::string& type) {
  static const char* const kCompressions[] = {
      "application/gzip", "application/x-gzip", "application/x-bzip2", "application/x-xz",
      "application/zstd", "application/x-lzip", "application/x-lzma", "application/x-compress",
  };
  for (const char* compression : kCompressions) {
    if (type == compression) return true;
  }
  return false;
}

// "report.exe.gz" holds "report.exe", "src.tgz" holds "src.tar".
std::string UncompressedName(const std::string& name) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
  // name. "in/a.gz" becomes "a.gz".
  std::string base = name.substr(name.find_last_of("/\\") + 1);
  std::string::size_type dot = base.rfind('.');
  // Nothing would be left of ".gz", and "report" has no extension to take off, so both get the
  // neutral name "data".
  if (dot == std::string::npos || dot == 0) return "data";
  std::string extension = base.substr(dot + 1);
  // Lowers ASCII letters only, whatever the locale. Just the copy is changed: "SRC.TGZ" gives
  // "SRC.tar".
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == "tgz" || extension == "tbz" || extension == "tbz2" || extension == "txz") {
    return base.substr(0, dot) + ".tar";
  }
  return base.substr(0, dot);
}

std::string ErrorOf(const Archive& lib, struct archive* a, const char* otherwise) {
  const char* text = lib.errorString(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(otherwise);
}

// Valid only while its member is the current one, since moving to the next header changes what the
// reader returns. It does not own the reader.
class ArchiveData : public MemberData {
 public:
  ArchiveData(const Archive& lib, struct archive* a) : lib_(lib), a_(a) {}
  std::int64_t Read(void* buffer, std::size_t size) override {
    if (platform::ShouldFail(platform::FaultSite::kRead)) {
      failed_ = true;
      error_ = "read failed (injected)";
      return -1;
    }
    // Zero means the end of the member. Any negative code, warnings included, is turned into -1
    // and recorded.
    la_ssize_t got = lib_.readData(a_, buffer, size);
    if (got < 0) {
      failed_ = true;
      error_ = ErrorOf(lib_, a_, "damaged member");
      return -1;
    }
    return static_cast<std::int64_t>(got);
  }
  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

 private:
  const Archive& lib_;
  struct archive* a_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

ContainerResult ReadArchiveMembers(const std::string& path, const std::string& type,
                                   const std::string& name, const MemberVisitor& visit) {
  ContainerResult result;
  const Archive& lib = LoadArchive();
  // Without the library, the caller gets the result in its default state, with no member visited.
  if (!lib.ok) return result;
  struct archive* a = lib.readNew();
  if (a == nullptr) return result;
  const bool compressionOnly = CompressionOnly(type);
  // Filters and formats have to be enabled before the file is opened, as opening starts the
  // detection.
  lib.filterAll(a);
  lib.formatAll(a);
  // Raw reads anything as one member: only for a file that is compressed.
  if (compressionOnly) lib.formatRaw(a);
  if (lib.openFilename(a, path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    result.status = ContainerStatus::kCorrupt;
    result.error = ErrorOf(lib, a, "cannot open the archive");
    lib.readFree(a);
    return result;
  }
  bool first = true;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = platform::ShouldFail(platform::FaultSite::kRead) ? ARCHIVE_FATAL
                                                                  : lib.nextHeader(a, &entry);
    if (status == ARCHIVE_EOF) {
      result.status = ContainerStatus::kComplete;
      break;
    }
    // A warning still leaves a usable header, so the walk goes on. Any other code ends it, with
    // the members already visited left standing.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      result.status = ContainerStatus::kCorrupt;
      result.error = ErrorOf(lib, a, "damaged archive");
      // The library answers with negative values when it cannot tell, so only a positive one
      // counts as encrypted.
      if (lib.hasEncrypted(a) > 0) result.encrypted = true;
      break;
    }
    // The raw format without a decompression filter is a file nobody compressed.
    const bool raw = compressionOnly && first && lib.filterCount(a) <= 1;
    first = false;
    if (raw) {
      result.status = ContainerStatus::kCorrupt;
      result.error = "not a compressed file";
      break;
    }
    // Folders, links and devices are passed over, and the next header call skips any data they
    // have.
    if (lib.filetype(entry) != AE_IFREG) continue;
    MemberEntry member;
    const char* memberName = lib.pathname(entry);
    // "data" is the raw format's own name for its member, so it is replaced by one derived from
    // the file: "report.exe.gz" gives "report.exe". Members of a compressed tar keep their names.
    member.name = compressionOnly && memberName != nullptr && std::string(memberName) == "data"
                      ? UncompressedName(name)
                      : memberName != nullptr ? memberName : "";
    member.encrypted = lib.isEncrypted(entry) != 0;
    if (member.encrypted) result.encrypted = true;
    ArchiveData data(lib, a);
    // An encrypted member is announced with a null stream, which the visitor has to expect. A
    // false answer ends the walk as stopped, even if a read failed meanwhile.
    if (!visit(member, member.encrypted ? nullptr : &data)) {
      result.status = ContainerStatus::kStopped;
      break;
    }
    // Checked here because the visitor may return true after a failed read.
    if (data.Failed()) {
      result.status = ContainerStatus::kCorrupt;
      result.error = data.Error();
      break;
    }
  }
  lib.readFree(a);
  return result;
}

}  // namespace zel::host
