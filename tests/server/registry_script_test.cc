/*
 * Runs registry scripts through the interpreter against an in-memory registry and compares result
 * codes, the dumped key tree and the change log with expected text. Interpreter bundles the
 * registry, code page and substitution table; its registry lives on between runs, so a test can
 * register, alter the tree from outside and then unregister. The ModuleScript fixture loads the
 * module's real script and takes the class id from it, so the expected trees follow that file. The
 * remaining tests drive the token reader, variable substitution, whole scripts and the key helpers
 * directly, and table cases build their own registry so that none depends on another.
 */
#include "server/registry_script.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/server/memory_registry.h"

namespace zel {
namespace {

using test::MemoryRegistry;
using test::TestCodePage;

// Binary mode keeps the CR LF pairs that the shape test counts. A file that cannot be opened
// yields an empty string, not an error, so callers must check what they got; SetUp does so through
// the line count.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(ZEL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at the CR LF pair and nothing else, so a lone LF stays inside its line where
// HasTheFixedShape can find it. "a\r\nb" and "a\r\nb\r\n" both give {"a", "b"}: a final line end
// adds no empty line, and empty text gives no lines.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back(text.substr(start));  // an unterminated rest
  return lines;
}

// One interpreter run against a fresh in-memory registry.
struct Interpreter {
  // Readers hold pointers to these three members, so the Interpreter must outlive any reader taken
  // from it.
  MemoryRegistry registry;
  TestCodePage codePage;
  SubstitutionTable table;

  // The registry and the code page must agree on double-byte names. Otherwise the interpreter
  // could accept a name as one key that the registry then splits at a trail byte equal to a
  // backslash.
  explicit Interpreter(bool doubleByte = false) : codePage(doubleByte) {
    registry.SetDoubleByteNames(doubleByte);
  }

  // Leaves the read position to the caller: the token tests point it at their text, while Run
  // hands its script to RunScript.
  ScriptReader Reader() {
    ScriptReader reader;
    reader.table = &table;
    reader.registry = &registry;
    reader.codePage = &codePage;
    return reader;
  }
  // Runs one script in either direction on the current registry. The handle check follows failed
  // runs too, so error paths must also close their keys; being an EXPECT, it reports a leak and
  // still returns the result for the caller to compare.
  HResult Run(const std::string& script, bool registering) {
    ScriptReader reader = Reader();
    HResult hr = RunScript(reader, script.c_str(), registering);
    EXPECT_EQ(registry.OpenHandles(), 0u) << "a key handle was left open";
    return hr;
  }
  HResult Register(const std::string& script) { return Run(script, true); }
  HResult Unregister(const std::string& script) { return Run(script, false); }
};

// ---- The module's own script ------------------------------------------------

class ModuleScript : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may rely on 24 lines and a
  // filled-in clsid.
  void SetUp() override {
    script = ReadSource("resources/zelmail.rgs");
    std::vector<std::string> lines = SplitCrLf(script);
    // Must come before lines[13] is read, which would be out of bounds for a missing or shortened
    // script.
    ASSERT_EQ(lines.size(), 24u);
    // Line 14: ForceRemove {CLSID} = s '...'
    std::istringstream words(lines[13]);
    // Extraction stops at blanks, so the second word is the class id with its braces, in the form
    // used both as a key name and as a value.
    std::string keyword;
    words >> keyword >> clsid;
    ASSERT_EQ(keyword, "ForceRemove");
  }

  // The script places %MODULE% inside a quoted token, where a single apostrophe would end the
  // token early. Doubling turns O'Brien into O''Brien, which the token reader reads back as
  // O'Brien.
  void SetModulePath(Interpreter& run, const std::u16string& path) {
    run.table.pairs.push_back({u"Module", DoubleApostrophes(path)});
  }

  // Builds the expected Dump() after registration, whose lines are sorted as text rather than in
  // tree order. Hence ZEL.ZelMailTest.7 and its CLSID stand between ZEL.ZelMailTest and
  // ZEL.ZelMailTest\CLSID: the period (0x2E) sorts before the backslash (0x5C). A key added to the
  // script must be inserted here at its sorted place.
  std::string Registered(const std::string& modulePath) const {
    const std::string key = "HKCR\\CLSID\\" + clsid;
    return "HKCR\\CLSID\n" +
           key + "\n" +
           key + " @ = sz \"Zel Mail Test Class\"\n" +
           key + "\\InprocServer32\n" +
           key + "\\InprocServer32 @ = sz \"" + modulePath + "\"\n" +
           key + "\\InprocServer32 [ThreadingModel] = sz \"Apartment\"\n" +
           key + "\\ProgID\n" +
           key + "\\ProgID @ = sz \"ZEL.ZelMailTest.7\"\n" +
           key + "\\VersionIndependentProgID\n" +
           key + "\\VersionIndependentProgID @ = sz \"ZEL.ZelMailTest\"\n" +
           "HKCR\\ZEL.ZelMailTest\n"
           "HKCR\\ZEL.ZelMailTest @ = sz \"Zel Mail Test Class\"\n"
           "HKCR\\ZEL.ZelMailTest.7\n"
           "HKCR\\ZEL.ZelMailTest.7 @ = sz \"Zel Mail Test Class\"\n"
           "HKCR\\ZEL.ZelMailTest.7\\CLSID\n"
           "HKCR\\ZEL.ZelMailTest.7\\CLSID @ = sz \"" + clsid + "\"\n"
           "HKCR\\ZEL.ZelMailTest\\CLSID\n"
           "HKCR\\ZEL.ZelMailTest\\CLSID @ = sz \"" + clsid + "\"\n"
           "HKCR\\ZEL.ZelMailTest\\CurVer\n"
           "HKCR\\ZEL.ZelMailTest\\CurVer @ = sz \"ZEL.ZelMailTest.7\"\n";
  }

  std::string script;
  std::string clsid;
};

// Pins the script's bytes: its size, line ends, indentation and the places that must agree with
// each other. An edit to the resource needs the matching numbers changed here.
TEST_F(ModuleScript, HasTheFixedShape) {
  EXPECT_EQ(script.size(), 547u);
  // RunScript receives the script as a C string, so an embedded NUL would silently cut it short.
  EXPECT_EQ(script.find('\0'), std::string::npos);
  ASSERT_GE(script.size(), 2u);
  EXPECT_EQ(script.substr(script.size() - 2), "\r\n");
  std::vector<std::string> lines = SplitCrLf(script);
  // Leading tabs expected on each of the 24 lines. An empty line fails as well, since
  // find_first_not_of then returns npos instead of a count.
  const int tabs[24] = {0, 0, 1, 1, 2, 1, 1, 1, 2, 2, 1, 1, 1, 2, 2, 3, 3, 3, 3, 4, 3, 2, 1, 0};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    std::size_t indent = lines[i].find_first_not_of('\t');
    EXPECT_EQ(indent, static_cast<std::size_t>(tabs[i]));
    EXPECT_EQ(lines[i].find('\n'), std::string::npos);
  }
  // 32 hex digits, 4 hyphens and 2 braces.
  ASSERT_EQ(clsid.size(), 38u);
  EXPECT_EQ(lines[4], "\t\tCLSID = s '" + clsid + "'");
  EXPECT_EQ(lines[8], lines[4]);
  EXPECT_EQ(lines[17], "\t\t\tInprocServer32 = s '%MODULE%'");
}

TEST_F(ModuleScript, RegistersTheTableAndUnregistersEverythingButClsid) {
  Interpreter run;
  SetModulePath(run, u"C:\\Program Files\\ZEL\\zelmail.dll");
  ASSERT_EQ(run.Register(script), kHrOk);
  EXPECT_EQ(run.registry.Dump(), Registered("C:\\Program Files\\ZEL\\zelmail.dll"));

  // The second run starts from a full tree, so it covers ForceRemove on an existing key and the
  // rewriting of existing values.
  ASSERT_EQ(run.Register(script), kHrOk);
  EXPECT_EQ(run.registry.Dump(), Registered("C:\\Program Files\\ZEL\\zelmail.dll"))
      << "registering twice must equal registering once";

  // HKCR\CLSID stays although this registration created it, because other classes live under that
  // key.
  ASSERT_EQ(run.Unregister(script), kHrOk);
  EXPECT_EQ(run.registry.Dump(), "HKCR\\CLSID\n");

  // Clearing first makes the log cover the second unregistration alone. An empty log is stronger
  // than an equal dump, which would also match if something were deleted and written again.
  run.registry.ClearLog();
  EXPECT_EQ(run.Unregister(script), kHrOk);
  EXPECT_EQ(run.registry.Dump(), "HKCR\\CLSID\n");
  EXPECT_TRUE(run.registry.log().empty()) << "a second unregistration changed something";
}

TEST_F(ModuleScript, ModulePathWithApostropheArrivesUnchanged) {
  Interpreter run;
  // Holds single and already doubled apostrophes: ''files'' travels through the script as
  // ''''files'''' and must come back with two on each side, not one.
  SetModulePath(run, u"C:\\O'Brien's ''files''\\zelmail.dll");
  ASSERT_EQ(run.Register(script), kHrOk);
  EXPECT_EQ(run.registry.Value("HKCR\\CLSID\\" + clsid + "\\InprocServer32", ""),
            "sz \"C:\\O'Brien's ''files''\\zelmail.dll\"");
}

TEST_F(ModuleScript, RegistrationRebuildsTheClassKeyAndSparesOtherClasses) {
  Interpreter run;
  SetModulePath(run, u"C:\\m.dll");
  const std::string key = "HKCR\\CLSID\\" + clsid;
  // Puts a nested key and a named value under the class key, neither of which the script mentions,
  // so they can disappear only if the whole key is deleted before it is rebuilt.
  run.registry.PutString(key + "\\Stale\\Deeper", "x", "old");
  run.registry.PutString(key, "Named", "old");
  // A neighbouring class that must survive both the forced deletion and the unregistration.
  run.registry.PutString("HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", "",
                         "other.dll");
  ASSERT_EQ(run.Register(script), kHrOk);
  EXPECT_FALSE(run.registry.HasKey(key + "\\Stale"));
  // An empty result means the value is missing; an existing string value would come back with its
  // "sz" prefix.
  EXPECT_EQ(run.registry.Value(key, "Named"), "");

  ASSERT_EQ(run.Unregister(script), kHrOk);
  EXPECT_EQ(run.registry.Dump(),
            "HKCR\\CLSID\n"
            "HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}\n"
            "HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32\n"
            "HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32 @ = sz "
            "\"other.dll\"\n");
}

TEST_F(ModuleScript, UnregistrationLeavesAProgIdKeyThatOthersExtended) {
  Interpreter run;
  SetModulePath(run, u"C:\\m.dll");
  ASSERT_EQ(run.Register(script), kHrOk);
  // Adds a subkey as another program might. The ProgID key must then stay, while the subkeys that
  // the script names, CLSID and CurVer, are still removed from it.
  run.registry.PutString("HKCR\\ZEL.ZelMailTest\\Shell\\Open", "", "theirs");
  ASSERT_EQ(run.Unregister(script), kHrOk);
  EXPECT_TRUE(run.registry.HasKey("HKCR\\ZEL.ZelMailTest\\Shell\\Open"));
  EXPECT_FALSE(run.registry.HasKey("HKCR\\ZEL.ZelMailTest\\CLSID"));
  EXPECT_FALSE(run.registry.HasKey("HKCR\\ZEL.ZelMailTest\\CurVer"));
  EXPECT_FALSE(run.registry.HasKey("HKCR\\ZEL.ZelMailTest.7"));
  EXPECT_FALSE(run.registry.HasKey("HKCR\\CLSID\\" + clsid));
}

// A root block that fails to register is then unregistered with the same text. That undo works
// from the names in the script, not from a record of what was written, so it can leave old keys in
// place or take them away, depending on where the failure happened.
TEST_F(ModuleScript, FailedRegistrationTakesOutWhatTheBlockNames) {
  struct Case {
    const char* name;
    std::string denied;
    std::string dump;
  };
  const Case cases[] = {
      // Nothing was written; the left-over key lies behind a missing key
      // without a block, which is only parsed.
      {"first key", "HKCR\\ZEL.ZelMailTest.7",
       "HKCR\\CLSID\nHKCR\\ZEL.ZelMailTest\nHKCR\\ZEL.ZelMailTest\\CurVer\n"
       "HKCR\\ZEL.ZelMailTest\\CurVer @ = sz \"left over\"\n"},
      // What the block names goes, also what was there before the attempt.
      {"deep key", "HKCR\\CLSID\\" + clsid + "\\InprocServer32", "HKCR\\CLSID\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interpreter run;
    SetModulePath(run, u"C:\\m.dll");
    // Both keys exist before the attempt, so the dump shows how the undo treats keys that this run
    // did not create.
    run.registry.PutKey("HKCR\\CLSID");
    run.registry.PutString("HKCR\\ZEL.ZelMailTest\\CurVer", "", "left over");
    // Stays in force during the undo as well, which therefore meets the same denied key again.
    run.registry.Deny(c.denied);
    EXPECT_EQ(run.Register(script), kHrDispException);
    EXPECT_EQ(run.registry.Dump(), c.dump);
  }
}

// ---- Tokens -------------------------------------------------------------------

TEST(ReadScriptToken, SplitsQuotesAndKeepsOddCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> tokens;  // read until the text ends
    HResult last;                     // the result of the read after them
    bool doubleByte;
  };
  const Case cases[] = {
      {"blanks of every kind", "a b\tc\r\nd  ", {"a", "b", "c", "d"}, kHrDispException, false},
      {"doubled apostrophes", "'it''s' '''' ''", {"it's", "'", ""}, kHrDispException, false},
      {"blanks inside quotes", "'a b\tc' x", {"a b\tc", "x"}, kHrDispException, false},
      {"unquoted keeps apostrophes, braces and equals", "don't {x} =y a'b'",
       {"don't", "{x}", "=y", "a'b'"}, kHrDispException, false},
      {"quote not closed", "'open", {}, kHrDispException, false},
      {"ends on a doubled apostrophe", "'x''", {}, kHrDispException, false},
      {"nothing but blanks", " \r\n\t", {}, kHrDispException, false},
      // 0x81 leads a double-byte character; the apostrophe after it is its trail byte.
      {"double-byte character swallows a quote", "'\x81'x' y", {"\x81'x", "y"}, kHrDispException,
       true},
      {"single-byte reading of the same text", "'\x81'x' y", {"\x81", "x'", "y"}, kHrDispException,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interpreter run(c.doubleByte);
    ScriptReader reader = run.Reader();
    reader.position = c.text.c_str();
    // One buffer serves successive reads, so the comparison also shows that a short token after a
    // longer one is properly terminated.
    char token[kTokenBufferSize];
    for (const std::string& want : c.tokens) {
      ASSERT_EQ(ReadScriptToken(reader, token), kHrOk);
      EXPECT_EQ(std::string(token), want);
    }
    // Running out of text and an unclosed quote give the same error, so a caller cannot tell them
    // apart by the result.
    EXPECT_EQ(ReadScriptToken(reader, token), c.last);
  }
}

// Tests the limit from both sides, plain and quoted. The quotes do not count: a quoted token at
// the limit occupies 4096 bytes of script for its 4094 bytes of content, and one byte more is an
// error rather than a truncation.
TEST(ReadScriptToken, HoldsAtMost4094Bytes) {
  for (bool quoted : {false, true}) {
    for (std::size_t length : {kMaxTokenBytes, kMaxTokenBytes + 1}) {
      SCOPED_TRACE((quoted ? "quoted, " : "plain, ") + std::to_string(length));
      std::string body(length, 'k');
      std::string text = quoted ? "'" + body + "'" : body;
      Interpreter run;
      ScriptReader reader = run.Reader();
      // The reader points into this string, so it must stay alive and unchanged while tokens are
      // read.
      reader.position = text.c_str();
      char token[kTokenBufferSize];
      HResult hr = ReadScriptToken(reader, token);
      if (length == kMaxTokenBytes) {
        ASSERT_EQ(hr, kHrOk);
        EXPECT_EQ(std::string(token), body);
      } else {
        EXPECT_EQ(hr, kHrDispException);
      }
    }
  }
}

// ---- Variables ----------------------------------------------------------------

TEST(SubstituteVariables, ExpandsModuleAndPercentSigns) {
  struct Case {
    const char* name;
    std::string text;
    HResult hr;
    std::string expanded;
  };
  // The longest name that is still looked up. It fails as unknown with kHrDispException, whereas
  // one byte more fails with kHrFail for its length.
  const std::string name31(31, 'v');
  const Case cases[] = {
      {"two percent signs", "100%% sure %%MODULE%%", kHrOk, "100% sure %MODULE%"},
      {"upper case", "'%MODULE%'", kHrOk, "'C:\\50%x%.dll'"},
      {"lower case", "%module%|%Module%", kHrOk, "C:\\50%x%.dll|C:\\50%x%.dll"},
      {"other variable", "%MODULE% %Other%", kHrDispException, ""},
      {"no closing sign", "ok %MODULE", kHrDispException, ""},
      {"empty name", "%%%", kHrDispException, ""},
      {"31-byte name", "%" + name31 + "%", kHrDispException, ""},
      {"32-byte name", "%" + name31 + "v%", kHrFail, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interpreter run;
    // The value is not scanned again: its percent signs stay as they are.
    run.table.pairs.push_back({u"Module", u"C:\\50%x%.dll"});
    ScriptReader reader = run.Reader();
    // A marker that shows the output is written on success alone; a failure midway, as in "ok
    // %MODULE", must not leave the expanded part behind.
    std::string expanded = "untouched";
    EXPECT_EQ(SubstituteVariables(reader, c.text.c_str(), &expanded), c.hr);
    EXPECT_EQ(expanded, c.hr == kHrOk ? c.expanded : "untouched");
  }
}

// The bad variable sits inside key A, which would already exist if expansion happened during the
// walk. The log is checked because a dump would look the same had A been created and then undone.
TEST(SubstituteVariables, UnknownVariableFailsBeforeAnyKeyIsTouched) {
  Interpreter run;
  EXPECT_EQ(run.Register("HKCU { A { B = s '%Module%' } }"), kHrDispException);
  EXPECT_TRUE(run.registry.log().empty());
}

// ---- Whole scripts --------------------------------------------------------------

TEST(RunScript, RegistersScripts) {
  struct Case {
    const char* name;
    std::string script;
    HResult hr;
    std::string dump;
  };
  // The longest value name accepted; the next case appends one more "n" to reach 260 bytes and
  // must fail.
  const std::string name259(259, 'n');
  const Case cases[] = {
      // Root blocks
      {"empty script", "", kHrOk, ""},
      {"only blanks", " \r\n\t ", kHrDispException, ""},
      {"short root name in lower case", "hkcu { A }", kHrOk, "HKCU\\A\n"},
      {"long root name", "HKEY_CURRENT_USER { A }", kHrOk, "HKCU\\A\n"},
      {"classes root by both names", "HKCR { A } HKEY_CLASSES_ROOT { B }", kHrOk,
       "HKCR\\A\nHKCR\\B\n"},
      {"unknown root", "HKCU { A } HKXX { B }", kHrDispException, "HKCU\\A\n"},
      {"root without brace", "HKCU A", kHrDispException, ""},
      {"block not closed", "HKCU { A", kHrDispException, ""},
      {"brace glued to a name opens no block", "HKCU { A{ }", kHrOk, "HKCU\\A{\n"},
      // Values
      {"all value types", "HKCU { A = s 'd' { val S = s 'it''s' val N = d '4294967295' "
       "val B = b '0A1b' val Z = b 'zz' val E = b '' } }", kHrOk,
       "HKCU\\A\nHKCU\\A @ = sz \"d\"\nHKCU\\A [B] = binary 0a1b\nHKCU\\A [E] = binary\n"
       "HKCU\\A [N] = dword 4294967295\nHKCU\\A [S] = sz \"it's\"\nHKCU\\A [Z] = binary 00\n"},
      {"type letters in any case", "HKCU { A = S 'x' { val D = D '7' } }", kHrOk,
       "HKCU\\A\nHKCU\\A @ = sz \"x\"\nHKCU\\A [D] = dword 7\n"},
      {"value directly under the root", "HKCU { val V = s 'x' }", kHrOk,
       "HKCU [V] = sz \"x\"\n"},
      {"odd number of hex digits", "HKCU { A { val B = b '0A1' } }", kHrFail, ""},
      {"unknown type letter", "HKCU { A { val B = q 'x' } }", kHrDispException, ""},
      {"val without equals sign", "HKCU { A { val B 'x' } }", kHrDispException, ""},
      {"number that is none", "HKCU { A { val N = d 'twelve' } }", kHrDispException, ""},
      {"259-byte value name", "HKCU { val " + name259 + " = s 'x' }", kHrOk,
       "HKCU [" + name259 + "] = sz \"x\"\n"},
      {"260-byte value name", "HKCU { A val " + name259 + "n = s 'x' }", kHrDispException, ""},
      // Key names
      {"backslash in a key name", "HKCU { A B\\C }", kHrDispException, ""},
      {"backslash in a forced name", "HKCU { ForceRemove A\\B }", kHrDispException, ""},
      {"nested blocks", "HKCU { A { B { C = s 'c' } } D }", kHrOk,
       "HKCU\\A\nHKCU\\A\\B\nHKCU\\A\\B\\C\nHKCU\\A\\B\\C @ = sz \"c\"\nHKCU\\D\n"},
      {"block after a value walks under the level's key",
       "HKCU { A { K val V = s 'x' { Inner } } }", kHrOk,
       "HKCU\\A\nHKCU\\A [V] = sz \"x\"\nHKCU\\A\\K\nHKCU\\A\\K\\Inner\n"},
      {"block after a value before any key", "HKCU { A { val V = s 'x' { Inner } } }",
       kHrDispException, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interpreter run;
    EXPECT_EQ(run.Register(c.script), c.hr);
    EXPECT_EQ(run.registry.Dump(), c.dump);
  }
}

// ForceRemove and Delete take out whole trees, except that keys named CLSID or TypeLib are spared
// in any letter case. ForceRemove then carries on as for an ordinary key, adding B beside the
// existing X, while Delete creates nothing, reads past a value given with it and goes on to the
// next entry. Deleting a missing key counts as success.
TEST(RunScript, ForcedDeletionsSpareProtectedNames) {
  struct Case {
    const char* name;
    std::string script;
    std::string dump;
  };
  const Case cases[] = {
      {"ForceRemove rebuilds the key", "HKCU { ForceRemove Old = s 'new' { B } }",
       "HKCU\\CLSID\nHKCU\\CLSID\\X\nHKCU\\Keep\nHKCU\\Old\nHKCU\\Old @ = sz \"new\"\nHKCU\\Old\\B\n"},
      {"ForceRemove of CLSID deletes nothing", "HKCU { ForceRemove clsid { B } }",
       "HKCU\\CLSID\nHKCU\\CLSID\\B\nHKCU\\CLSID\\X\nHKCU\\Keep\nHKCU\\Old\nHKCU\\Old @ = sz "
       "\"old\"\nHKCU\\Old\\Sub\nHKCU\\Old\\Sub\\Deep\n"},
      {"Delete removes the tree and creates nothing", "HKCU { Delete Old = s 'x' Keep }",
       "HKCU\\CLSID\nHKCU\\CLSID\\X\nHKCU\\Keep\n"},
      {"Delete of TypeLib deletes nothing", "HKCU { Delete TypeLib }",
       "HKCU\\CLSID\nHKCU\\CLSID\\X\nHKCU\\Keep\nHKCU\\Old\nHKCU\\Old @ = sz \"old\"\n"
       "HKCU\\Old\\Sub\nHKCU\\Old\\Sub\\Deep\nHKCU\\TypeLib\nHKCU\\TypeLib\\Y\n"},
      {"Delete of a missing key", "HKCU { Delete Missing }",
       "HKCU\\CLSID\nHKCU\\CLSID\\X\nHKCU\\Keep\nHKCU\\Old\nHKCU\\Old @ = sz \"old\"\n"
       "HKCU\\Old\\Sub\nHKCU\\Old\\Sub\\Deep\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interpreter run;
    run.registry.PutString("HKCU\\Old", "", "old");
    run.registry.PutKey("HKCU\\Old\\Sub\\Deep");
    run.registry.PutKey("HKCU\\CLSID\\X");
    run.registry.PutKey("HKCU\\Keep");
    // The case's name selects this setup, so renaming that case would remove TypeLib from its
    // starting tree. Adding the key for the others would put it into their dumps too.
    if (std::string(c.name).find("TypeLib") != std::string::npos) {
      run.registry.PutKey("HKCU\\TypeLib\\Y");
    }
    EXPECT_EQ(run.Register(c.script), kHrOk);
    EXPECT_EQ(run.registry.Dump(), c.dump);
  }
}

// Unregistration walks the script and removes what it names. A foreign subkey keeps a key and its
// values, a foreign named value does not. NoRemove carries over to later keys of the same level,
// yet their blocks are still processed: B and C stay while Y and Z go. After a missing key without
// a block, entries are passed over through the next block, so X { Y } survives and removal resumes
// at Z.
TEST(RunScript, UnregistersScripts) {
  struct Case {
    const char* name;
    std::string registered;  // registered first, then changed by `extra`
    std::vector<std::pair<std::string, std::string>> extra;  // key path, named value or ""
    std::string script;      // unregistered
    std::string dump;
  };
  const Case cases[] = {
      {"everything named goes", "HKCU { A = s 'a' { val V = s 'v' B { C } } D }", {},
       "HKCU { A = s 'a' { val V = s 'v' B { C } } D }", ""},
      {"NoRemove keeps that key and the ones after it",
       "HKCU { A { X } NoRemove B { Y } C { Z } }", {},
       "HKCU { A { X } NoRemove B { Y } C { Z } }", "HKCU\\B\nHKCU\\C\n"},
      {"a foreign named value does not keep the key", "HKCU { A { B } E }",
       {{"HKCU\\A", "Foreign"}}, "HKCU { A { B } E }", ""},
      {"a foreign subkey keeps the key whole", "HKCU { A = s 'a' { B } E }",
       {{"HKCU\\A\\Foreign", ""}}, "HKCU { A = s 'a' { B } E }",
       "HKCU\\A\nHKCU\\A @ = sz \"a\"\nHKCU\\A\\Foreign\n"},
      {"a key with only its default value is removed without walking its block",
       "HKCU { A = s 'a' }", {}, "HKCU { A = s 'a' { val V = s 'v' Q { R } } }", ""},
      {"missing key without a block: parse only up to the next block",
       "HKCU { X { Y } Z W }", {},
       "HKCU { Missing X = s 'x' { Y } Z W }", "HKCU\\X\nHKCU\\X\\Y\n"},
      {"missing key with a block: only that block is skipped", "HKCU { Z }", {},
       "HKCU { Missing { val V = s 'v' Z } Z }", ""},
      {"values are deleted by name", "HKCU { A { val V = s 'v' val W = s 'w' } }", {},
       "HKCU { NoRemove A { val V = s 'v' } }", "HKCU\\A\nHKCU\\A [W] = sz \"w\"\n"},
      {"Delete and ForceRemove are read as plain key entries", "HKCU { A B }", {},
       "HKCU { Delete A ForceRemove B }", ""},
      {"nothing registered", "", {}, "HKCU { A { val V = s 'v' B { C } } }", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Interpreter run;
    // An empty script registers successfully and writes nothing, which lets the last case start
    // from an empty registry.
    ASSERT_EQ(run.Register(c.registered), kHrOk);
    for (const auto& [path, value] : c.extra) {
      // An empty second member means a bare key here, not the default value that an empty name
      // stands for in PutString.
      if (value.empty()) run.registry.PutKey(path);
      else run.registry.PutString(path, value, "theirs");
    }
    EXPECT_EQ(run.Unregister(c.script), kHrOk);
    EXPECT_EQ(run.registry.Dump(), c.dump);
  }
}

// HKCU completes and stays. In HKLM, Before is created with its values, Locked is refused and
// After is not reached; undoing that block removes Before together with its named value.
TEST(RunScript, FailedRootBlockIsUnregisteredButEarlierBlocksStay) {
  Interpreter run;
  run.registry.Deny("HKLM\\Locked");
  EXPECT_EQ(run.Register("HKCU { Kept } HKLM { Before = s 'x' { val V = s 'v' } Locked After }"),
            kHrDispException);
  EXPECT_EQ(run.registry.Dump(), "HKCU\\Kept\n");
}

// A is deleted before the backslash in B\C stops the walk. Unlike a failed registration, nothing
// is rolled back: A stays gone and B, which was not reached under its own name, remains.
TEST(RunScript, UnregistrationStopsAtAFailureAndUndoesNothing) {
  Interpreter run;
  ASSERT_EQ(run.Register("HKCU { A B }"), kHrOk);
  EXPECT_EQ(run.Unregister("HKCU { A B\\C }"), kHrDispException);
  EXPECT_EQ(run.registry.Dump(), "HKCU\\B\n");
}

// Just the first close fails, so those made during the undo succeed and A is removed again. Run's
// handle check still applies, so the failed close must not leave A's handle open.
TEST(RunScript, HandleThatCannotBeClosedFailsTheWalk) {
  Interpreter run;
  run.registry.FailCloseAt(1);  // closing A when B replaces it
  EXPECT_EQ(run.Register("HKCU { A B }"), kHrDispException);
  EXPECT_EQ(run.registry.Dump(), "");
}

TEST(RunScript, BackslashIsLookedForByCharacters) {
  // 0x95 0x5C is one character in a double-byte code page, a bullet and a
  // backslash in a single-byte one.
  const std::string script = "HKCU { '\x95\x5c' }";
  // Both halves use the same bytes. Read as a double-byte character they form one key name, and
  // the registry must keep it as a single level; read as single bytes they contain a separator,
  // which a key name may not have.
  Interpreter doubleByte(true);
  EXPECT_EQ(doubleByte.Register(script), kHrOk);
  EXPECT_EQ(doubleByte.registry.Dump(), "HKCU\\\x95\x5c\n");
  Interpreter singleByte(false);
  EXPECT_EQ(singleByte.Register(script), kHrDispException);
}

// ---- Key helpers ------------------------------------------------------------------

TEST(DeleteKeyTree, RemovesWholeTreesAndReportsMissingKeys) {
  MemoryRegistry registry;
  registry.PutString("HKCU\\T\\A\\B\\C", "v", "x");
  registry.PutKey("HKCU\\T\\A\\D");
  registry.PutKey("HKCU\\T\\Sibling");
  EXPECT_EQ(DeleteKeyTree(registry, kCurrentUser, "T\\A"), kRegSuccess);
  EXPECT_EQ(registry.Dump(), "HKCU\\T\nHKCU\\T\\Sibling\n");
  EXPECT_EQ(DeleteKeyTree(registry, kCurrentUser, "T\\A"), 2);  // not found
  EXPECT_EQ(registry.OpenHandles(), 0u);
}

// Counting values is not enough, since "default only" has one and must give false. Looking at the
// first value alone is not enough either: in "default and named" the default was written first and
// so enumerates ahead of N.
TEST(KeyHasNamedValues, IgnoresTheDefaultValue) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    bool named;
  };
  const Case cases[] = {
      {"no values", {}, false},
      {"default only", {""}, false},
      {"one named", {"N"}, true},
      {"default and named", {"", "N"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRegistry registry;
    registry.PutKey("HKCU\\K");
    for (const std::string& value : c.values) registry.PutString("HKCU\\K", value, "x");
    RegKey key = kNoKey;
    ASSERT_EQ(registry.OpenKey(kCurrentUser, "K", kKeyRead, &key), kRegSuccess);
    EXPECT_EQ(KeyHasNamedValues(registry, key), c.named);
    EXPECT_FALSE(KeyHasSubkeys(registry, key));
    registry.CloseKey(key);
  }
}

}  // namespace
}  // namespace zel
