// The module under other ANSI code pages than Wine's usual 1252: the
// double-byte 932, where a character's second byte can have the value of a
// backslash, and 1251, where Cyrillic names are spelled. Each case runs only
// in the process that the test list starts with the matching locale.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "component/zelmail_com.h"
#include "server/win32_registry.h"
#include "tests/windows/win_test_util.h"

namespace zel::test {
namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

void RequireCodePage(UINT wanted) {
  if (::GetACP() != wanted) GTEST_SKIP() << "runs under code page " << wanted;
}

// Processes the message at `path` (UTF-16) with the module's component.
HRESULT ProcessWide(const std::wstring& path) {
  HMODULE module = ::LoadLibraryA(ModulePath().c_str());
  if (module == nullptr) return E_UNEXPECTED;
  auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(CLSID_ZelMailTest, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  IZelMailTest* component = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IZelMailTest, reinterpret_cast<void**>(&component));
  factory->Release();
  if (FAILED(hr)) return hr;
  hr = component->ProcessMessage(Bstr(path.c_str()).get(), nullptr, VARIANT_FALSE);
  component->Release();
  return hr;
}

std::wstring CopyMessageAs(const ScratchFolder& scratch, const wchar_t* name) {
  std::wstring target = std::wstring(scratch.path().begin(), scratch.path().end()) + name;
  std::string source = MessagePath("plain.eml");
  std::wstring wideSource(source.begin(), source.end());
  EXPECT_TRUE(::CopyFileW(wideSource.c_str(), target.c_str(), FALSE));
  return target;
}

TEST(CodePage932, DoubleBytePathReachesTheEngine) {
  RequireCodePage(932);
  ScratchFolder scratch;
  // U+8868 is 0x95 0x5C in code page 932: its second byte is a backslash.
  EXPECT_EQ(ProcessWide(CopyMessageAs(scratch, L"\u8868.eml")), S_MAIL_UNCERTIFIED);
}

TEST(CodePage932, KeyNamesAreSearchedForBackslashesByCharacters) {
  RequireCodePage(932);
  std::string base = "Software\\ZelMailCodePage" + std::to_string(::GetCurrentProcessId());
  Win32Registry registry;
  Win32CodePage codePage;
  SubstitutionTable table;
  ScriptReader reader;
  reader.table = &table;
  reader.registry = &registry;
  reader.codePage = &codePage;
  std::string script = "HKCU { NoRemove Software { ZelMailCodePage" +
                       std::to_string(::GetCurrentProcessId()) + " { \x95\x5C = s '\x95\x5C' } } }";
  ASSERT_EQ(RunScript(reader, script.c_str(), true), S_OK);
  HKEY key;
  std::wstring wideBase(base.begin(), base.end());
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, (wideBase + L"\\\u8868").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  wchar_t value[8] = L"";
  DWORD size = sizeof value;
  EXPECT_EQ(::RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(value, L"\u8868");
  ::RegCloseKey(key);
  ASSERT_EQ(RunScript(reader, script.c_str(), false), S_OK);
  EXPECT_NE(::RegOpenKeyExW(HKEY_CURRENT_USER, wideBase.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);

  // A real backslash is still refused.
  std::string backslash = "HKCU { NoRemove Software { A\x95\x5C\\B } }";
  EXPECT_EQ(RunScript(reader, backslash.c_str(), true), DISP_E_EXCEPTION);
}

TEST(CodePage1251, CyrillicPathReachesTheEngine) {
  RequireCodePage(1251);
  ScratchFolder scratch;
  EXPECT_EQ(ProcessWide(CopyMessageAs(scratch, L"\u043f\u0438\u0441\u044c\u043c\u043e.eml")),
            S_MAIL_UNCERTIFIED);
}

}  // namespace
}  // namespace zel::test
