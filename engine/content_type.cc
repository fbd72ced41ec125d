#include "engine/content_type.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/mime_tokenizer.h"

namespace zel {
namespace {

constexpr char kFieldName[] = "Content-Type:";
constexpr size_t kFieldNameLength = sizeof(kFieldName) - 1;
constexpr char kLinePrefix[] = "Content-Type: ";


// Fields are compared and written only up to their first NUL, like every
// other engine string.
bool IsEmptyText(const std::string& text) { return text.c_str()[0] == '\0'; }

std::vector<ContentTypeParam>::iterator FindParam(ContentType& record, const char* name) {
  auto it = record.params.begin();
  while (it != record.params.end() && !EqualsIgnoreCase(it->name.c_str(), name)) ++it;
  return it;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An RFC 2231 parameter name: the base name, the section number (-1 when
// none) and whether its value is %-encoded. False for a plain name.
bool SplitExtendedName(const std::string& name, std::string& base, int& section, bool& encoded) {
  const std::size_t star = name.find('*');
  if (star == std::string::npos || star == 0) return false;
  base = name.substr(0, star);
  section = -1;
  encoded = false;
  std::size_t i = star + 1;
  if (i < name.size() && name[i] >= '0' && name[i] <= '9') {
    section = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
      if (section < 100000) section = section * 10 + (name[i] - '0');
    }
    if (i < name.size() && name[i] == '*') {
      encoded = true;
      ++i;
    }
  } else {
    encoded = true;
  }
  return i == name.size();
}

// %XX escapes of `value` from `from` on resolved; anything else kept as it stands.
void AppendPercentDecoded(std::string& out, const std::string& value, std::size_t from) {
  for (std::size_t i = from; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 && HexValue(value[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
}

// A parameter name as compared: up to its first NUL, ASCII case ignored.
std::string_view NameKey(const std::string& name) { return std::string_view(name.c_str()); }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

struct NameHash {
  std::size_t operator()(std::string_view name) const {
    // 64-bit FNV-1a, folded to size_t (32 bits in the Windows module).
    std::uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

struct NameEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
  }
};

// Joins every RFC 2231 form of a parameter (name*=charset'lang'%XX, the
// sections name*0=, name*1*= ...) into one parameter of the base name, in
// the place of its first section; it wins over a plain parameter of that
// name. Of several parameters of one name only the first stays, so that no
// reader can take another. The charset is not applied: the bytes stand.
// Names are looked up in hash tables, so that a sender's thousands of
// parameters cost their number, not its square.
// The first parameter of each name stays, in order; the others go (false,
// and nothing done, for a list too long for the table). The
// names are kept in an open-addressed table of indices, so that the common
// line of plain names costs no allocation a parameter.
bool KeepFirstOfEachName(std::vector<ContentTypeParam>& params) {
  // Eight bytes a slot, so that the table of a line of thousands of names
  // stays small: the low half of the hash beside the index.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t index;  // kEmpty: a free slot
  };
  constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  if (params.size() >= kEmpty) return false;  // no line holds that many
  std::size_t size = 16;
  while (size < params.size() + params.size() / 2) size <<= 1;
  const std::size_t mask = size - 1;
  std::vector<Slot> slots(size, Slot{0, kEmpty});
  std::uint32_t kept = 0;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string_view key = NameKey(params[i].name);
    const std::uint64_t mixed = static_cast<std::uint64_t>(NameHash()(key)) * 0x9E3779B97F4A7C15ull;
    const auto hash = static_cast<std::uint32_t>(mixed);
    // Placed by the high bits, so that similar names do not crowd one run of slots.
    std::size_t slot = static_cast<std::size_t>(mixed >> 32) & mask;
    bool duplicate = false;
    for (; slots[slot].index != kEmpty; slot = (slot + 1) & mask) {
      if (slots[slot].hash == hash && NameEqual()(NameKey(params[slots[slot].index].name), key)) {
        duplicate = true;
        break;
      }
    }
    if (duplicate) continue;
    if (kept != i) params[kept] = std::move(params[i]);
    slots[slot] = Slot{hash, kept++};
  }
  params.erase(params.begin() + static_cast<std::ptrdiff_t>(kept), params.end());
  return true;
}

void ResolveParams(std::vector<ContentTypeParam>& params) {
  const bool extended = std::any_of(params.begin(), params.end(), [](const ContentTypeParam& param) {
    return param.name.find('*') != std::string::npos;
  });
  if (!extended && KeepFirstOfEachName(params)) return;
  struct Section {
    int number;
    std::size_t index;
    bool encoded;
    bool operator<(const Section& o) const { return number != o.number ? number < o.number : index < o.index; }
  };
  struct Sections {
    std::vector<Section> list;
    bool joined = false;
  };
  // The sections of each base name (keys view baseName, which stays put).
  std::vector<std::string> baseName(params.size());
  std::unordered_map<std::string_view, Sections, NameHash, NameEqual> sectionsOf;
  std::vector<Sections*> sectionsAt(params.size(), nullptr);
  for (std::size_t i = 0; i < params.size(); ++i) {
    int number;
    bool encoded;
    if (!SplitExtendedName(params[i].name, baseName[i], number, encoded)) continue;
    Sections& sections = sectionsOf[NameKey(baseName[i])];
    sections.list.push_back(Section{number, i, encoded});
    sectionsAt[i] = &sections;
  }

  // What stays, in order (reserved: the keys of `kept` view its names).
  std::vector<ContentTypeParam> out;
  out.reserve(params.size());
  std::vector<bool> removed;
  std::unordered_map<std::string_view, std::size_t, NameHash, NameEqual> kept;
  kept.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (sectionsAt[i] == nullptr) {
      if (kept.count(NameKey(params[i].name)) != 0) continue;
      out.push_back(std::move(params[i]));
      removed.push_back(false);
      kept.emplace(NameKey(out.back().name), out.size() - 1);
      continue;
    }
    Sections& sections = *sectionsAt[i];
    if (sections.joined) continue;
    sections.joined = true;
    // The sections in number order; the first of each number counts.
    std::sort(sections.list.begin(), sections.list.end());
    std::string value;
    bool first = true;
    for (std::size_t k = 0; k < sections.list.size(); ++k) {
      const Section& section = sections.list[k];
      if (k > 0 && section.number == sections.list[k - 1].number) continue;
      const std::string& part = params[section.index].value;
      std::size_t from = 0;
      if (section.encoded && first) {
        // charset'language'value: the charset and language are left out.
        const std::size_t q1 = part.find('\'');
        const std::size_t q2 = q1 == std::string::npos ? q1 : part.find('\'', q1 + 1);
        if (q2 != std::string::npos) from = q2 + 1;
      }
      if (section.encoded) {
        AppendPercentDecoded(value, part, from);
      } else {
        value.append(part, from, std::string::npos);
      }
      first = false;
    }
    // A plain parameter of the same name read earlier gives way.
    const auto plain = kept.find(NameKey(baseName[i]));
    if (plain != kept.end()) {
      removed[plain->second] = true;
      kept.erase(plain);
    }
    // A %00 ends the value: every user of it reads it as a string.
    value.resize(std::strlen(value.c_str()));
    if (value.empty()) continue;
    out.push_back(ContentTypeParam{baseName[i], std::move(value)});
    removed.push_back(false);
    kept.emplace(NameKey(out.back().name), out.size() - 1);
  }
  // Plain parameters after a joined one of the same name were already skipped above.
  params.clear();
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (!removed[k]) params.push_back(std::move(out[k]));
  }
}

// The next ";" at or after `p` outside a quoted string, or the end of the text.
const char* SkipToSemicolon(const char* p) {
  bool quoted = false;
  for (; *p != '\0'; ++p) {
    if (quoted && *p == '\\' && p[1] != '\0') {
      ++p;
    } else if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && *p == ';') {
      break;
    }
  }
  return p;
}

// Reads the value of a parameter at `p` (after its "=") into `value`: a
// quoted string, or else every byte up to the next ";" or the end, trailing
// blanks left out. False when no value stands there.
bool ReadValue(const char*& p, std::string& value) {
  const char* start = p;
  while (IsBlank(*start)) ++start;
  if (*start == '"') return ReadToken(p, value);
  const char* end = std::strchr(start, ';');
  if (end == nullptr) end = start + std::strlen(start);
  const char* trimmed = end;
  while (trimmed > start && IsBlank(trimmed[-1])) --trimmed;
  value.assign(start, trimmed);
  p = end;
  return true;
}

// Parameters as readers take them: empty ones (";;") and ones without a
// value are passed over, each value runs to its ";". `p` stands after a
// ";". May throw std::bad_alloc.
void ReadRawParams(const char* p, ContentType& record) {
  // Room for as many parameters as the line can hold (each has an "=" and
  // takes at least four bytes), so that thousands of them are not moved
  // again and again as the list grows.
  const std::size_t length = std::strlen(p);
  const std::size_t equals = static_cast<std::size_t>(std::count(p, p + length, '='));
  record.params.reserve(record.params.size() + std::min(equals, length / 4 + 1));
  ContentTypeParam param;
  for (;;) {
    while (IsBlank(*p) || *p == ';') ++p;
    if (*p == '\0') break;
    const bool named = ReadToken(p, param.name);
    if (named && *p == '=') {
      ++p;
      if (ReadValue(p, param.value) && !param.name.empty() && !param.value.empty()) {
        record.params.push_back(std::move(param));
      }
    }
    // Whatever is left up to the next ";" belongs to no parameter.
    const char* next = SkipToSemicolon(p);
    if (*next == '\0') break;
    p = next + 1;
  }
}

// As ReadRawParams, with the RFC 2231 forms joined.
void ReadParams(const char* p, ContentType& record) {
  ReadRawParams(p, record);
  ResolveParams(record.params);
}

// Appends "; name=value" for each parameter, quoted where needed.
void AppendParams(std::string& line, const std::vector<ContentTypeParam>& params) {
  for (const ContentTypeParam& param : params) {
    line.append("; ");
    AppendQuoted(line, param.name.c_str());
    line.push_back('=');
    AppendQuoted(line, param.value.c_str());
  }
}

}  // namespace

std::optional<ContentType> CreateContentType(const char* type, const char* subtype) {
  if (type == nullptr || subtype == nullptr) return std::nullopt;
  try {
    return ContentType{type, subtype, {}};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<ContentType> ParseContentType(const char* line) {
  if (line == nullptr || !HasPrefixIgnoreCase(line, kFieldName)) return std::nullopt;
  const char* p = line + kFieldNameLength;
  std::optional<ContentType> result;
  try {
    result.emplace();
    ContentType& record = *result;
    // Each comparison below takes the next byte whatever it is; a NUL fails it,
    // so the scan never moves past the end of the line.
    if (!ReadToken(p, record.type) || record.type.empty()) return std::nullopt;
    if (*p++ != '/') return std::nullopt;
    if (!ReadToken(p, record.subtype) || record.subtype.empty()) return std::nullopt;
    if (*p++ != ';') return result;

    ReadParams(p, record);
  } catch (const std::bad_alloc&) {
    // Whatever was read before memory ran out stands; a record without its
    // subtype is no record.
    if (result && (result->type.empty() || result->subtype.empty())) return std::nullopt;
  }
  return result;
}

std::optional<ContentType> ParseContentTypeAsData(const char* line) {
  if (line == nullptr || !HasPrefixIgnoreCase(line, kFieldName)) return std::nullopt;
  try {
    ContentType record{"application", "octet-stream", {}};
    if (const char* semicolon = std::strchr(line + kFieldNameLength, ';')) {
      ReadParams(semicolon + 1, record);
    }
    return record;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> NormalizeParamLine(const std::string& line, std::vector<ContentTypeParam>& params) {
  params.clear();
  const char* colon = std::strchr(line.c_str(), ':');
  if (colon == nullptr) return std::nullopt;
  const char* semicolon = SkipToSemicolon(colon + 1);
  if (*semicolon == '\0') return std::nullopt;
  try {
    ContentType record;
    ReadRawParams(semicolon + 1, record);
    bool changed = false;
    for (const ContentTypeParam& param : record.params) {
      changed = changed || param.name.find('*') != std::string::npos;
    }
    const std::size_t rawCount = record.params.size();
    ResolveParams(record.params);
    params = record.params;
    if (!changed && record.params.size() == rawCount) return std::nullopt;
    // Written again from what was read, so that readers find the same.
    std::string rewritten(line.c_str(), semicolon);
    while (!rewritten.empty() && IsBlank(rewritten.back())) rewritten.pop_back();
    AppendParams(rewritten, record.params);
    return rewritten;
  } catch (const std::bad_alloc&) {
    params.clear();
    return std::nullopt;
  }
}

std::optional<std::string> FormatContentType(const ContentType& record) {
  if (IsEmptyText(record.type) || IsEmptyText(record.subtype)) return std::nullopt;
  // Room for the line as it stands unquoted: quotes, where needed, may grow
  // it once more, and a long list is not scanned twice for them.
  size_t length = sizeof(kLinePrefix) - 1 + record.type.size() + 1 + record.subtype.size();
  for (const ContentTypeParam& param : record.params) length += 3 + param.name.size() + param.value.size();
  try {
    std::string line;
    line.reserve(length);
    line.append(kLinePrefix);
    AppendQuoted(line, record.type.c_str());
    line.push_back('/');
    AppendQuoted(line, record.subtype.c_str());
    AppendParams(line, record.params);
    return line;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

const char* FindParam(const std::vector<ContentTypeParam>& params, const char* name) {
  for (const ContentTypeParam& param : params) {
    if (EqualsIgnoreCase(param.name.c_str(), name)) return param.value.c_str();
  }
  return nullptr;
}

const char* GetParam(const ContentType& record, const char* name) { return FindParam(record.params, name); }

bool AddParam(ContentType& record, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return false;
  try {
    record.params.push_back(ContentTypeParam{name, value});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool PrependParam(ContentType& record, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return false;
  try {
    record.params.insert(record.params.begin(), ContentTypeParam{name, value});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool RemoveParam(ContentType& record, const char* name) {
  auto it = FindParam(record, name);
  if (it == record.params.end()) return false;
  record.params.erase(it);
  return true;
}

}  // namespace zel
