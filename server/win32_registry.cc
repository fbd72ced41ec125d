/*
 * Carries the script interpreter's registry calls, code page conversions and resource loading over
 * to the Windows API. ApplyRegistryScript finds the module's own path, puts it in a substitution
 * table and passes both to RunScriptResource, which copies the script out of the file and runs it
 * with a Win32Registry and a Win32CodePage plugged into a ScriptReader. The registry methods
 * return the system's error code unchanged, while the two entry points answer with an HRESULT.
 */
#include "server/win32_registry.h"

#include <string>

namespace zel {
namespace {

HKEY AsHkey(RegKey key) { return reinterpret_cast<HKEY>(key); }

HRESULT LastErrorAsHresult() {
  DWORD error = ::GetLastError();
  // A failure that left no error code must not read as success.
  if (error == 0) return E_FAIL;
  // Failure bit, Win32 facility and the low 16 bits of the code: error 2 becomes 0x80070002.
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

std::u16string ToU16(const wchar_t* text) {
  // wchar_t is 16 bits wide on Windows, so the units carry over one to one; the copy ends at the
  // first NUL, which `text` must have.
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

}  // namespace

RegError Win32Registry::OpenKey(RegKey parent, const char* name, std::uint32_t access,
                                RegKey* key) {
  // The handle lands in a local first, so `*key` keeps its value when the call fails.
  HKEY opened = nullptr;
  LONG error = ::RegOpenKeyExA(AsHkey(parent), name, 0, access, &opened);
  if (error == ERROR_SUCCESS) *key = reinterpret_cast<RegKey>(opened);
  return error;
}

RegError Win32Registry::CreateKey(RegKey parent, const char* name, RegKey* key) {
  HKEY created = nullptr;
  // Also opens a key that already exists; the disposition is not asked for, so the caller cannot
  // tell the two cases apart.
  LONG error = ::RegCreateKeyExA(AsHkey(parent), name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &created, nullptr);
  if (error == ERROR_SUCCESS) *key = reinterpret_cast<RegKey>(created);
  return error;
}

RegError Win32Registry::CloseKey(RegKey key) { return ::RegCloseKey(AsHkey(key)); }

RegError Win32Registry::SetValue(RegKey key, const char* name, std::uint32_t type,
                                 const void* data, std::uint32_t size) {
  return ::RegSetValueExA(AsHkey(key), name, 0, type, static_cast<const BYTE*>(data), size);
}

RegError Win32Registry::DeleteValue(RegKey key, const char* name) {
  return ::RegDeleteValueA(AsHkey(key), name);
}

// The system refuses a key that still has subkeys, so a tree has to be deleted from its leaves up.
RegError Win32Registry::DeleteKey(RegKey parent, const char* name) {
  return ::RegDeleteKeyA(AsHkey(parent), name);
}

RegError Win32Registry::EnumKey(RegKey key, std::uint32_t index, char* name,
                                std::uint32_t* length) {
  // Going in, the room in `name` with its NUL; coming out, the characters stored without it. A
  // loop must therefore reset `*length` before each call.
  DWORD size = *length;
  LONG error = ::RegEnumKeyExA(AsHkey(key), index, name, &size, nullptr, nullptr, nullptr, nullptr);
  *length = size;
  return error;
}

RegError Win32Registry::EnumValue(RegKey key, std::uint32_t index, char* name,
                                  std::uint32_t* length) {
  DWORD size = *length;
  LONG error = ::RegEnumValueA(AsHkey(key), index, name, &size, nullptr, nullptr, nullptr, nullptr);
  *length = size;
  return error;
}

RegError Win32Registry::QueryInfoKey(RegKey key, std::uint32_t* subkeys, std::uint32_t* values) {
  DWORD subkeyCount = 0, valueCount = 0;
  LONG error = ::RegQueryInfoKeyA(AsHkey(key), nullptr, nullptr, nullptr, &subkeyCount, nullptr,
                                  nullptr, &valueCount, nullptr, nullptr, nullptr, nullptr);
  *subkeys = subkeyCount;
  *values = valueCount;
  return error;
}

bool Win32CodePage::IsLeadByte(unsigned char c) const { return ::IsDBCSLeadByte(c) != FALSE; }

std::string Win32CodePage::FromUtf16(const std::u16string& text) const {
  const auto* wide = reinterpret_cast<const wchar_t*>(text.c_str());
  // Length -1 makes the count include the NUL: "abc" gives 4, and the string is cut back to 3
  // below. 0 means failure and 1 an empty text; both return an empty string.
  int size = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

bool Win32CodePage::ParseUnsigned(const char* text, std::uint32_t* value) const {
  int units = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], units);
  ULONG number = 0;
  // A text that does not convert leaves `*value` as it was.
  if (FAILED(::VarUI4FromStr(&wide[0], 0, 0, &number))) return false;
  *value = number;
  return true;
}

HRESULT RunScriptResource(const SubstitutionTable& table, const wchar_t* path, WORD id,
                          const char* type, bool registering) {
  Win32CodePage codePage;
  std::string ansiPath = codePage.FromUtf16(ToU16(path));
  HMODULE file = ::LoadLibraryExA(ansiPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (file == nullptr) return LastErrorAsHresult();
  HRSRC found = ::FindResourceA(file, MAKEINTRESOURCEA(id), type);
  HGLOBAL loaded = found != nullptr ? ::LoadResource(file, found) : nullptr;
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    // Read before FreeLibrary, which may replace the thread's last error.
    HRESULT hr = LastErrorAsHresult();
    ::FreeLibrary(file);
    return hr;
  }
  HRESULT hr;
  // Caught here and not only in the caller, so that the file is still freed.
  try {
    // RunScript takes a C string, but a resource is only a run of bytes with a size; the copy adds
    // the NUL.
    std::string script(static_cast<const char*>(bytes), ::SizeofResource(file, found));
    Win32Registry registry;
    ScriptReader reader;
    reader.table = &table;
    reader.registry = &registry;
    reader.codePage = &codePage;
    hr = RunScript(reader, script.c_str(), registering);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  ::FreeLibrary(file);
  return hr;
}

HRESULT ApplyRegistryScript(HINSTANCE module, WORD id, bool registering) {
  try {
    char ansiPath[MAX_PATH] = "";
    DWORD length = ::GetModuleFileNameA(module, ansiPath, MAX_PATH);
    // A path cut at the buffer's end would register a file that is not there.
    if (length == 0 || length >= MAX_PATH) return LastErrorAsHresult();
    wchar_t widePath[MAX_PATH] = L"";
    ::MultiByteToWideChar(CP_ACP, 0, ansiPath, -1, widePath, MAX_PATH);
    SubstitutionTable table;
    table.pairs.push_back({u"Module", DoubleApostrophes(ToU16(widePath))});
    return RunScriptResource(table, widePath, id, "REGISTRY", registering);
  } catch (const std::bad_alloc&) {
    // RunScriptResource converts the path ahead of its own try block, so a failed allocation there
    // ends up here.
    return E_OUTOFMEMORY;
  }
}

}  // namespace zel
