/*
 * Parses header text into fields, plans the edits that turn one field list into another, and
 * shapes values for the MTA. A caller parses both sections, runs the wanted list through
 * WithVerdict, plans it against the received list, and passes each edit's value through
 * MilterValue when applying it. The functions share no state; values keep their folds and leading
 * blanks until that last step, so untouched fields compare equal.
 */
#include "milter/header_edits.h"

#include "engine/ascii.h"

namespace zel::milter {

std::vector<HeaderField> ParseHeaderFields(const std::string& section) {
  std::vector<HeaderField> fields;
  std::string::size_type pos = 0;
  while (pos < section.size()) {
    std::string::size_type end = section.find('\n', pos);
    end = end == std::string::npos ? section.size() : end + 1;
    std::string line = section.substr(pos, end - pos);
    pos = end;
    // The loop condition guarantees at least one byte, so line[0] is valid; a blank-led line with
    // no field before it becomes a field itself.
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      fields.back().value += line;
      continue;
    }
    std::string::size_type colon = line.find(':');
    HeaderField field;
    field.name = line.substr(0, colon);
    field.value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    fields.push_back(field);
  }
  // The last line end belongs to the section, not to the value.
  for (HeaderField& field : fields) {
    std::string& v = field.value;
    if (!v.empty() && v.back() == '\n') v.pop_back();
    if (!v.empty() && v.back() == '\r') v.pop_back();
  }
  return fields;
}

std::vector<HeaderEdit> PlanHeaderEdits(const std::vector<HeaderField>& from,
                                        const std::vector<HeaderField>& to) {
  auto sameName = [](const std::string& a, const std::string& b) {
    return EqualsIgnoreCase(a.c_str(), b.c_str());
  };
  // The engine's own fields at the top, which the section did not start with.
  std::size_t top = 0;
  // The scan stops at a field equal to the section's first, which was already there and needs no
  // insertion.
  while (top < to.size() && sameName(to[top].name, "X-Zel-Checked") &&
         !(!from.empty() && sameName(from[0].name, to[top].name) && from[0].value == to[top].value)) {
    ++top;
  }
  std::vector<HeaderEdit> inPlace;  // in field order, reversed at the end
  std::size_t j = top;
  for (std::size_t i = 0; i < from.size(); ++i) {
    const HeaderField& field = from[i];
    int index = 1;
    // Names count without regard to case, so in Received, Subject, received the last one gets
    // index 2.
    for (std::size_t k = 0; k < i; ++k) index += sameName(from[k].name, field.name) ? 1 : 0;
    if (j < to.size() && field.name == to[j].name) {
      if (field.value != to[j].value) {
        inPlace.push_back({HeaderEdit::kChange, field.name, index, to[j].value});
      }
      ++j;
      continue;
    }
    // Going from A, B, C to A, C, B deletes B here, then matches C, and leaves B over to be added.
    inPlace.push_back({HeaderEdit::kDelete, field.name, index, std::string()});
  }
  // Deleting the first of two same-named fields would renumber the second, so later fields go
  // first.
  std::vector<HeaderEdit> edits(inPlace.rbegin(), inPlace.rend());
  for (std::size_t k = 0; k < top; ++k) {
    edits.push_back({HeaderEdit::kInsert, to[k].name, static_cast<int>(k), to[k].value});
  }
  for (; j < to.size(); ++j) edits.push_back({HeaderEdit::kAdd, to[j].name, 0, to[j].value});
  return edits;
}

std::vector<HeaderField> WithVerdict(std::vector<HeaderField> fields, const std::string& scanned,
                                     const std::string& status) {
  std::vector<HeaderField> kept;
  for (HeaderField& field : fields) {
    std::string name = field.name;
    // A name with blanks before its colon is the same field to a reader.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (EqualsIgnoreCase(name.c_str(), "X-Virus-Scanned") ||
        EqualsIgnoreCase(name.c_str(), "X-Virus-Status")) {
      continue;
    }
    kept.push_back(std::move(field));
  }
  if (!scanned.empty()) {
    kept.push_back({"X-Virus-Scanned", " " + scanned});
    kept.push_back({"X-Virus-Status", " " + status});
  }
  return kept;
}

std::string MilterValue(const std::string& value, bool leadingSpace) {
  std::string out;
  std::string::size_type start = 0;
  if (!leadingSpace) {
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
  }
  for (std::string::size_type i = start; i < value.size(); ++i) {
    // Only a CR directly before LF is dropped; a lone CR stays.
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    out += value[i];
  }
  return out;
}

}  // namespace zel::milter
