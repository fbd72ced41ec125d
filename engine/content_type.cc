#include "engine/content_type.h"

#include <cstring>
#include <new>
#include <utility>

#include "engine/mime_tokenizer.h"

namespace zel {
namespace {

constexpr char kFieldName[] = "Content-Type:";
constexpr size_t kFieldNameLength = sizeof(kFieldName) - 1;
constexpr char kLinePrefix[] = "Content-Type: ";

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Fields are compared and written only up to their first NUL, like every
// other engine string.
bool IsEmptyText(const std::string& text) { return text.c_str()[0] == '\0'; }

std::vector<ContentTypeParam>::iterator FindParam(ContentType& record, const char* name) {
  auto it = record.params.begin();
  while (it != record.params.end() && !EqualsIgnoreCase(it->name.c_str(), name)) ++it;
  return it;
}

// Parameters up to the first malformed one; an empty name or value (a token
// of quotes only) drops just that parameter. `p` stands after a ";". May
// throw std::bad_alloc.
void ReadParams(const char* p, ContentType& record) {
  ContentTypeParam param;
  for (;;) {
    if (!ReadToken(p, param.name)) break;
    if (*p++ != '=') break;
    if (!ReadToken(p, param.value)) break;
    if (!param.name.empty() && !param.value.empty()) record.params.push_back(std::move(param));
    if (*p++ != ';') break;
  }
}

}  // namespace

bool EqualsIgnoreCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  return *a == *b;
}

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

std::optional<std::string> FormatContentType(const ContentType& record) {
  if (IsEmptyText(record.type) || IsEmptyText(record.subtype)) return std::nullopt;
  size_t length = sizeof(kLinePrefix) - 1 + QuotedLength(record.type.c_str()) + 1 +
                  QuotedLength(record.subtype.c_str());
  for (const ContentTypeParam& param : record.params) {
    length += 2 + QuotedLength(param.name.c_str()) + 1 + QuotedLength(param.value.c_str());
  }
  try {
    std::string line;
    line.reserve(length);
    line.append(kLinePrefix);
    AppendQuoted(line, record.type.c_str());
    line.push_back('/');
    AppendQuoted(line, record.subtype.c_str());
    for (const ContentTypeParam& param : record.params) {
      line.append("; ");
      AppendQuoted(line, param.name.c_str());
      line.push_back('=');
      AppendQuoted(line, param.value.c_str());
    }
    return line;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

const char* GetParam(const ContentType& record, const char* name) {
  for (const ContentTypeParam& param : record.params) {
    if (EqualsIgnoreCase(param.name.c_str(), name)) return param.value.c_str();
  }
  return nullptr;
}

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
