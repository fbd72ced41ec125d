// The registry script interpreter on the system's real registry: test
// scripts under a key of their own beneath HKEY_CURRENT_USER, and the
// module's own script through its exports with HKEY_CLASSES_ROOT redirected
// to a scratch key, where access can be denied to provoke failures.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "server/win32_registry.h"
#include "tests/windows/win_test_util.h"

namespace zel::test {
namespace {

using RegistrationFunction = HRESULT(STDAPICALLTYPE*)();

// Type and raw bytes are compared together, so a wrong value type, a missing terminator or a wrong
// length shows up even where the text looks right.
struct Value {
  DWORD type;
  std::string bytes;
  bool operator==(const Value& other) const {
    return type == other.type && bytes == other.bytes;
  }
};

std::optional<Value> ReadValue(HKEY root, const std::string& path, const char* name) {
  HKEY key;
  if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char data[1024];
  DWORD size = sizeof data, type = 0;
  LONG error = ::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  ::RegCloseKey(key);
  // An empty value is a success with no bytes and stays distinct from a missing one: the test for
  // b '' expects REG_BINARY with length 0, not nullopt.
  if (error != ERROR_SUCCESS) return std::nullopt;
  return Value{type, std::string(data, size)};
}

// The stored form of a string includes its terminating null, so Sz("new") stands for four bytes.
Value Sz(const std::string& text) { return Value{REG_SZ, text + '\0'}; }

// A key closed by DenyAll also reads as absent here. To see that such a key is still there, the
// tests list the names under its parent with ClassesSubkeys.
bool KeyExists(HKEY root, const std::string& path) {
  HKEY key;
  if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

// Opens the key if it exists already and creates missing parents. Without a value argument the
// default value is left alone.
void MakeKey(HKEY root, const std::string& path, const char* value = nullptr) {
  HKEY key;
  ASSERT_EQ(::RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS)
      << path;
  if (value != nullptr) {
    ::RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>(std::strlen(value) + 1));
  }
  ::RegCloseKey(key);
}

// An empty DACL: nobody may open the key, nor create it anew.
void DenyAll(HKEY root, const std::string& path) {
  MakeKey(root, path);
  HKEY key;
  // The handle is opened with WRITE_DAC while the key is still accessible.
  ASSERT_EQ(::RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS);
  SECURITY_DESCRIPTOR descriptor;
  ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  // The list has a header and no entries. A present but empty DACL grants access to nobody,
  // whereas a null DACL would grant it to everybody.
  ACL acl;
  ::InitializeAcl(&acl, sizeof acl, ACL_REVISION);
  ::SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE);
  ASSERT_EQ(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
  ::RegCloseKey(key);
  // The tests that provoke failures rest on this denial, so it is checked here. On a system that
  // ignored the DACL they would otherwise fail later, with a result that is harder to read.
  HKEY probe;
  ASSERT_NE(::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &probe), ERROR_SUCCESS)
      << "a deny-all DACL should be enforced";
}

// Every test works beneath HKCU\Software\<name of its own>.
class RegistryTest : public ::testing::Test {
 protected:
  // Process id and counter keep parallel and successive tests apart: the first test in process
  // 1234 works under Software\ZelMailTests1234-1.
  void SetUp() override {
    base = "Software\\ZelMailTests" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(++counter);
    MakeKey(HKEY_CURRENT_USER, base);
  }
  void TearDown() override { ::RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str()); }

  // The body runs inside the test key's block.
  std::string Script(const std::string& body) const {
    // Takes the part of the base path after "Software\". Both outer levels are marked NoRemove, so
    // that unregistering, or the rollback of a failed registration, does not try to delete
    // HKCU\Software or the test's own key.
    std::string name = base.substr(base.find('\\') + 1);
    return "HKCU\r\n{\r\n NoRemove Software\r\n {\r\n  NoRemove " + name + "\r\n  {\r\n" + body +
           "\r\n  }\r\n }\r\n}\r\n";
  }
  // Each run gets a new reader, registry and code page, so nothing but the registry and the
  // substitution table carries over from one run to the next. With registering false the same
  // script is run as an unregistration.
  HRESULT Run(const std::string& script, bool registering) {
    Win32Registry registry;
    Win32CodePage codePage;
    ScriptReader reader;
    reader.table = &table;
    reader.registry = &registry;
    reader.codePage = &codePage;
    return RunScript(reader, script.c_str(), registering);
  }
  std::string Path(const std::string& below) const { return base + "\\" + below; }
  std::optional<Value> Read(const std::string& below, const char* name = nullptr) const {
    return ReadValue(HKEY_CURRENT_USER, Path(below), name);
  }
  bool Exists(const std::string& below) const { return KeyExists(HKEY_CURRENT_USER, Path(below)); }

  std::string base;
  // Has to be filled before Run, which hands its address to the reader.
  SubstitutionTable table;
  // Static because googletest builds a new fixture object for each test; a plain member would give
  // every test the same number.
  static int counter;
};

int RegistryTest::counter = 0;

TEST_F(RegistryTest, TokensVariablesAndValueTypes) {
  // The replacement text lands inside a quoted string, so its apostrophe must be doubled like one
  // written in the script. The value read back below has a single one.
  table.pairs.push_back({u"Module", u"C:\\it''s\\zelmail.dll"});
  ASSERT_EQ(Run(Script("K = s 'it''s'\r\n{\r\n"
                       " val 'two words' = s 'a  b'\r\n"
                       " val Percent = s '100%% sure'\r\n"
                       " val Path = s '%mOdUlE%'\r\n"
                       " val Number = d '4294967295'\r\n"
                       " val Bytes = b '0A1b'\r\n"
                       " val Odd = b 'zz'\r\n"
                       " val Empty = b ''\r\n"
                       " val Braces = s {x=y}\r\n"
                       "}"),
                true),
            S_OK);
  EXPECT_EQ(Read("K"), Sz("it's"));
  EXPECT_EQ(Read("K", "two words"), Sz("a  b"));
  // A doubled percent sign stands for one and does not begin a variable name.
  EXPECT_EQ(Read("K", "Percent"), Sz("100% sure"));
  // The script asks for %mOdUlE% while the table holds Module: variable names are matched without
  // regard to case.
  EXPECT_EQ(Read("K", "Path"), Sz("C:\\it's\\zelmail.dll"));
  // 4294967295 is the largest DWORD, so it shows that the number is read as unsigned: all four
  // bytes are FF.
  EXPECT_EQ(Read("K", "Number"), (Value{REG_DWORD, std::string("\xff\xff\xff\xff", 4)}));
  // Two hex digits make a byte, in either case of letters: '0A1b' becomes 0A and 1B.
  EXPECT_EQ(Read("K", "Bytes"), (Value{REG_BINARY, "\x0a\x1b"}));
  // Characters that are not hex digits count as zero, so 'zz' is accepted and gives a single zero
  // byte.
  EXPECT_EQ(Read("K", "Odd"), (Value{REG_BINARY, std::string(1, '\0')}));
  EXPECT_EQ(Read("K", "Empty"), (Value{REG_BINARY, ""}));
  // In the place of a value, {x=y} is taken as text, although a brace after a key name opens a
  // block.
  EXPECT_EQ(Read("K", "Braces"), Sz("{x=y}"));
}

TEST_F(RegistryTest, FailuresAndWhatTheyLeave) {
  // Most cases expect DISP_E_EXCEPTION. E_FAIL is expected for the variable name of 35 bytes and
  // for the binary value with an odd number of digits, where '0A1' leaves half a byte.
  struct Case {
    const char* body;
    HRESULT expected;
  } cases[] = {
      {"A = s '%NOPE%'", DISP_E_EXCEPTION},
      {"A = s '%unclosed'", DISP_E_EXCEPTION},
      {"A = s '%ThisVariableNameIsLongerThan31Bytes%'", E_FAIL},
      {"A = b '0A1'", E_FAIL},
      {"A = x 'text'", DISP_E_EXCEPTION},
      // A number the system cannot read is refused rather than written as garbage.
      {"A = d 'twelve'", DISP_E_EXCEPTION},
      {"A\\B", DISP_E_EXCEPTION},
      {"A { val V s 'no equals sign' }", DISP_E_EXCEPTION},
      {"A = s 'not closed", DISP_E_EXCEPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Run(Script(c.body), true), c.expected);
    // A failed registration takes its root block out again.
    EXPECT_FALSE(Exists("A"));
  }
  // An empty script is a success with nothing to do, but one of blanks alone is an error because a
  // root key name is expected. The last two fail on an unknown root and on a root without its
  // opening brace.
  EXPECT_EQ(Run("", true), S_OK);
  EXPECT_EQ(Run(" \r\n\t", true), DISP_E_EXCEPTION);
  EXPECT_EQ(Run("HKXX { A }", true), DISP_E_EXCEPTION);
  EXPECT_EQ(Run("HKCU A", true), DISP_E_EXCEPTION);
}

TEST_F(RegistryTest, RootKeyNamesInAnyCase) {
  for (const char* root : {"hkcu", "HKEY_CURRENT_USER", "HKEY_current_USER"}) {
    std::string script = Script("R = s 'x'");
    // Script() begins with "HKCU", so replacing the first four characters swaps the root name and
    // leaves the rest as it was.
    script.replace(0, 4, root);
    ASSERT_EQ(Run(script, true), S_OK) << root;
    EXPECT_TRUE(Exists("R")) << root;
    ASSERT_EQ(Run(script, false), S_OK) << root;
    EXPECT_FALSE(Exists("R")) << root;
  }
}

TEST_F(RegistryTest, ForceRemoveRebuildsButSparesProtectedNames) {
  MakeKey(HKEY_CURRENT_USER, Path("CLSID\\Foreign"));
  MakeKey(HKEY_CURRENT_USER, Path("Forced\\Old\\Older"));
  // ForceRemove deletes the key with its subtree before making it anew, so Forced loses Old and
  // gains New. CLSID is a protected name: the same word in front of it leaves Foreign alone.
  // Delete creates no key, and the value written after it is parsed and dropped.
  ASSERT_EQ(Run(Script("ForceRemove CLSID { val X = s 'y' }\r\n"
                       "ForceRemove Forced = s 'new' { New }\r\n"
                       "Delete Gone = s 'ignored'"),
                true),
            S_OK);
  EXPECT_TRUE(Exists("CLSID\\Foreign"));
  EXPECT_EQ(Read("CLSID", "X"), Sz("y"));
  EXPECT_FALSE(Exists("Forced\\Old"));
  EXPECT_TRUE(Exists("Forced\\New"));
  EXPECT_EQ(Read("Forced"), Sz("new"));
  EXPECT_FALSE(Exists("Gone"));
}

TEST_F(RegistryTest, NoRemoveKeepsTheRestOfItsBlock) {
  // The order of the three entries matters. First stands before the NoRemove entry and is deleted;
  // Later stands after it in the same block and stays. P then still has subkeys, so it stays too.
  const std::string script = Script("P\r\n{\r\n First\r\n NoRemove Kept { Inner = s 'x' }\r\n"
                                    " Later = s 'y'\r\n}");
  ASSERT_EQ(Run(script, true), S_OK);
  ASSERT_EQ(Run(script, false), S_OK);
  EXPECT_FALSE(Exists("P\\First"));
  EXPECT_TRUE(Exists("P\\Kept"));
  EXPECT_FALSE(Exists("P\\Kept\\Inner"));  // its own block is still taken out
  EXPECT_TRUE(Exists("P\\Later"));
  EXPECT_TRUE(Exists("P"));
}

TEST_F(RegistryTest, UnregistrationOfMissingAndPartlyForeignKeys) {
  // A missing key without a block makes the entries after it parse-only up
  // to and including the next entry with a block.
  MakeKey(HKEY_CURRENT_USER, Path("P\\Next"));
  MakeKey(HKEY_CURRENT_USER, Path("P\\WithBlock\\Inner"));
  MakeKey(HKEY_CURRENT_USER, Path("P\\After"));
  // Missing is absent and has no block, so Next is only parsed and survives. WithBlock is the next
  // entry with a block: it is passed over together with Inner, and that ends the skipping. After
  // is handled normally again and is deleted.
  ASSERT_EQ(Run(Script("P { Missing Next WithBlock { Inner } After }"), false), S_OK);
  EXPECT_TRUE(Exists("P\\Next"));
  EXPECT_TRUE(Exists("P\\WithBlock\\Inner"));
  EXPECT_FALSE(Exists("P\\After"));

  // A named value the script does not name does not keep a key; a foreign
  // subkey does, and the script's values inside it still go.
  MakeKey(HKEY_CURRENT_USER, Path("Q\\Valued"));
  MakeKey(HKEY_CURRENT_USER, Path("Q\\Shared\\Foreign"));
  ASSERT_EQ(Run(Script("Q { Valued { val Mine = s 'a' } Shared { val Mine = s 'b' } }"), true),
            S_OK);
  // The foreign value is added between registering and unregistering, so that Valued holds more
  // than the script's own value when it is taken out.
  HKEY key;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, Path("Q\\Valued").c_str(), 0, KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  ::RegSetValueExA(key, "Theirs", 0, REG_SZ, reinterpret_cast<const BYTE*>("t"), 2);
  ::RegCloseKey(key);
  ASSERT_EQ(Run(Script("Q { Valued { val Mine = s 'a' } Shared { val Mine = s 'b' } }"), false),
            S_OK);
  EXPECT_FALSE(Exists("Q\\Valued"));
  EXPECT_TRUE(Exists("Q\\Shared\\Foreign"));
  EXPECT_FALSE(Read("Q\\Shared", "Mine").has_value());

  // Twice: nothing left, still a success.
  ASSERT_EQ(Run(Script("Q { Valued { val Mine = s 'a' } Shared { val Mine = s 'b' } }"), false),
            S_OK);
}

TEST_F(RegistryTest, FailedRegistrationTakesOutWhatItsBlockNames) {
  // The rollback goes by the names in the script, not by what this run has created. Before existed
  // earlier and is removed all the same.
  MakeKey(HKEY_CURRENT_USER, Path("Before"), "from an earlier registration");
  DenyAll(HKEY_CURRENT_USER, Path("Denied"));
  // Denied comes last, so that Before and First have been written by the time the registration
  // fails.
  const std::string script = Script("Before = s 'again'\r\nFirst = s 'x'\r\nDenied { Sub }");
  EXPECT_EQ(Run(script, true), DISP_E_EXCEPTION);
  EXPECT_FALSE(Exists("First"));
  EXPECT_FALSE(Exists("Before"));
  // Earlier root blocks stay registered.
  EXPECT_EQ(Run(Script("Stays") + Script("Denied { Sub }"), true), DISP_E_EXCEPTION);
  // The script holds two complete root blocks. The failure in the second takes out only what that
  // block names, so the key of the first remains.
  EXPECT_TRUE(Exists("Stays"));
}

// ---- The module's own script, through its exports -------------------------------

class ModuleRegistryTest : public RegistryTest {
 protected:
  // The base class has to make the test key first, because Classes is created beneath it.
  void SetUp() override {
    RegistryTest::SetUp();
    classes = Path("Classes");
    MakeKey(HKEY_CURRENT_USER, classes);
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CURRENT_USER, classes.c_str(), 0, KEY_ALL_ACCESS, &classesKey),
              ERROR_SUCCESS);
    // The redirection holds for this process only. That is why these tests call the exports in
    // process through CallExport; a regsvr32 process would write to the real HKEY_CLASSES_ROOT.
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CLASSES_ROOT, classesKey), ERROR_SUCCESS);
  }
  // The redirection ends before its target is closed and deleted, so HKEY_CLASSES_ROOT does not
  // point at a key that is gone.
  void TearDown() override {
    ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    ::RegCloseKey(classesKey);
    RegistryTest::TearDown();
  }

  // Loads a copy of the module (or the module itself) and calls an export.
  static HRESULT CallExport(const std::string& modulePath, const char* name) {
    HMODULE module = ::LoadLibraryA(modulePath.c_str());
    // A module that does not load and an export that is not found both give E_UNEXPECTED, which
    // none of the tests expects, so neither can be mistaken for a result of the export.
    if (module == nullptr) return E_UNEXPECTED;
    auto function = reinterpret_cast<RegistrationFunction>(
        reinterpret_cast<void*>(::GetProcAddress(module, name)));
    HRESULT hr = function != nullptr ? function() : E_UNEXPECTED;
    ::FreeLibrary(module);
    return hr;
  }

  // The names directly beneath the redirected HKEY_CLASSES_ROOT.
  std::vector<std::string> ClassesSubkeys() const {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
      // RegEnumKeyExA overwrites the length with that of the name it found. Without the reset, a
      // longer name after a short one would not fit, and the loop would end early.
      DWORD length = sizeof name;
      if (::RegEnumKeyExA(classesKey, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS) {
        break;
      }
      names.push_back(name);
    }
    return names;
  }

  std::string classes;
  HKEY classesKey = nullptr;
};

TEST_F(ModuleRegistryTest, RegistersAndUnregistersTheTable) {
  ASSERT_EQ(CallExport(ModulePath(), "DllRegisterServer"), S_OK);
  EXPECT_EQ(ClassesSubkeys(), (std::vector<std::string>{"CLSID", "ZEL.ZelMailTest",
                                                        "ZEL.ZelMailTest.7"}));
  EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT, "ZEL.ZelMailTest\\CurVer", nullptr),
            Sz("ZEL.ZelMailTest.7"));
  ASSERT_EQ(CallExport(ModulePath(), "DllUnregisterServer"), S_OK);
  // Only the CLSID key is left, since the script does not remove it; the class key beneath it is
  // checked next.
  EXPECT_EQ(ClassesSubkeys(), std::vector<std::string>{"CLSID"});
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID\\{7A3E1C52-9D4B-4F6E-A8C1-5B2D0E9F3A17}"));
  ASSERT_EQ(CallExport(ModulePath(), "DllUnregisterServer"), S_OK);
  EXPECT_EQ(ClassesSubkeys(), std::vector<std::string>{"CLSID"});
}

TEST_F(ModuleRegistryTest, ModulePathWithApostropheIsRegisteredExactly) {
  ScratchFolder scratch;
  std::string folder = scratch.File("it's here");
  ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
  // A copy in a folder with an apostrophe is needed because the module registers the path it was
  // loaded from. An apostrophe put into the script undoubled would end the quoted string early.
  std::string copy = folder + "\\zelmail.dll";
  ASSERT_TRUE(::CopyFileA(ModulePath().c_str(), copy.c_str(), FALSE));
  ASSERT_EQ(CallExport(copy, "DllRegisterServer"), S_OK);
  EXPECT_EQ(ReadValue(HKEY_CLASSES_ROOT,
                      "CLSID\\{7A3E1C52-9D4B-4F6E-A8C1-5B2D0E9F3A17}\\InprocServer32", nullptr),
            Sz(copy));
  ASSERT_EQ(CallExport(copy, "DllUnregisterServer"), S_OK);
}

TEST_F(ModuleRegistryTest, FirstKeyThatCannotBeMadeLeavesTheRegistryAsItWas) {
  DenyAll(HKEY_CLASSES_ROOT, "ZEL.ZelMailTest.7");
  EXPECT_EQ(CallExport(ModulePath(), "DllRegisterServer"), DISP_E_EXCEPTION);
  // The one name left is the key the test made itself, so the failed run has added neither CLSID
  // nor ZEL.ZelMailTest. The denied key shows up because its name is listed through the parent.
  EXPECT_EQ(ClassesSubkeys(), std::vector<std::string>{"ZEL.ZelMailTest.7"});
}

TEST_F(ModuleRegistryTest, FailedRegistrationRollsBackEarlierKeys) {
  // Making CurVer also makes ZEL.ZelMailTest above it, which stands for the remains of another
  // registration.
  MakeKey(HKEY_CLASSES_ROOT, "ZEL.ZelMailTest\\CurVer", "ZEL.ZelMailTest.6");
  DenyAll(HKEY_CLASSES_ROOT, "CLSID");
  EXPECT_EQ(CallExport(ModulePath(), "DllRegisterServer"), DISP_E_EXCEPTION);
  // Also what an earlier registration had left is taken out.
  EXPECT_EQ(ClassesSubkeys(), std::vector<std::string>{"CLSID"});
  // Unregistering is still a success although CLSID cannot be opened.
  EXPECT_EQ(CallExport(ModulePath(), "DllUnregisterServer"), S_OK);
}

// ---- The module's resources as the system loads them ----------------------------

std::string ResourceBytes(HMODULE module, LPCSTR name, LPCSTR type) {
  HRSRC found = ::FindResourceA(module, name, type);
  // The placeholder matches no expected content or size, so a missing resource fails the
  // comparison instead of crashing it.
  if (found == nullptr) return "(missing)";
  const void* data = ::LockResource(::LoadResource(module, found));
  // Resource data has no terminator, so the length comes from SizeofResource. The bytes lie in the
  // module's mapping and are copied here, which lets the string outlive FreeLibrary.
  return std::string(static_cast<const char*>(data), ::SizeofResource(module, found));
}

TEST(ModuleResources, ScriptSignatureStringsAndVersion) {
  // Mapped as a data file, the module runs no code of its own; that is enough to read its
  // resources.
  HMODULE module = ::LoadLibraryExA(ModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  std::string script = ResourceBytes(module, MAKEINTRESOURCEA(101), "REGISTRY");
  EXPECT_EQ(script.size(), 547u);
  EXPECT_EQ(script, ReadFileBytes(std::string("Z:") + ZEL_SOURCE_DIR + "/resources/zelmail.rgs"));
  // RunScript takes its script as a C string, and a null inside such a text would end it early.
  EXPECT_EQ(script.find('\0'), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\n') {
      ++lines;
      // Each line feed needs a carriage return right before it; the check of i covers a line feed
      // as the very first byte.
      EXPECT_TRUE(i > 0 && script[i - 1] == '\r') << "line " << lines;
    }
  }
  EXPECT_EQ(lines, 24u);
  EXPECT_EQ(script.substr(script.size() - 3), "}\r\n");
  EXPECT_EQ(ResourceBytes(module, MAKEINTRESOURCEA(1), "SIGN").size(), 108u);
  char name[32] = "";
  // LoadStringA returns the number of characters without the terminator, 7 for "zelmail".
  EXPECT_EQ(::LoadStringA(module, 100, name, sizeof name), 7);
  EXPECT_STREQ(name, "zelmail");
  ::FreeLibrary(module);

  DWORD ignored = 0;
  DWORD size = ::GetFileVersionInfoSizeA(ModulePath().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoA(ModulePath().c_str(), 0, size, info.data()));
  for (auto [key, expected] : {std::pair{"FileDescription", "ZEL E-Mail Parsing Module"},
                               std::pair{"InternalName", "zelmail"},
                               std::pair{"OriginalFilename", "zelmail.dll"}}) {
    // VerQueryValueA returns a pointer into the info buffer, not a copy, so the buffer has to stay
    // alive while the text is compared.
    char* text = nullptr;
    UINT length = 0;
    // The string table is named by language and code page in hex, so a version resource built for
    // another pair would not be found here.
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
    ASSERT_TRUE(::VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&text),
                                 &length))
        << key;
    EXPECT_STREQ(text, expected);
  }
}

}  // namespace
}  // namespace zel::test
