#include "engine/tnef_reader.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/file.h"

namespace zel {

namespace {

constexpr std::uint32_t kSignature = 0x223E9F78;
constexpr int kLevelAttachment = 2;
// Attribute ids (the low 16 bits; the high ones give the type).
constexpr std::uint32_t kAttachRendData = 0x9002;
constexpr std::uint32_t kAttachTitle = 0x8010;
constexpr std::uint32_t kAttachData = 0x800F;
constexpr std::uint32_t kAttachment = 0x9005;  // the attachment's MAPI properties
// MAPI property ids and types.
constexpr std::uint16_t kLongFileName = 0x3707;
constexpr std::uint16_t kFileName = 0x3704;
constexpr std::uint16_t kDisplayName = 0x3001;
constexpr std::uint16_t kAttachDataObject = 0x3701;
constexpr std::uint16_t kTypeString8 = 0x001E;
constexpr std::uint16_t kTypeUnicode = 0x001F;
constexpr std::uint16_t kTypeBinary = 0x0102;
constexpr std::uint16_t kTypeObject = 0x000D;
constexpr std::uint16_t kMultiValued = 0x1000;
// A name longer than this is not a name; it is cut.
constexpr std::size_t kMaxName = 4096;

// Sequential reads over the file with a small buffer; a seek skips.
class TnefInput {
 public:
  explicit TnefInput(platform::FileHandle file) : file_(file) {
    size_ = platform::FileSize(file);
  }

  std::int64_t position() const { return position_; }
  std::int64_t left() const { return size_ - position_; }

  bool Read(void* out, std::size_t n) {
    unsigned char* to = static_cast<unsigned char*>(out);
    while (n > 0) {
      if (start_ == end_) {
        std::int64_t got = platform::ReadFile(file_, buffer_, sizeof buffer_);
        if (got < 0) failed_ = true;
        if (got <= 0) return false;
        start_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      std::size_t take = std::min(n, end_ - start_);
      std::memcpy(to, buffer_ + start_, take);
      to += take;
      start_ += take;
      n -= take;
      position_ += static_cast<std::int64_t>(take);
    }
    return true;
  }

  bool U16(std::uint32_t& value) {
    unsigned char b[2];
    if (!Read(b, 2)) return false;
    value = b[0] | (b[1] << 8);
    return true;
  }

  bool U32(std::uint32_t& value) {
    unsigned char b[4];
    if (!Read(b, 4)) return false;
    value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }

  bool Skip(std::int64_t n) {
    if (n < 0 || n > left()) return false;
    const std::int64_t buffered = static_cast<std::int64_t>(end_ - start_);
    if (n <= buffered) {
      start_ += static_cast<std::size_t>(n);
      position_ += n;
      return true;
    }
    position_ += n;
    start_ = end_ = 0;
    if (!platform::SeekFile(file_, position_)) failed_ = true;
    return !failed_;
  }

  // A read or seek failed, as opposed to the file ending.
  bool Failed() const { return failed_; }

 private:
  platform::FileHandle file_;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
  unsigned char buffer_[4096];
  std::size_t start_ = 0, end_ = 0;
  bool failed_ = false;
};

// One attachment as far as it has been read.
struct Attachment {
  std::string longName, fileName, displayName, title;
  std::int64_t dataOffset = -1, dataLength = 0;
  bool started = false;

  std::string Name() const {
    for (const std::string* name : {&longName, &fileName, &title, &displayName}) {
      if (!name->empty()) return *name;
    }
    return "attachment.dat";
  }
};

// UTF-16LE to UTF-8, surrogate pairs joined; a lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t c = static_cast<unsigned char>(bytes[i]) |
                      (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      std::uint32_t low = static_cast<unsigned char>(bytes[i + 2]) |
                          (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A name as bytes, cut at kMaxName, the rest skipped; a byte string ends at
// its first NUL, a UTF-16 one at its first NUL unit, and becomes UTF-8.
bool ReadName(TnefInput& in, std::uint32_t length, std::string& name, bool utf16 = false) {
  std::size_t keep = std::min<std::size_t>(length, kMaxName);
  std::string bytes(keep, '\0');
  if (keep > 0 && !in.Read(&bytes[0], keep)) return false;
  if (!in.Skip(length - keep)) return false;
  if (utf16) {
    name = Utf8FromUtf16(bytes);
    return true;
  }
  std::string::size_type nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  name = bytes;
  return true;
}

std::int64_t Padded(std::uint32_t length) { return (static_cast<std::int64_t>(length) + 3) & ~3LL; }

// The size of one value of a fixed-size property type; 0 for an unknown type.
int FixedSize(std::uint16_t type) {
  switch (type) {
    case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x000A: case 0x000B:
      return 4;
    case 0x0005: case 0x0006: case 0x0007: case 0x0014: case 0x0040:
      return 8;
    case 0x0048:
      return 16;
    default:
      return 0;
  }
}

// The attachment's MAPI properties, `end` the attribute's end: the names,
// and where its bytes are when they travel as a property.
bool ReadProperties(TnefInput& in, std::int64_t end, Attachment& a) {
  std::uint32_t count;
  if (!in.U32(count)) return false;
  for (std::uint32_t p = 0; p < count && in.position() < end; ++p) {
    std::uint32_t type, id;
    if (!in.U16(type) || !in.U16(id)) return false;
    if (id >= 0x8000) {  // a named property: its GUID and its name or number
      std::uint32_t kind, value;
      if (!in.Skip(16) || !in.U32(kind) || !in.U32(value)) return false;
      if (kind == 1 && !in.Skip(Padded(value))) return false;
    }
    const std::uint16_t base = static_cast<std::uint16_t>(type & ~kMultiValued);
    const bool variable = base == kTypeString8 || base == kTypeUnicode || base == kTypeBinary ||
                          base == kTypeObject;
    std::uint32_t values = 1;
    if (variable || (type & kMultiValued) != 0) {
      if (!in.U32(values)) return false;
    }
    if (!variable) {
      int size = FixedSize(base);
      if (size == 0) return false;  // an unknown type cannot be skipped
      if (static_cast<std::int64_t>(values) * size > end - in.position()) return false;
      if (!in.Skip(static_cast<std::int64_t>(values) * size)) return false;
      continue;
    }
    for (std::uint32_t v = 0; v < values; ++v) {
      std::uint32_t length;
      if (!in.U32(length)) return false;
      if (Padded(length) > end - in.position()) return false;
      const bool name = v == 0 && (id == kLongFileName || id == kFileName || id == kDisplayName) &&
                        (base == kTypeString8 || base == kTypeUnicode);
      if (name) {
        std::string text;
        if (!ReadName(in, length, text, base == kTypeUnicode)) return false;
        if (id == kLongFileName) a.longName = text;
        if (id == kFileName) a.fileName = text;
        if (id == kDisplayName) a.displayName = text;
        if (!in.Skip(Padded(length) - length)) return false;
      } else if (v == 0 && id == kAttachDataObject &&
                 (base == kTypeBinary || (base == kTypeObject && length >= 16))) {
        // The bytes themselves, which readers take over attAttachData; an
        // embedded message is its interface id and a TNEF stream of its own.
        a.dataOffset = in.position();
        a.dataLength = length;
        if (!in.Skip(Padded(length))) return false;
      } else {
        if (!in.Skip(Padded(length))) return false;
      }
    }
  }
  return true;
}

// An attachment's bytes, read where they lie through a handle of their own.
class RegionData : public MemberData {
 public:
  RegionData(platform::FileHandle file, std::int64_t length) : file_(file), left_(length) {}
  std::int64_t Read(void* buffer, std::size_t size) override {
    if (left_ == 0) return 0;
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(size)));
    std::int64_t got = platform::ReadFile(file_, buffer, want);
    if (got <= 0) {
      failed_ = true;
      return -1;
    }
    left_ -= got;
    return got;
  }
  bool Failed() const { return failed_; }

 private:
  platform::FileHandle file_;
  std::int64_t left_;
  bool failed_ = false;
};

// Offers a finished attachment; false when the walk ends here.
bool Offer(const std::string& path, const Attachment& a, const MemberVisitor& visit,
           ContainerResult& result) {
  if (!a.started || a.dataOffset < 0) return true;  // nothing of it to offer
  platform::FileHandle file = platform::OpenFile(path.c_str(), platform::OpenMode::kRead);
  if (file == platform::kInvalidFile || !platform::SeekFile(file, a.dataOffset)) {
    if (file != platform::kInvalidFile) (void)platform::CloseFile(file);  // read only
    result.status = ContainerStatus::kCorrupt;
    result.error = "cannot read an attachment's bytes: " + platform::LastErrorText();
    return false;
  }
  RegionData data(file, a.dataLength);
  MemberEntry entry;
  entry.name = a.Name();
  const bool go = visit(entry, &data);
  (void)platform::CloseFile(file);  // read only
  if (!go) {
    result.status = ContainerStatus::kStopped;
    return false;
  }
  if (data.Failed()) {
    result.status = ContainerStatus::kCorrupt;
    result.error = "an attachment ends early";
    return false;
  }
  return true;
}

ContainerResult Walk(const std::string& path, TnefInput& in, const MemberVisitor& visit) {
  ContainerResult result;
  std::uint32_t signature = 0, key;
  if (in.U32(signature) && signature != kSignature) {
    // An embedded message as an attachment holds: a 16-byte interface id first.
    if (in.Skip(12)) in.U32(signature);
  }
  if (in.Failed()) {
    result.status = ContainerStatus::kCorrupt;
    result.error = "cannot read: " + platform::LastErrorText();
    return result;
  }
  if (signature != kSignature) return result;
  result.status = ContainerStatus::kCorrupt;
  if (!in.U16(key)) {
    result.error = "no key after the signature";
    return result;
  }
  Attachment current;
  while (in.left() > 0) {
    unsigned char level;
    std::uint32_t attribute, length;
    if (!in.Read(&level, 1) || !in.U32(attribute) || !in.U32(length)) {
      result.error = "an attribute's header ends early";
      return result;
    }
    // The data and its two-byte checksum.
    if (static_cast<std::int64_t>(length) + 2 > in.left()) {
      result.error = "an attribute longer than the file";
      return result;
    }
    const std::int64_t end = in.position() + length;
    const std::uint32_t id = attribute & 0xFFFF;
    bool ok = true;
    if (level == kLevelAttachment && id == kAttachRendData) {
      // A new attachment begins: the one before is complete.
      if (!Offer(path, current, visit, result)) return result;
      current = Attachment();
      current.started = true;
      ok = in.Skip(length);
    } else if (level == kLevelAttachment && id == kAttachTitle) {
      ok = ReadName(in, length, current.title);
    } else if (level == kLevelAttachment && id == kAttachData) {
      current.dataOffset = in.position();
      current.dataLength = length;
      ok = in.Skip(length);
    } else if (level == kLevelAttachment && id == kAttachment) {
      // The attribute's own length bounds its properties, whatever they claim.
      ok = ReadProperties(in, end, current) && in.position() <= end && in.Skip(end - in.position());
    } else {
      ok = in.Skip(length);
    }
    if (!ok || !in.Skip(2)) {
      result.error = "a damaged attribute";
      return result;
    }
  }
  if (!Offer(path, current, visit, result)) return result;
  result.status = ContainerStatus::kComplete;
  return result;
}

}  // namespace

bool IsTnefItem(const std::string& type, const std::string& declaredType,
                const std::string& name) {
  if (type == "application/vnd.ms-tnef" || type == "application/octet-stream" ||
      declaredType == "application/ms-tnef" ||
      declaredType == "application/vnd.ms-tnef") {
    return true;
  }
  std::string base = name.substr(name.find_last_of("/\\") + 1);
  for (char& c : base) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return base == "winmail.dat";
}

ContainerResult ReadTnefAttachments(const std::string& path, const MemberVisitor& visit) {
  platform::FileHandle file = platform::OpenFile(path.c_str(), platform::OpenMode::kRead);
  if (file == platform::kInvalidFile) {
    ContainerResult result;
    result.status = ContainerStatus::kCorrupt;
    result.error = "cannot open: " + platform::LastErrorText();
    return result;
  }
  TnefInput in(file);
  ContainerResult result = Walk(path, in, visit);
  (void)platform::CloseFile(file);  // read only
  return result;
}

}  // namespace zel
