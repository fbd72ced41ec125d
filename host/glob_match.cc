/*
 * Walks pattern and name together byte by byte, and on a mismatch returns to the latest "*" and
 * lets it take one byte more. MatchSet decides a bracket set for a single byte and also tells
 * where the set ends. The whole name must be used up, so "exe" does not match "a.exe".
 */
#include "host/glob_match.h"

#include <cstddef>

#include "engine/ascii.h"

namespace zel::host {

namespace {

unsigned char FoldCase(unsigned char c) {
  return static_cast<unsigned char>(AsciiLower(static_cast<char>(c)));
}

// A byte that is no ASCII letter comes back unchanged.
unsigned char OtherCase(unsigned char c) {
  const char lower = AsciiLower(static_cast<char>(c));
  return static_cast<unsigned char>(lower != static_cast<char>(c) ? lower : AsciiUpper(static_cast<char>(c)));
}

// The set starting at pattern[start] == '['. Returns the index just past its
// "]", or 0 when the set is not closed (the "[" is then a literal byte).
std::size_t MatchSet(std::string_view pattern, std::size_t start, unsigned char c, bool& matched) {
  std::size_t i = start + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  unsigned char other = OtherCase(c);
  bool found = false;
  bool first = true;
  while (i < pattern.size()) {
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    if (low == ']' && !first) {
      matched = found != negated;
      return i + 1;
    }
    first = false;
    unsigned char high = low;
    // In "[a-]" the "-" stands right before the closing bracket, so it is a literal byte and makes
    // no range.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = static_cast<unsigned char>(pattern[i + 2]);
      i += 3;
    } else {
      i += 1;
    }
    // Both cases are tried against the range ends as written: "C" is in "[a-f]" through "c".
    if ((c >= low && c <= high) || (other >= low && other <= high)) found = true;
  }
  return 0;
}

}  // namespace

// Iterative matching with one backtrack point, the last "*": a later "*"
// supersedes every earlier one, so the work stays quadratic at worst.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[n]);
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '*') {
        starP = p++;
        starN = n;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++n;
        continue;
      }
      if (pc == '[') {
        bool matched = false;
        std::size_t next = MatchSet(pattern, p, c, matched);
        // A closed set that rejects the byte goes on to the backtrack below; only an unclosed one
        // is compared as a plain "[".
        if (next != 0) {
          if (matched) {
            p = next;
            ++n;
            continue;
          }
        } else if (FoldCase(c) == '[') {
          ++p;
          ++n;
          continue;
        }
      } else if (FoldCase(static_cast<unsigned char>(pc)) == FoldCase(c)) {
        ++p;
        ++n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    // With "*.exe" and "a.b.exe" the "*" takes nothing, "a", "a." and then "a.b", after which the
    // rest fits.
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace zel::host
