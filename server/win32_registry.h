// The registry script interpreter bound to the system: the registry through
// its ANSI calls, the ANSI code page, and the module's own "REGISTRY"
// resources.
#ifndef ZEL_SERVER_WIN32_REGISTRY_H_
#define ZEL_SERVER_WIN32_REGISTRY_H_

#include <windows.h>

#include "server/registry_script.h"

namespace zel {

class Win32Registry final : public RegistryApi {
 public:
  RegError OpenKey(RegKey parent, const char* name, std::uint32_t access, RegKey* key) override;
  RegError CreateKey(RegKey parent, const char* name, RegKey* key) override;
  RegError CloseKey(RegKey key) override;
  RegError SetValue(RegKey key, const char* name, std::uint32_t type, const void* data,
                    std::uint32_t size) override;
  RegError DeleteValue(RegKey key, const char* name) override;
  RegError DeleteKey(RegKey parent, const char* name) override;
  RegError EnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* length) override;
  RegError EnumValue(RegKey key, std::uint32_t index, char* name, std::uint32_t* length) override;
  RegError QueryInfoKey(RegKey key, std::uint32_t* subkeys, std::uint32_t* values) override;
};

class Win32CodePage final : public AnsiCodePage {
 public:
  bool IsLeadByte(unsigned char c) const override;
  std::string FromUtf16(const std::u16string& text) const override;
  bool ParseUnsigned(const char* text, std::uint32_t* value) const override;
};

// Runs the script resource `id` of type `type` of the module file at `path`
// (opened as a data file only) in one direction.
HRESULT RunScriptResource(const SubstitutionTable& table, const wchar_t* path, WORD id,
                          const char* type, bool registering);

// Runs the "REGISTRY" resource `id` of `module` with %MODULE% standing for
// the module's file path.
HRESULT ApplyRegistryScript(HINSTANCE module, WORD id, bool registering);

}  // namespace zel

#endif  // ZEL_SERVER_WIN32_REGISTRY_H_
