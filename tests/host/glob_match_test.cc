/*
 * Runs one table of pattern, name and expected answer through GlobMatch. The rows pin down a match
 * of the whole name, letter case folded for ASCII only, and bytes rather than characters as the
 * unit. A new rule needs just a new row.
 */
#include "host/glob_match.h"

#include <gtest/gtest.h>

namespace zel::host {
namespace {

struct GlobCase {
  const char* pattern;
  const char* name;
  bool match;
};

// The row of repeated "*a" against a long run of a's has no "b" to end on, so a matcher that tried
// every split between the stars would be very slow there. In "[]]" the first "]" is a member of
// the set and the second closes it.
const GlobCase kGlobCases[] = {
    // Literals and case.
    {"a.pdf", "a.pdf", true},
    {"a.pdf", "A.PDF", true},
    {"a.pdf", "a.pd", false},
    {"a.pdf", "a.pdfx", false},
    {"", "", true},
    {"", "x", false},
    // "*" spans anything, "/" included.
    {"*.exe", "virus.exe", true},
    {"*.exe", "VIRUS.EXE", true},
    {"*.exe", ".exe", true},
    {"*.exe", "virus.exe.txt", false},
    {"*", "", true},
    {"*", "dir/sub/file", true},
    {"a*b*c", "axxbyyc", true},
    {"a*b*c", "axxbyy", false},
    {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    {"dir/*", "dir/x/y", true},
    // "?" is one byte.
    {"?.txt", "a.txt", true},
    {"?.txt", ".txt", false},
    {"??", "\xc3\xa9", true},
    // Sets, ranges, negation.
    {"[abc].doc", "b.doc", true},
    {"[abc].doc", "B.DOC", true},
    {"[abc].doc", "d.doc", false},
    {"[a-c]x", "Cx", true},
    {"[A-C]x", "bx", true},
    {"[!a-c]x", "dx", true},
    {"[!a-c]x", "Bx", false},
    {"[^a-c]x", "bx", false},
    {"[]]", "]", true},
    {"[!]]", "]", false},
    {"[a-]", "-", true},
    {"*.[ec][xo][em]", "a.com", true},
    // No escape character; an unclosed "[" is literal.
    {"\\*", "\\x", true},
    {"\\*", "*", false},
    {"a[b", "a[b", true},
    {"a[b", "ab", false},
    // Bytes above 0x7F match themselves only.
    {"\xe9*", "\xe9t\xe9.txt", true},
    {"\xe9*", "\xc9t\xe9.txt", false},
};

TEST(GlobMatchTest, Table) {
  for (const GlobCase& c : kGlobCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(GlobMatch(c.pattern, c.name), c.match);
  }
}

}  // namespace
}  // namespace zel::host
