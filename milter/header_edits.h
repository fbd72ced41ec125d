// The header edits that turn the header section the MTA holds into the one
// the pass wrote, in the milter protocol's terms: change or delete the n-th
// field of a name (names compared without regard to letter case), or add a
// field after the last one, or insert one at a place from the top. The
// engine adds its X-Zel-Checked field at the top of a message it writes back
// as read; the plan inserts it there. Otherwise the engine keeps every other field in place and
// writes the MIME fields it took out (Content-Type and the like) anew after
// them, so the plan keeps each field that is still where the output has it,
// changes a field in place when only its value moved on, deletes the rest,
// and adds what follows; the result is the output's order exactly.
#ifndef ZEL_MILTER_HEADER_EDITS_H_
#define ZEL_MILTER_HEADER_EDITS_H_

#include <string>
#include <vector>

namespace zel::milter {

struct HeaderField {
  std::string name;
  std::string value;  // every byte after the colon, folds as written (CR LF)
};

// The fields of a header section (without the empty line that ends it). A
// line that starts with a blank continues the field before it.
std::vector<HeaderField> ParseHeaderFields(const std::string& section);

struct HeaderEdit {
  enum Kind { kChange, kDelete, kAdd, kInsert };
  Kind kind;
  std::string name;
  // kChange and kDelete: 1-based among the fields of that name; kInsert:
  // the 0-based place among all fields.
  int index = 0;
  std::string value;  // for kChange and kAdd, as in HeaderField
};

// Edits in the order they must be applied: changes and deletions from the
// last field up (so every index is that of the unedited section), then the
// insertions at the top and the additions, in order.
std::vector<HeaderEdit> PlanHeaderEdits(const std::vector<HeaderField>& from,
                                        const std::vector<HeaderField>& to);

// `fields` without any X-Virus-Scanned or X-Virus-Status field (a sender's
// forged verdict), and with the milter's own two after the last field when
// `scanned` is not empty: "X-Virus-Scanned: SCANNED" and
// "X-Virus-Status: STATUS".
std::vector<HeaderField> WithVerdict(std::vector<HeaderField> fields, const std::string& scanned,
                                     const std::string& status);

// What the MTA takes as a value: LF folds, and without the negotiated
// leading space the value's leading blanks left out (the MTA puts one back).
std::string MilterValue(const std::string& value, bool leadingSpace);

}  // namespace zel::milter

#endif  // ZEL_MILTER_HEADER_EDITS_H_
