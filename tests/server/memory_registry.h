// An in-memory registry for the script interpreter's tests: a tree of keys
// with values, handles that resolve by path, a log of every change, and
// switches that make chosen keys inaccessible or closes fail. Names compare
// without regard to ASCII case, as the system's registry does; subkeys
// enumerate in name order and values in the order they were first written.
#ifndef ZEL_TESTS_SERVER_MEMORY_REGISTRY_H_
#define ZEL_TESTS_SERVER_MEMORY_REGISTRY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "server/registry_script.h"

namespace zel::test {

class MemoryRegistry : public RegistryApi {
 public:
  MemoryRegistry();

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

  // Test setup, bypassing the log: paths like "HKCR\\CLSID\\X"; an empty
  // value name is the default value.
  void PutKey(const std::string& path);
  void PutString(const std::string& path, const std::string& valueName, const std::string& text);
  // Opening and creating the key at `path` fail with access denied, as under
  // a deny-all security descriptor.
  void Deny(const std::string& path) { denied_.insert(Lower(path)); }
  // Names are split at backslashes by characters of the double-byte test code page.
  void SetDoubleByteNames(bool on) { doubleByteNames_ = on; }
  // The n-th CloseKey from now on (1-based) fails; 0 never.
  void FailCloseAt(int n) { closeFailsAt_ = n; }

  // Every key and value below the roots, one sorted line each:
  //   HKCR\A
  //   HKCR\A @ = sz "text"      (the default value)
  //   HKCR\A [Name] = sz "text"
  std::string Dump() const;
  bool HasKey(const std::string& path) const;
  // The value's data as text ("sz", "dword 42", "binary 0a1b"), or "" when missing.
  std::string Value(const std::string& path, const std::string& valueName) const;

  std::size_t OpenHandles() const { return handles_.size(); }
  // Mutations in order: "create HKCR\\A", "set HKCR\\A @", "delete-key HKCR\\A", ...
  const std::vector<std::string>& log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  struct ValueData {
    std::string name;
    std::uint32_t type;
    std::string bytes;
  };
  struct Node {
    std::string name;
    std::map<std::string, std::unique_ptr<Node>> subkeys;  // by lower-case name
    std::vector<ValueData> values;
  };

  static std::string Lower(const std::string& s);
  std::vector<std::string> Split(const std::string& path) const;
  Node* Resolve(RegKey key, std::string* path);
  const Node* Find(const std::string& path) const;
  Node* MakePath(const std::string& path);
  RegKey NewHandle(const std::string& path);
  void DumpNode(const Node& node, const std::string& path, std::vector<std::string>& lines) const;
  static std::string Describe(const ValueData& value);

  Node roots_;
  std::map<RegKey, std::string> handles_;  // open handle -> path
  RegKey nextHandle_ = 0x1000;
  std::set<std::string> denied_;
  int closeFailsAt_ = 0;
  bool doubleByteNames_ = false;
  std::vector<std::string> log_;
};

// A single-byte code page, or (with `doubleByte`) one whose lead bytes are
// those of the Japanese code page 932. Characters beyond U+00FF become "?";
// numbers are plain decimal.
class TestCodePage : public AnsiCodePage {
 public:
  explicit TestCodePage(bool doubleByte = false) : doubleByte_(doubleByte) {}
  bool IsLeadByte(unsigned char c) const override;
  std::string FromUtf16(const std::u16string& text) const override;
  bool ParseUnsigned(const char* text, std::uint32_t* value) const override;

 private:
  bool doubleByte_;
};

}  // namespace zel::test

#endif  // ZEL_TESTS_SERVER_MEMORY_REGISTRY_H_
