/*
 * Expands the variables of a script and then carries it out while reading it, without building a
 * tree first. RunScript hands each root block to WalkKeyBlock, which passes its entries to
 * RegisterEntry or UnregisterEntry, and these call WalkKeyBlock again for nested blocks. All of
 * them share the reader's position and one token buffer: a function finds its current token there
 * and, on success, leaves the token that follows its own text. A step that breaks this order makes
 * the next entry start at the wrong word.
 */
#include "server/registry_script.h"

#include <cstring>
#include <new>

#include "engine/ascii.h"

namespace zel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Steps over one character of the code page; a lead byte takes its trail
// byte with it unless the text ends there.
const char* NextChar(const AnsiCodePage& codePage, const char* p) {
  // Staying on the NUL keeps a scan from running past the end of the text.
  if (*p == '\0') return p;
  if (codePage.IsLeadByte(static_cast<unsigned char>(*p)) && p[1] != '\0') return p + 2;
  return p + 1;
}

// Searched by characters: in a double-byte code page the trail byte of a
// character can have the value of a backslash.
bool HasBackslash(const AnsiCodePage& codePage, const char* name) {
  for (const char* p = name; *p != '\0'; p = NextChar(codePage, p)) {
    if (*p == '\\') return true;
  }
  return false;
}

// A character that is no hex digit counts as 0, so "G1" becomes the byte 0x01.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// The key handle of one walk level; closing is checked because the
// interpreter reports a handle that cannot be closed.
class LevelKey {
 public:
  explicit LevelKey(RegistryApi& registry) : registry_(registry) {}
  LevelKey(const LevelKey&) = delete;
  LevelKey& operator=(const LevelKey&) = delete;
  ~LevelKey() { Close(); }

  RegKey Get() const { return key_; }
  // The slot must be empty when it is handed out, or the handle in it would be lost; callers run
  // Close first.
  RegKey* Receive() { return &key_; }
  bool Close() {
    if (key_ == kNoKey) return true;
    // The handle is forgotten before it is closed, so a failed close is not tried again by the
    // destructor.
    RegKey key = key_;
    key_ = kNoKey;
    return registry_.CloseKey(key) == kRegSuccess;
  }

 private:
  RegistryApi& registry_;
  RegKey key_ = kNoKey;
};

// Reads a value name after "Val" and the "=" that must follow it.
HResult ReadValueName(ScriptReader& reader, char* token, char* valueName) {
  HResult hr = ReadScriptToken(reader, token);
  if (Failed(hr)) return hr;
  std::size_t length = std::strlen(token);
  // The caller's buffer holds 259 bytes and the NUL. The name is copied out because reading the
  // "=" overwrites the token.
  if (length > kMaxValueNameBytes) return kHrDispException;
  std::memcpy(valueName, token, length + 1);
  hr = ReadScriptToken(reader, token);
  if (Failed(hr)) return hr;
  return token[0] == '=' ? kHrOk : kHrDispException;
}

// Consumes the rest of an entry without acting on it: its value clause and
// its block. `token` holds the token after the name.
HResult SkipEntryTail(ScriptReader& reader, char* token) {
  HResult hr = SkipValueClause(reader, token);
  if (Failed(hr)) return hr;
  if (std::strcmp(token, "{") == 0) {
    // Parse-only with no key: the nested text is still checked for errors, but no registry call is
    // made.
    hr = WalkKeyBlock(reader, token, kNoKey, false, true);
    if (Failed(hr)) return hr;
    hr = ReadScriptToken(reader, token);
  }
  return hr;
}

// The state of one block. `parent` is the key the block belongs to and is not closed here;
// `current` is the last key opened for an entry in it. An entry whose key cannot be opened turns
// `parseOnly` on, and after that entry's block the inherited value comes back.
struct Level {
  RegKey parent;
  LevelKey current;
  bool deleteAllowed = true;
  bool parseOnly;
  bool inheritedParseOnly;
};

// A brace block after an entry that carries none (a value or a "Delete"):
// registration walks it under the level's last key, unregistration skips it.
HResult StrayBlock(ScriptReader& reader, char* token, Level& level, bool registering) {
  if (std::strcmp(token, "{") != 0) return kHrOk;
  HResult hr;
  if (registering) {
    // The block hangs on the key opened by an earlier entry of the same level; without one there
    // is nothing to walk under.
    if (level.current.Get() == kNoKey) return kHrDispException;
    hr = WalkKeyBlock(reader, token, level.current.Get(), true, false);
  } else {
    hr = WalkKeyBlock(reader, token, kNoKey, false, true);
  }
  if (Failed(hr)) return hr;
  return ReadScriptToken(reader, token);
}

// Carries out one entry: optional words, then either a value of the parent key or a subkey with
// its default value and block. The words are tested in a fixed order, so ForceRemove has to stand
// before NoRemove; after it, it would be taken for a key name.
HResult RegisterEntry(ScriptReader& reader, char* token, Level& level) {
  RegistryApi& registry = *reader.registry;
  HResult hr;
  bool force = EqualsIgnoreCase(token, "ForceRemove");
  bool remove = EqualsIgnoreCase(token, "Delete");
  if (force || remove) {
    hr = ReadScriptToken(reader, token);
    if (Failed(hr)) return hr;
    // Tested before the deletion, so that a path cannot reach below a direct subkey of the parent.
    if (HasBackslash(*reader.codePage, token)) return kHrDispException;
    // The result is ignored: on a first registration there is usually no old key to delete.
    if (!IsProtectedKeyName(token)) DeleteKeyTree(registry, level.parent, token);
    if (remove) {
      hr = ReadScriptToken(reader, token);
      if (Failed(hr)) return hr;
      // A deleted key is not created again, so a value given for it is read and dropped.
      hr = SkipValueClause(reader, token);
      if (Failed(hr)) return hr;
      return StrayBlock(reader, token, level, true);
    }
  }
  if (EqualsIgnoreCase(token, "NoRemove")) {
    level.deleteAllowed = false;
    hr = ReadScriptToken(reader, token);
    if (Failed(hr)) return hr;
  }
  if (EqualsIgnoreCase(token, "Val")) {
    char valueName[kMaxValueNameBytes + 1];
    hr = ReadValueName(reader, token, valueName);
    if (Failed(hr)) return hr;
    // A "Val" entry belongs to the key whose block it stands in, hence the parent and not the last
    // opened subkey.
    hr = WriteScriptValue(reader, level.parent, valueName, token);
    if (Failed(hr)) return hr;
    return StrayBlock(reader, token, level, true);
  }

  if (HasBackslash(*reader.codePage, token)) return kHrDispException;
  if (!level.current.Close()) return kHrDispException;
  // Full access comes first; read access is enough to pass through an existing key to its subkeys,
  // and a key that opens neither way is created. `current` stays open after the entry for a stray
  // block that may follow.
  if (registry.OpenKey(level.parent, token, kKeyAllAccess, level.current.Receive()) != kRegSuccess &&
      registry.OpenKey(level.parent, token, kKeyRead, level.current.Receive()) != kRegSuccess &&
      registry.CreateKey(level.parent, token, level.current.Receive()) != kRegSuccess) {
    *level.current.Receive() = kNoKey;
    return kHrDispException;
  }
  hr = ReadScriptToken(reader, token);
  if (Failed(hr)) return hr;
  if (token[0] == '=') {
    hr = WriteScriptValue(reader, level.current.Get(), nullptr, token);
    if (Failed(hr)) return hr;
  }
  // The whole token is compared, because a class ID used as a key name also begins with a brace.
  if (std::strcmp(token, "{") == 0) {
    hr = WalkKeyBlock(reader, token, level.current.Get(), true, false);
    if (Failed(hr)) return hr;
    hr = ReadScriptToken(reader, token);
  }
  return hr;
}

// Undoes one entry. A key that cannot be opened has its text read without effect; a key with
// subkeys or named values has its block walked before it is deleted; a key with neither is deleted
// at once and its text skipped. Results of the deletions are ignored, so one that fails does not
// stop the rest.
HResult UnregisterEntry(ScriptReader& reader, char* token, Level& level) {
  RegistryApi& registry = *reader.registry;
  HResult hr;
  // Both words are only stepped over in this direction; the name after them is handled like any
  // other key.
  if (EqualsIgnoreCase(token, "ForceRemove") || EqualsIgnoreCase(token, "Delete")) {
    hr = ReadScriptToken(reader, token);
    if (Failed(hr)) return hr;
  }
  if (EqualsIgnoreCase(token, "NoRemove")) {
    level.deleteAllowed = false;  // for the rest of this block
    hr = ReadScriptToken(reader, token);
    if (Failed(hr)) return hr;
  }
  if (EqualsIgnoreCase(token, "Val")) {
    char valueName[kMaxValueNameBytes + 1];
    hr = ReadValueName(reader, token, valueName);
    if (Failed(hr)) return hr;
    if (!level.parseOnly) registry.DeleteValue(level.parent, valueName);
    hr = SkipValueClause(reader, token);
    if (Failed(hr)) return hr;
    return StrayBlock(reader, token, level, false);
  }

  if (HasBackslash(*reader.codePage, token)) return kHrDispException;
  // The token buffer is reused by the nested walk; the name is needed after it.
  std::string name(token);
  if (!level.parseOnly) {
    if (!level.current.Close()) return kHrDispException;
    // Read access alone cannot delete the values in the key's block, which
    // would then outlive a key kept for subkeys of other software.
    if (registry.OpenKey(level.parent, name.c_str(), kKeyRead | kKeySetValue,
                         level.current.Receive()) != kRegSuccess &&
        registry.OpenKey(level.parent, name.c_str(), kKeyRead, level.current.Receive()) !=
            kRegSuccess) {
      *level.current.Receive() = kNoKey;
      // The key is probably gone already, which is no error: the walk goes on through its text so
      // that later entries are still reached.
      level.parseOnly = true;
    }
  }

  if (level.parseOnly) {
    hr = ReadScriptToken(reader, token);
    if (Failed(hr)) return hr;
    hr = SkipValueClause(reader, token);
    if (Failed(hr)) return hr;
    if (std::strcmp(token, "{") == 0) {
      hr = WalkKeyBlock(reader, token, kNoKey, false, true);
      if (Failed(hr)) return hr;
      level.parseOnly = level.inheritedParseOnly;
      hr = ReadScriptToken(reader, token);
    }
    return hr;
  }

  RegKey key = level.current.Get();
  // For a class key holding only InprocServer32, the nested walk first deletes ThreadingModel,
  // then InprocServer32; the class key is then without subkeys and goes too. Leftover values do
  // not hold a key back, only subkeys do.
  if (KeyHasSubkeys(registry, key) || KeyHasNamedValues(registry, key)) {
    hr = ReadScriptToken(reader, token);
    if (Failed(hr)) return hr;
    hr = SkipValueClause(reader, token);
    if (Failed(hr)) return hr;
    if (std::strcmp(token, "{") == 0) {
      hr = WalkKeyBlock(reader, token, key, false, false);
      if (Failed(hr)) return hr;
      hr = ReadScriptToken(reader, token);
      if (Failed(hr)) return hr;
    }
    // A key that still holds subkeys that the script does not name belongs
    // partly to somebody else and stays whole.
    if (KeyHasSubkeys(registry, key)) return kHrOk;
    // Closed before the deletion, since Windows keeps a deleted key until its last handle is
    // closed.
    if (!level.current.Close()) return kHrDispException;
    if (level.deleteAllowed) registry.DeleteKey(level.parent, name.c_str());
    return kHrOk;
  }

  if (!level.current.Close()) return kHrDispException;
  if (level.deleteAllowed) registry.DeleteKey(level.parent, name.c_str());
  hr = ReadScriptToken(reader, token);
  if (Failed(hr)) return hr;
  return SkipEntryTail(reader, token);
}

}  // namespace

// These keys are shared by the classes of all software. UnregisterEntry does not ask here;
// NoRemove and remaining subkeys keep such a key there.
bool IsProtectedKeyName(const char* name) {
  return EqualsIgnoreCase(name, "CLSID") || EqualsIgnoreCase(name, "TYPELIB");
}

RegKey RootKeyFromName(const char* token) {
  static const struct {
    const char* name;
    RegKey key;
  } kRoots[] = {
      {"HKCR", kClassesRoot},
      {"HKCU", kCurrentUser},
      {"HKLM", kLocalMachine},
      {"HKU", kUsers},
      {"HKPD", kPerformanceData},
      {"HKDD", kDynData},
      {"HKCC", kCurrentConfig},
      {"HKEY_CLASSES_ROOT", kClassesRoot},
      {"HKEY_CURRENT_USER", kCurrentUser},
      {"HKEY_LOCAL_MACHINE", kLocalMachine},
      {"HKEY_USERS", kUsers},
      {"HKEY_PERFORMANCE_DATA", kPerformanceData},
      {"HKEY_DYN_DATA", kDynData},
      {"HKEY_CURRENT_CONFIG", kCurrentConfig},
  };
  for (const auto& root : kRoots) {
    if (EqualsIgnoreCase(token, root.name)) return root.key;
  }
  return kNoKey;
}

// Anything but one of the three letters gives ScriptValueNone, which WriteScriptValue turns into a
// failure.
ScriptValueType ValueTypeFromLetter(const char* token) {
  if (EqualsIgnoreCase(token, "S")) return ScriptValueString;
  if (EqualsIgnoreCase(token, "D")) return ScriptValueDword;
  if (EqualsIgnoreCase(token, "B")) return ScriptValueBinary;
  return ScriptValueNone;
}

// The counterpart of the quoted branch in ReadScriptToken: "Bob's" goes in as "Bob''s" and is read
// back as "Bob's". Undoubled, the apostrophe would end the string early.
std::u16string DoubleApostrophes(const std::u16string& path) {
  std::u16string doubled;
  doubled.reserve(path.size() + 8);
  for (char16_t c : path) {
    doubled += c;
    if (c == u'\'') doubled += c;
  }
  return doubled;
}

void SkipBlanks(ScriptReader& reader) {
  while (IsBlank(*reader.position)) ++reader.position;
}

// A token is either quoted, and may then hold blanks, or runs to the next blank, so a brace of a
// block needs blanks around it. Meeting the end of the text is a failure, which is how an unclosed
// block is noticed. The position moves past the token only on success.
HResult ReadScriptToken(ScriptReader& reader, char* token) {
  const AnsiCodePage& codePage = *reader.codePage;
  SkipBlanks(reader);
  const char* p = reader.position;
  if (*p == '\0') return kHrDispException;
  std::size_t used = 0;
  auto copyChar = [&](const char* at) {
    const char* next = NextChar(codePage, at);
    while (at < next) token[used++] = *at++;
    return next;
  };
  if (*p == '\'') {
    ++p;
    for (;;) {
      if (*p == '\0') return kHrDispException;
      if (*p == '\'') {
        if (p[1] != '\'') break;
        ++p;  // a doubled apostrophe stands for one
      }
      // Tested before a character is copied: with 4093 bytes used, a double-byte character ends at
      // 4095, and the NUL still fits the 4096-byte buffer.
      if (used >= kMaxTokenBytes) return kHrDispException;
      p = copyChar(p);
    }
    token[used] = '\0';
    reader.position = p + 1;
    return kHrOk;
  }
  while (*p != '\0' && !IsBlank(*p)) {
    if (used >= kMaxTokenBytes) return kHrDispException;
    p = copyChar(p);
  }
  token[used] = '\0';
  reader.position = p;
  return kHrOk;
}

// Runs over the whole text before it is split into tokens. Values are inserted as they are and not
// expanded again, so an apostrophe in one takes part in the quoting of the script.
HResult SubstituteVariables(const ScriptReader& reader, const char* text, std::string* expanded) {
  const AnsiCodePage& codePage = *reader.codePage;
  std::string out;
  out.reserve(2 * std::strlen(text) + 1);
  const char* p = text;
  while (*p != '\0') {
    if (*p != '%') {
      const char* next = NextChar(codePage, p);
      out.append(p, next);
      p = next;
      continue;
    }
    // "100%%" becomes "100%"; this test comes first, so an empty variable name never reaches the
    // lookup.
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    const char* name = p + 1;
    const char* end = name;
    while (*end != '\0' && *end != '%') end = NextChar(codePage, end);
    // A lone percent sign has no closing partner and fails the script.
    if (*end == '\0') return kHrDispException;
    std::size_t nameLength = static_cast<std::size_t>(end - name);
    if (nameLength > kMaxVariableNameBytes) return kHrFail;
    std::string wanted(name, nameLength);
    const std::u16string* value = nullptr;
    if (reader.table != nullptr) {
      for (const auto& pair : reader.table->pairs) {
        if (EqualsIgnoreCase(codePage.FromUtf16(pair.first).c_str(), wanted.c_str())) {
          value = &pair.second;
          // The first pair with the name wins over later duplicates.
          break;
        }
      }
    }
    if (value == nullptr) return kHrDispException;
    out += codePage.FromUtf16(*value);
    p = end + 1;
  }
  *expanded = std::move(out);
  return kHrOk;
}

// With the token at "=" and "s 'Name' {" still to read, this leaves "{" in `token`. Neither type
// nor value is checked.
HResult SkipValueClause(ScriptReader& reader, char* token) {
  if (token[0] != '=') return kHrOk;
  HResult hr = ReadScriptToken(reader, token);
  if (Failed(hr)) return hr;
  SkipBlanks(reader);
  char scratch[kTokenBufferSize];
  hr = ReadScriptToken(reader, scratch);
  if (Failed(hr)) return hr;
  return ReadScriptToken(reader, token);
}

HResult WriteScriptValue(ScriptReader& reader, RegKey key, const char* valueName, char* token) {
  RegistryApi& registry = *reader.registry;
  HResult hr = ReadScriptToken(reader, token);
  if (Failed(hr)) return hr;
  ScriptValueType type = ValueTypeFromLetter(token);
  if (type == ScriptValueNone) return kHrDispException;
  SkipBlanks(reader);
  char value[kTokenBufferSize];
  hr = ReadScriptToken(reader, value);
  if (Failed(hr)) return hr;

  // Writes are not checked: a registration without write access to an
  // existing key still walks on.
  switch (type) {
    // The size counts the terminating NUL, as the registry expects for a string.
    case ScriptValueString:
      registry.SetValue(key, valueName, kRegSz, value,
                        static_cast<std::uint32_t>(std::strlen(value) + 1));
      break;
    case ScriptValueDword: {
      std::uint32_t number = 0;
      // A number the system cannot read would write an arbitrary value.
      if (!reader.codePage->ParseUnsigned(value, &number)) return kHrDispException;
      registry.SetValue(key, valueName, kRegDword, &number, sizeof number);
      break;
    }
    case ScriptValueBinary: {
      std::size_t digits = std::strlen(value);
      // Two digits make one byte, so an odd count cannot be stored.
      if (digits % 2 != 0) return kHrFail;
      unsigned char bytes[kTokenBufferSize / 2] = {};
      for (std::size_t i = 0; i < digits; ++i) {
        int v = HexDigitValue(value[i]);
        // The first digit of a pair fills the high half: "1F" gives 0x10, then 0x1F. The array
        // starts zeroed because the halves are combined with OR.
        bytes[i / 2] |= static_cast<unsigned char>(i % 2 == 0 ? v << 4 : v);
      }
      registry.SetValue(key, valueName, kRegBinary, bytes,
                        static_cast<std::uint32_t>(digits / 2));
      break;
    }
    case ScriptValueNone:
      break;
  }
  return ReadScriptToken(reader, token);
}

HResult WalkKeyBlock(ScriptReader& reader, char* token, RegKey parent, bool registering,
                     bool parseOnly) {
  // Each block starts with deletion allowed, so a NoRemove outside does not protect the keys
  // nested within.
  Level level{parent, LevelKey(*reader.registry), true, parseOnly, parseOnly};
  HResult hr = ReadScriptToken(reader, token);
  while (!Failed(hr) && token[0] != '}') {
    hr = registering ? RegisterEntry(reader, token, level) : UnregisterEntry(reader, token, level);
  }
  // The close is always tried, but its failure does not replace an earlier one.
  if (!level.current.Close() && !Failed(hr)) hr = kHrDispException;
  return hr;
}

// Deletes depth first, because DeleteKey refuses a key that has subkeys. The first failure below
// stops the deletion and is returned; what was already deleted stays deleted.
RegError DeleteKeyTree(RegistryApi& registry, RegKey parent, const char* name) {
  RegKey key = kNoKey;
  RegError error = registry.OpenKey(parent, name, kKeyRead | kKeyWrite, &key);
  if (error != kRegSuccess) return error;
  char subkey[kSubkeyNameBufferSize];
  for (;;) {
    // Set anew each time, since EnumKey overwrites it. The index stays 0 because each pass removes
    // the first subkey and the next one moves up.
    std::uint32_t length = sizeof subkey;
    if (registry.EnumKey(key, 0, subkey, &length) != kRegSuccess) break;
    error = DeleteKeyTree(registry, key, subkey);
    if (error != kRegSuccess) {
      registry.CloseKey(key);
      return error;
    }
  }
  registry.CloseKey(key);
  return registry.DeleteKey(parent, name);
}

// A failed query counts as having no subkeys.
bool KeyHasSubkeys(RegistryApi& registry, RegKey key) {
  std::uint32_t subkeys = 0, values = 0;
  return registry.QueryInfoKey(key, &subkeys, &values) == kRegSuccess && subkeys != 0;
}

bool KeyHasNamedValues(RegistryApi& registry, RegKey key) {
  std::uint32_t subkeys = 0, values = 0;
  if (registry.QueryInfoKey(key, &subkeys, &values) != kRegSuccess || values == 0) return false;
  // Only one value can be the unnamed default, so of two at least one has a name. A single value
  // has to be looked at.
  if (values >= 2) return true;
  char name[kTokenBufferSize];
  std::uint32_t length = sizeof name;
  return registry.EnumValue(key, 0, name, &length) == kRegSuccess && name[0] != '\0';
}

// Root blocks are handled one after another, and the first failure ends the run. Blocks completed
// before it stay as they are; only the failing one is walked back.
HResult RunScript(ScriptReader& reader, const char* text, bool registering) {
  try {
    std::string expanded;
    HResult hr = SubstituteVariables(reader, text, &expanded);
    if (Failed(hr)) return hr;
    char token[kTokenBufferSize];
    reader.position = expanded.c_str();
    hr = kHrOk;
    while (*reader.position != '\0') {
      hr = ReadScriptToken(reader, token);
      if (Failed(hr)) break;
      RegKey root = RootKeyFromName(token);
      if (root == kNoKey) {
        hr = kHrDispException;
        break;
      }
      hr = ReadScriptToken(reader, token);
      if (Failed(hr)) break;
      if (token[0] != '{') {
        hr = kHrDispException;
        break;
      }
      if (registering) {
        const char* blockStart = reader.position;
        hr = WalkKeyBlock(reader, token, root, true, false);
        if (Failed(hr)) {
          // Take out again what the failed block named, also what was there before.
          reader.position = blockStart;
          // The result is dropped so that the caller learns why the registration failed.
          WalkKeyBlock(reader, token, root, false, false);
          break;
        }
      } else {
        hr = WalkKeyBlock(reader, token, root, false, false);
        if (Failed(hr)) break;
      }
      // Without this, blanks after the last block would start another pass, and ReadScriptToken
      // would report the end of the text as an error.
      SkipBlanks(reader);
    }
    // The position points into `expanded`, which is destroyed on return.
    reader.position = nullptr;
    return hr;
  } catch (const std::bad_alloc&) {
    reader.position = nullptr;
    return kHrOutOfMemory;
  }
}

}  // namespace zel
