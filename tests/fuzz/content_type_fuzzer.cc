// The Content-Type parser and formatter. Two ways in, chosen by the first
// byte: the rest as the value of a "Content-Type:" line, or the rest split
// into a record's type, subtype and parameters. Either way a record that is
// formatted must parse back to the same record, and formatting that again
// must give the same line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/content_type.h"
#include "tests/fuzz/fuzz_util.h"

namespace zel::fuzz {
namespace {

bool SameRecord(const ContentType& a, const ContentType& b) {
  if (a.type != b.type || a.subtype != b.subtype || a.params.size() != b.params.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    if (a.params[i].name != b.params[i].name || a.params[i].value != b.params[i].value) {
      return false;
    }
  }
  return true;
}

void CheckRoundTrip(const ContentType& record) {
  std::optional<std::string> line = FormatContentType(record);
  if (!line) Fail("a record with a type and a subtype did not format");
  if (line->find('\0') != std::string::npos) Fail("a NUL in a formatted line");
  std::optional<ContentType> back = ParseContentType(line->c_str());
  if (!back) Fail("a formatted line does not parse");
  if (!SameRecord(record, *back)) Fail("a formatted line parses to another record");
  std::optional<std::string> again = FormatContentType(*back);
  if (!again || *again != *line) Fail("formatting is not stable");
  for (const ContentTypeParam& param : record.params) {
    const char* value = GetParam(*back, param.name.c_str());
    if (value == nullptr) Fail("GetParam misses a parameter");
  }
}

// Fields split at 0x01 bytes: type, subtype, then names and values in turn.
// Only fields that a parsed record can hold are kept: no NUL (texts end
// there), no empty name or value (the parser drops those), no "*" in a name
// (the parser joins such parameters into their base name) and no second
// parameter of a name (the parser keeps the first).
ContentType RecordFromFields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = text.find('\x01', start);
    fields.push_back(text.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  ContentType record;
  record.type = fields[0];
  record.subtype = fields.size() > 1 ? fields[1] : "x";
  for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
    if (fields[i].empty() || fields[i + 1].empty() || fields[i].find('*') != std::string::npos ||
        zel::GetParam(record, fields[i].c_str()) != nullptr) {
      continue;
    }
    record.params.push_back(ContentTypeParam{fields[i], fields[i + 1]});
  }
  return record;
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel::fuzz;
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  if (data[0] & 1u) {
    std::optional<zel::ContentType> record = zel::ParseContentType(("Content-Type:" + text).c_str());
    if (record) {
      if (record->type.empty() || record->subtype.empty()) Fail("a parsed record lacks its type");
      CheckRoundTrip(*record);
    }
  } else {
    zel::ContentType record = RecordFromFields(text);
    if (!record.type.empty() && !record.subtype.empty()) CheckRoundTrip(record);
  }
  return 0;
}
