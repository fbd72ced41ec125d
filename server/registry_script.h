// The registry script interpreter: registers and unregisters keys and values
// named in nested brace blocks, the same text read in both directions.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {...} = s 'Name'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// The interpreter knows no operating system: every key and value operation
// goes to a RegistryApi and every code-page question to an AnsiCodePage, so
// the same logic runs against the real registry inside the module and against
// an in-memory registry in tests. It holds no state between calls and takes
// no locks. Nothing here throws except std::bad_alloc, which RunScript turns
// into kHrOutOfMemory.
#ifndef ZEL_SERVER_REGISTRY_SCRIPT_H_
#define ZEL_SERVER_REGISTRY_SCRIPT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zel {

using HResult = std::int32_t;
constexpr HResult kHrOk = 0;
constexpr HResult kHrFail = static_cast<HResult>(0x80004005u);
constexpr HResult kHrOutOfMemory = static_cast<HResult>(0x8007000Eu);
constexpr HResult kHrDispException = static_cast<HResult>(0x80020009u);
inline bool Failed(HResult hr) { return hr < 0; }

// An open key or a predefined root, as the system's registry hands them out.
using RegKey = std::uintptr_t;
constexpr RegKey kNoKey = 0;
// Registry error codes as the system reports them; 0 is success.
using RegError = long;
constexpr RegError kRegSuccess = 0;

constexpr RegKey PredefinedKey(std::uint32_t value) {
  // Predefined handles are sign-extended 32-bit values on every word size.
  return static_cast<RegKey>(static_cast<std::intptr_t>(static_cast<std::int32_t>(value)));
}
constexpr RegKey kClassesRoot = PredefinedKey(0x80000000u);
constexpr RegKey kCurrentUser = PredefinedKey(0x80000001u);
constexpr RegKey kLocalMachine = PredefinedKey(0x80000002u);
constexpr RegKey kUsers = PredefinedKey(0x80000003u);
constexpr RegKey kPerformanceData = PredefinedKey(0x80000004u);
constexpr RegKey kCurrentConfig = PredefinedKey(0x80000005u);
constexpr RegKey kDynData = PredefinedKey(0x80000006u);

constexpr std::uint32_t kKeyRead = 0x20019;
constexpr std::uint32_t kKeyWrite = 0x20006;
constexpr std::uint32_t kKeySetValue = 0x0002;  // also needed to delete a value
constexpr std::uint32_t kKeyAllAccess = 0xF003F;

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

// The registry operations the interpreter needs, with the ANSI calls' meaning.
class RegistryApi {
 public:
  virtual ~RegistryApi() = default;
  virtual RegError OpenKey(RegKey parent, const char* name, std::uint32_t access, RegKey* key) = 0;
  // No class, non-volatile, full access, default security.
  virtual RegError CreateKey(RegKey parent, const char* name, RegKey* key) = 0;
  virtual RegError CloseKey(RegKey key) = 0;
  // A null name is the key's default value.
  virtual RegError SetValue(RegKey key, const char* name, std::uint32_t type,
                            const void* data, std::uint32_t size) = 0;
  virtual RegError DeleteValue(RegKey key, const char* name) = 0;
  // Deletes a subkey that has no subkeys of its own.
  virtual RegError DeleteKey(RegKey parent, const char* name) = 0;
  // `*length` is the buffer size in; the name's length without the NUL out.
  virtual RegError EnumKey(RegKey key, std::uint32_t index, char* name, std::uint32_t* length) = 0;
  virtual RegError EnumValue(RegKey key, std::uint32_t index, char* name,
                             std::uint32_t* length) = 0;
  virtual RegError QueryInfoKey(RegKey key, std::uint32_t* subkeys, std::uint32_t* values) = 0;
};

// What the interpreter needs to know about the system's ANSI code page.
class AnsiCodePage {
 public:
  virtual ~AnsiCodePage() = default;
  // True when `c` starts a double-byte character.
  virtual bool IsLeadByte(unsigned char c) const = 0;
  // UTF-16 to the code page, the default character for what it lacks.
  virtual std::string FromUtf16(const std::u16string& text) const = 0;
  // The text as an unsigned 32-bit number, as the system's variant conversion
  // reads it; false when it is none.
  virtual bool ParseUnsigned(const char* text, std::uint32_t* value) const = 0;
};

// Variables for %NAME% in a script, looked up by name in insertion order,
// letters compared without regard to case.
struct SubstitutionTable {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
};

// The state of one run over an expanded script.
struct ScriptReader {
  const char* position = nullptr;
  const SubstitutionTable* table = nullptr;
  RegistryApi* registry = nullptr;
  const AnsiCodePage* codePage = nullptr;
};

// Token buffer size; a token holds at most kMaxTokenBytes bytes.
constexpr std::size_t kTokenBufferSize = 4096;
constexpr std::size_t kMaxTokenBytes = 4094;
constexpr std::size_t kMaxValueNameBytes = 259;
constexpr std::size_t kMaxVariableNameBytes = 31;
constexpr std::size_t kSubkeyNameBufferSize = 256;

enum ScriptValueType { ScriptValueString, ScriptValueDword, ScriptValueBinary, ScriptValueNone };

// Runs a whole script (before substitution) in one direction. A registration
// whose root block fails walks that block again for unregistration and
// returns the registration's failure.
HResult RunScript(ScriptReader& reader, const char* text, bool registering);

// Expands %NAME% and %% into `*expanded`; nothing is stored on failure.
HResult SubstituteVariables(const ScriptReader& reader, const char* text, std::string* expanded);

void SkipBlanks(ScriptReader& reader);
// Reads the next token into `token` (kTokenBufferSize bytes).
HResult ReadScriptToken(ScriptReader& reader, char* token);

// Walks one block whose opening token the caller has read; ends at its "}".
HResult WalkKeyBlock(ScriptReader& reader, char* token, RegKey parent, bool registering,
                     bool parseOnly);
// Reads "type value" and writes the value; leaves the next token in `token`.
HResult WriteScriptValue(ScriptReader& reader, RegKey key, const char* valueName, char* token);
// Skips "= type value" when `token` begins with "="; leaves the next token.
HResult SkipValueClause(ScriptReader& reader, char* token);

RegError DeleteKeyTree(RegistryApi& registry, RegKey parent, const char* name);
bool KeyHasSubkeys(RegistryApi& registry, RegKey key);
bool KeyHasNamedValues(RegistryApi& registry, RegKey key);

// kNoKey for a name that is no root key.
RegKey RootKeyFromName(const char* token);
ScriptValueType ValueTypeFromLetter(const char* token);
// "CLSID" and "TYPELIB": never deleted by a forced deletion.
bool IsProtectedKeyName(const char* name);

// A copy of `path` with every apostrophe doubled, for use inside a quoted string.
std::u16string DoubleApostrophes(const std::u16string& path);

}  // namespace zel

#endif  // ZEL_SERVER_REGISTRY_SCRIPT_H_
