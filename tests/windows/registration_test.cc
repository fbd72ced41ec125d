// Registration for real: regsvr32 runs the module's exports in its own
// process, the keys are read back from HKEY_CLASSES_ROOT, and COM finds the
// class by CLSID and ProgID. The suite leaves the module registered, as the
// other suites of the run expect.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "component/zelmail_com.h"
#include "tests/windows/win_test_util.h"

namespace zel::test {
namespace {

const char kClsid[] = "{7A3E1C52-9D4B-4F6E-A8C1-5B2D0E9F3A17}";
const char kClassName[] = "Zel Mail Test Class";

// The path is quoted so that a folder name with spaces reaches regsvr32 as one argument. With /s
// it shows no message box, so a run never waits for a click; the tests judge it by the exit code
// alone, 0 for success.
int Regsvr32(const char* flags) {
  return RunProgram(std::string("regsvr32.exe ") + flags + " \"" + ModulePath() + "\"");
}

// Every failure to open counts as absent, not only a missing key.
bool KeyExists(const std::string& path) {
  HKEY key;
  if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

// A REG_SZ value of a key under HKEY_CLASSES_ROOT; none when the key or the
// value is missing or has another type.
std::optional<std::string> StringValue(const std::string& path, const char* name = nullptr) {
  HKEY key;
  if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char data[1024];
  DWORD size = sizeof data, type = 0;
  // A null name reads the key's default value, which is where the class name, the CLSIDs and the
  // module path are expected. Data longer than the buffer gives ERROR_MORE_DATA and so comes out
  // as no value.
  LONG error = ::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  ::RegCloseKey(key);
  if (error != ERROR_SUCCESS || type != REG_SZ || size == 0) return std::nullopt;
  // The size counts the terminating null, which is cut off: "Apartment" is stored as 10 bytes and
  // returned as 9 characters. The check for size 0 above keeps the subtraction from wrapping
  // around.
  return std::string(data, size - 1);
}

// The helper returns void because ASSERT_EQ leaves the function with a bare return. If the key
// cannot be opened, only this helper ends: the caller goes on and the two counts keep their old
// contents.
void Counts(const std::string& path, DWORD* subkeys, DWORD* values) {
  HKEY key;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
      << path;
  ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, subkeys, nullptr, nullptr, values, nullptr,
                     nullptr, nullptr, nullptr);
  ::RegCloseKey(key);
}

// RegCreateKeyExA also creates the missing keys on the way, so one call with "\\Leftover\\Deeper"
// makes two levels.
void MakeKey(const std::string& path) {
  HKEY key;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

const char* const kScriptKeys[] = {
    "ZEL.ZelMailTest.7",
    "ZEL.ZelMailTest.7\\CLSID",
    "ZEL.ZelMailTest",
    "ZEL.ZelMailTest\\CLSID",
    "ZEL.ZelMailTest\\CurVer",
};

// The argument has to bring its own leading backslash: "\\ProgID" gives CLSID\{...}\ProgID, and
// the default gives the class key itself.
std::string ClassKey(const char* below = "") { return std::string("CLSID\\") + kClsid + below; }

void ExpectNothingRegistered() {
  for (const char* key : kScriptKeys) EXPECT_FALSE(KeyExists(key)) << key;
  EXPECT_FALSE(KeyExists(ClassKey())) << ClassKey();
  // All COM classes of the system share this key, so unregistering one class must leave it in
  // place.
  EXPECT_TRUE(KeyExists("CLSID"));  // NoRemove
}

// Asks the system how it spells the path of the loaded module, since that may differ from the
// spelling ModulePath() gives for the same file.
std::string LoadedModulePath() {
  HMODULE module = ::LoadLibraryA(ModulePath().c_str());
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(module, path, MAX_PATH);
  ::FreeLibrary(module);
  return std::string(path, n);
}

class RegistrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  // Runs even when a test has stopped at a failed ASSERT, so a test that ends unregistered or
  // halfway still leaves the module registered.
  void TearDown() override {
    ::CoFreeUnusedLibraries();
    EXPECT_EQ(Regsvr32("/s"), 0);  // what the other suites rely on
  }
};

TEST_F(RegistrationTest, RegisterCreateUnregisterTwice) {
  ASSERT_EQ(Regsvr32("/s"), 0);

  for (const char* key : {"ZEL.ZelMailTest.7", "ZEL.ZelMailTest"}) {
    EXPECT_EQ(StringValue(key), kClassName) << key;
    EXPECT_EQ(StringValue(std::string(key) + "\\CLSID"), kClsid) << key;
  }
  EXPECT_EQ(StringValue("ZEL.ZelMailTest\\CurVer"), "ZEL.ZelMailTest.7");
  EXPECT_EQ(StringValue(ClassKey()), kClassName);
  EXPECT_EQ(StringValue(ClassKey("\\ProgID")), "ZEL.ZelMailTest.7");
  EXPECT_EQ(StringValue(ClassKey("\\VersionIndependentProgID")), "ZEL.ZelMailTest");
  EXPECT_EQ(StringValue(ClassKey("\\InprocServer32")), LoadedModulePath());
  EXPECT_EQ(StringValue(ClassKey("\\InprocServer32"), "ThreadingModel"), "Apartment");
  // The counts catch entries that the reads above would not notice. The three subkeys are ProgID,
  // VersionIndependentProgID and InprocServer32, and the one value is the class name;
  // InprocServer32 holds the module path and ThreadingModel.
  DWORD subkeys = 0, values = 0;
  Counts(ClassKey(), &subkeys, &values);
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(values, 1u);
  Counts(ClassKey("\\InprocServer32"), &subkeys, &values);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 2u);

  // A host finds the class by its CLSID and by both ProgIDs.
  for (const wchar_t* progId : {L"ZEL.ZelMailTest", L"ZEL.ZelMailTest.7"}) {
    CLSID found;
    ASSERT_EQ(::CLSIDFromProgID(progId, &found), S_OK);
    EXPECT_TRUE(IsEqualCLSID(found, CLSID_ZelMailTest));
  }
  IZelMailTest* component = nullptr;
  ASSERT_EQ(::CoCreateInstance(CLSID_ZelMailTest, nullptr, CLSCTX_INPROC_SERVER, IID_IZelMailTest,
                               reinterpret_cast<void**>(&component)),
            S_OK);
  // A call on the object shows that the registered path leads to a working module, not merely to
  // one that loads.
  EXPECT_EQ(component->ProcessMessage(Bstr(MessagePath("plain.eml")).get(), nullptr,
                                      VARIANT_FALSE),
            S_MAIL_UNCERTIFIED);
  component->Release();

  ASSERT_EQ(Regsvr32("/u /s"), 0);
  ExpectNothingRegistered();
  // The old pointer was given up by Release, so it is cleared before the variable is passed to COM
  // again.
  component = nullptr;
  EXPECT_EQ(::CoCreateInstance(CLSID_ZelMailTest, nullptr, CLSCTX_INPROC_SERVER, IID_IZelMailTest,
                               reinterpret_cast<void**>(&component)),
            REGDB_E_CLASSNOTREG);
  ASSERT_EQ(Regsvr32("/u /s"), 0);  // nothing left to remove is no failure
  ExpectNothingRegistered();
}

// The custom interfaces have no proxy: a host in the multithreaded apartment
// cannot reach the apartment-threaded object, as on Windows.
DWORD WINAPI CreateInMultithreadedApartment(void* result) {
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IZelMailTest* component = nullptr;
  *static_cast<HRESULT*>(result) =
      ::CoCreateInstance(CLSID_ZelMailTest, nullptr, CLSCTX_INPROC_SERVER, IID_IZelMailTest,
                         reinterpret_cast<void**>(&component));
  if (component != nullptr) component->Release();
  ::CoUninitialize();
  return 0;
}

TEST_F(RegistrationTest, MultithreadedHostGetsNoInterface) {
  ASSERT_EQ(Regsvr32("/s"), 0);
  // Starts as a value the test does not expect, so a thread that never stored its result cannot
  // pass for E_NOINTERFACE.
  HRESULT result = S_OK;
  // The apartment belongs to the thread, and SetUpTestSuite has already made this one
  // single-threaded, so the multithreaded case needs a thread of its own.
  HANDLE thread = ::CreateThread(nullptr, 0, CreateInMultithreadedApartment, &result, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(::WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  ::CloseHandle(thread);
  EXPECT_EQ(result, E_NOINTERFACE);
}

TEST_F(RegistrationTest, ReregisteringRebuildsTheClassKey) {
  ASSERT_EQ(Regsvr32("/s"), 0);
  // Two levels show that registering again removes the old class key with its whole subtree; a
  // plain delete would stop at a key that has subkeys.
  MakeKey(ClassKey("\\Leftover\\Deeper"));
  ASSERT_EQ(Regsvr32("/s"), 0);
  EXPECT_FALSE(KeyExists(ClassKey("\\Leftover")));
  EXPECT_EQ(StringValue(ClassKey("\\InprocServer32"), "ThreadingModel"), "Apartment");
}

TEST_F(RegistrationTest, UnregisteringKeepsKeysThatHoldOtherSoftwaresSubkeys) {
  ASSERT_EQ(Regsvr32("/s"), 0);
  MakeKey("ZEL.ZelMailTest\\Foreign");
  MakeKey(ClassKey("\\InprocServer32\\Foreign"));
  ASSERT_EQ(Regsvr32("/u /s"), 0);

  // What the script named is gone; the keys that still hold foreign
  // subkeys stay, with those subkeys.
  EXPECT_TRUE(KeyExists("ZEL.ZelMailTest\\Foreign"));
  EXPECT_FALSE(KeyExists("ZEL.ZelMailTest\\CLSID"));
  EXPECT_FALSE(KeyExists("ZEL.ZelMailTest\\CurVer"));
  EXPECT_FALSE(KeyExists("ZEL.ZelMailTest.7"));
  EXPECT_TRUE(KeyExists(ClassKey("\\InprocServer32\\Foreign")));
  EXPECT_FALSE(KeyExists(ClassKey("\\ProgID")));
  // The key itself survives because of Foreign, but the value that the script put into it must be
  // gone.
  EXPECT_FALSE(StringValue(ClassKey("\\InprocServer32"), "ThreadingModel").has_value());

  ::RegDeleteKeyA(HKEY_CLASSES_ROOT, "ZEL.ZelMailTest\\Foreign");
  ::RegDeleteKeyA(HKEY_CLASSES_ROOT, "ZEL.ZelMailTest");
  ::RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey("\\InprocServer32\\Foreign").c_str());
  ::RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey("\\InprocServer32").c_str());
  ::RegDeleteKeyA(HKEY_CLASSES_ROOT, ClassKey().c_str());
  // The deletes above go from child to parent because RegDeleteKeyA refuses a key that still has
  // subkeys. After them the registry has to look as it does after a complete unregistration.
  ExpectNothingRegistered();
}

}  // namespace
}  // namespace zel::test
