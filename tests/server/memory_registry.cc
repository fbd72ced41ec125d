/*
 * Keeps a registry tree in memory and answers the registry calls from it with Windows error codes.
 * A handle stands for a path, not a node, and is looked up again on every call, so a key deleted
 * under an open handle is noticed rather than left dangling. Calls that change the tree through a
 * handle also write a line to the log, while the Put methods fill the tree without one. Dump,
 * HasKey and Value read the result by path, and the set of denied paths and the close countdown
 * make chosen calls fail.
 */
#include "tests/server/memory_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zel::test {
namespace {

constexpr RegError kFileNotFound = 2;
constexpr RegError kAccessDenied = 5;
constexpr RegError kInvalidHandle = 6;
constexpr RegError kMoreData = 234;
constexpr RegError kNoMoreItems = 259;
constexpr RegError kKeyDeleted = 1018;

// The constructor builds the top nodes from this table and Resolve maps the predefined keys
// through it, so a root needs its row here to work in both.
const struct {
  RegKey key;
  const char* name;
} kRoots[] = {
    {kClassesRoot, "HKCR"},     {kCurrentUser, "HKCU"},      {kLocalMachine, "HKLM"},
    {kUsers, "HKU"},            {kPerformanceData, "HKPD"},  {kCurrentConfig, "HKCC"},
    {kDynData, "HKDD"},
};

}  // namespace

// Empty parts are dropped, so leading, trailing and doubled backslashes do not matter: "\A\\B\"
// gives A and B.
std::vector<std::string> MemoryRegistry::Split(const std::string& path) const {
  TestCodePage codePage(doubleByteNames_);
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // The second byte of a double-byte character can have the value of a backslash, so the pair is
    // taken whole before the separator is tested. A lead byte at the very end has no partner and
    // is added as a plain byte.
    if (codePage.IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < path.size()) {
      part += c;
      part += path[++i];
    } else if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

MemoryRegistry::MemoryRegistry() {
  for (const auto& root : kRoots) {
    auto node = std::make_unique<Node>();
    node->name = root.name;
    roots_.subkeys[Lower(root.name)] = std::move(node);
  }
}

// Only ASCII letters fold, whatever the locale. Subkeys are filed under this form, while the node
// keeps the spelling it was created with.
std::string MemoryRegistry::Lower(const std::string& s) {
  std::string lower = s;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

const MemoryRegistry::Node* MemoryRegistry::Find(const std::string& path) const {
  const Node* node = &roots_;
  for (const std::string& part : Split(path)) {
    auto it = node->subkeys.find(Lower(part));
    if (it == node->subkeys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

MemoryRegistry::Node* MemoryRegistry::MakePath(const std::string& path) {
  Node* node = &roots_;
  for (const std::string& part : Split(path)) {
    // The lookup inserts an empty pointer for a new name, which must be filled at once because the
    // other walks follow these pointers unchecked. An existing key keeps its first spelling.
    std::unique_ptr<Node>& child = node->subkeys[Lower(part)];
    if (!child) {
      child = std::make_unique<Node>();
      child->name = part;
    }
    node = child.get();
  }
  return node;
}

// Null has two meanings: the handle is unknown, or it is known but its key is gone. OpenKey and
// CreateKey tell them apart by looking in handles_ again.
MemoryRegistry::Node* MemoryRegistry::Resolve(RegKey key, std::string* path) {
  for (const auto& root : kRoots) {
    if (root.key == key) {
      *path = root.name;
      return const_cast<Node*>(Find(*path));
    }
  }
  auto it = handles_.find(key);
  if (it == handles_.end()) return nullptr;
  *path = it->second;
  return const_cast<Node*>(Find(*path));
}

// Each call gives a new number, so two handles to one key are closed independently.
RegKey MemoryRegistry::NewHandle(const std::string& path) {
  RegKey handle = nextHandle_;
  nextHandle_ += 4;
  handles_[handle] = path;
  return handle;
}

// An empty name opens the parent again under a new handle. The path is rebuilt from the stored
// spellings, and the output handle is written only on success.
RegError MemoryRegistry::OpenKey(RegKey parent, const char* name, std::uint32_t, RegKey* key) {
  std::string path;
  Node* node = Resolve(parent, &path);
  if (node == nullptr) return handles_.count(parent) != 0 ? kKeyDeleted : kInvalidHandle;
  for (const std::string& part : Split(name)) {
    auto it = node->subkeys.find(Lower(part));
    if (it == node->subkeys.end()) return kFileNotFound;
    node = it->second.get();
    path += "\\" + node->name;
  }
  // Denial is tested last and for the full path only: a missing key reports not found, and a
  // denied parent does not block its subkeys here.
  if (denied_.count(Lower(path)) != 0) return kAccessDenied;
  *key = NewHandle(path);
  return kRegSuccess;
}

RegError MemoryRegistry::CreateKey(RegKey parent, const char* name, RegKey* key) {
  std::string path;
  Node* node = Resolve(parent, &path);
  if (node == nullptr) return handles_.count(parent) != 0 ? kKeyDeleted : kInvalidHandle;
  for (const std::string& part : Split(name)) {
    std::string wanted = path + "\\" + part;
    // This must come before the subkey lookup, which would leave an empty pointer behind on
    // refusal. Keys made in earlier steps stay: with HKCU\A\B denied, creating A\B from HKCU still
    // creates and logs A.
    if (denied_.count(Lower(wanted)) != 0) return kAccessDenied;
    std::unique_ptr<Node>& child = node->subkeys[Lower(part)];
    if (!child) {
      child = std::make_unique<Node>();
      child->name = part;
      // Only a key that was really created is logged; opening an existing one leaves no line.
      log_.push_back("create " + wanted);
    }
    node = child.get();
    path += "\\" + node->name;
  }
  *key = NewHandle(path);
  return kRegSuccess;
}

RegError MemoryRegistry::CloseKey(RegKey key) {
  auto it = handles_.find(key);
  if (it == handles_.end()) return kInvalidHandle;
  handles_.erase(it);
  // The handle is already released when the planned failure strikes. With a countdown of 2 the
  // first valid close succeeds, the second fails, and later ones succeed again; closing an unknown
  // handle does not count.
  if (closeFailsAt_ > 0 && --closeFailsAt_ == 0) return kInvalidHandle;
  return kRegSuccess;
}

// A null name and an empty one both mean the default value. Denied paths are not consulted, since
// denial acts when a key is opened or created.
RegError MemoryRegistry::SetValue(RegKey key, const char* name, std::uint32_t type,
                                  const void* data, std::uint32_t size) {
  std::string path;
  Node* node = Resolve(key, &path);
  if (node == nullptr) return kInvalidHandle;
  std::string valueName = name != nullptr ? name : "";
  std::string bytes(static_cast<const char*>(data), size);
  log_.push_back("set " + path + (valueName.empty() ? " @" : " [" + valueName + "]"));
  for (ValueData& value : node->values) {
    // An overwritten value keeps its place and its first spelling; only type and bytes change.
    if (Lower(value.name) == Lower(valueName)) {
      value.type = type;
      value.bytes = bytes;
      return kRegSuccess;
    }
  }
  node->values.push_back({valueName, type, bytes});
  return kRegSuccess;
}

RegError MemoryRegistry::DeleteValue(RegKey key, const char* name) {
  std::string path;
  Node* node = Resolve(key, &path);
  if (node == nullptr) return kInvalidHandle;
  std::string valueName = name != nullptr ? name : "";
  auto it = std::find_if(node->values.begin(), node->values.end(),
                         [&](const ValueData& v) { return Lower(v.name) == Lower(valueName); });
  // A value that is not there returns before the log line, so the log holds only deletions that
  // happened.
  if (it == node->values.end()) return kFileNotFound;
  node->values.erase(it);
  log_.push_back("delete-value " + path + " [" + valueName + "]");
  return kRegSuccess;
}

RegError MemoryRegistry::DeleteKey(RegKey parent, const char* name) {
  std::string path;
  Node* node = Resolve(parent, &path);
  if (node == nullptr) return kInvalidHandle;
  std::vector<std::string> parts = Split(name);
  // An empty name would mean the parent itself, which is refused; this also keeps parts.back()
  // valid below.
  if (parts.empty()) return kAccessDenied;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = node->subkeys.find(Lower(parts[i]));
    if (it == node->subkeys.end()) return kFileNotFound;
    node = it->second.get();
    path += "\\" + node->name;
  }
  auto it = node->subkeys.find(Lower(parts.back()));
  if (it == node->subkeys.end()) return kFileNotFound;
  // As on the system: a key with subkeys cannot be deleted in one step.
  if (!it->second->subkeys.empty()) return kAccessDenied;
  // The line is built before the erase, which destroys the node and its name along with its
  // values. Handles still open on the key stay in the table but no longer resolve.
  log_.push_back("delete-key " + path + "\\" + it->second->name);
  node->subkeys.erase(it);
  return kRegSuccess;
}

// Deleting a subkey shifts the indexes after it, so a caller that deletes while counting upwards
// skips keys.
RegError MemoryRegistry::EnumKey(RegKey key, std::uint32_t index, char* name,
                                 std::uint32_t* length) {
  std::string path;
  Node* node = Resolve(key, &path);
  if (node == nullptr) return kInvalidHandle;
  if (index >= node->subkeys.size()) return kNoMoreItems;
  auto it = node->subkeys.begin();
  std::advance(it, index);
  const std::string& subkey = it->second->name;
  // On entry the length is the buffer size with room for the terminator, on success the name's
  // length without it. "Run" needs 4 and returns 3; with 3 the call fails and leaves both outputs
  // untouched.
  if (subkey.size() + 1 > *length) return kMoreData;
  std::memcpy(name, subkey.c_str(), subkey.size() + 1);
  *length = static_cast<std::uint32_t>(subkey.size());
  return kRegSuccess;
}

RegError MemoryRegistry::EnumValue(RegKey key, std::uint32_t index, char* name,
                                   std::uint32_t* length) {
  std::string path;
  Node* node = Resolve(key, &path);
  if (node == nullptr) return kInvalidHandle;
  // Values are numbered in the order they were first set, and the default value comes back as an
  // empty name of length 0.
  if (index >= node->values.size()) return kNoMoreItems;
  const std::string& valueName = node->values[index].name;
  if (valueName.size() + 1 > *length) return kMoreData;
  std::memcpy(name, valueName.c_str(), valueName.size() + 1);
  *length = static_cast<std::uint32_t>(valueName.size());
  return kRegSuccess;
}

RegError MemoryRegistry::QueryInfoKey(RegKey key, std::uint32_t* subkeys, std::uint32_t* values) {
  std::string path;
  Node* node = Resolve(key, &path);
  if (node == nullptr) return kInvalidHandle;
  *subkeys = static_cast<std::uint32_t>(node->subkeys.size());
  *values = static_cast<std::uint32_t>(node->values.size());
  return kRegSuccess;
}

void MemoryRegistry::PutKey(const std::string& path) { MakePath(path); }

void MemoryRegistry::PutString(const std::string& path, const std::string& valueName,
                               const std::string& text) {
  Node* node = MakePath(path);
  // The terminator is part of the stored bytes, so "ab" takes three.
  std::string bytes = text + '\0';
  for (ValueData& value : node->values) {
    if (Lower(value.name) == Lower(valueName)) {
      value = {value.name, kRegSz, bytes};
      return;
    }
  }
  node->values.push_back({valueName, kRegSz, bytes});
}

std::string MemoryRegistry::Describe(const ValueData& value) {
  char buffer[16];
  switch (value.type) {
    case kRegSz: {
      std::string text = value.bytes;
      // One terminator is dropped, so text stored with or without it reads the same.
      if (!text.empty() && text.back() == '\0') text.pop_back();
      return "sz \"" + text + "\"";
    }
    case kRegDword: {
      std::uint32_t number = 0;
      // The copy is capped at both ends: short data leaves the other bytes zero, long data is cut
      // to four, and either is marked as a bad size.
      std::memcpy(&number, value.bytes.data(), std::min<std::size_t>(4, value.bytes.size()));
      return "dword " + std::to_string(number) + (value.bytes.size() == 4 ? "" : " (bad size)");
    }
    case kRegBinary: {
      std::string hex = "binary";
      if (!value.bytes.empty()) hex += ' ';
      // The unsigned type matters: a negative char would be widened and print as ffffffff instead
      // of ff.
      for (unsigned char c : value.bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", c);
        hex += buffer;
      }
      return hex;
    }
    default:
      return "type " + std::to_string(value.type);
  }
}

void MemoryRegistry::DumpNode(const Node& node, const std::string& path,
                              std::vector<std::string>& lines) const {
  for (const auto& entry : node.subkeys) {
    const Node& child = *entry.second;
    std::string childPath = path.empty() ? child.name : path + "\\" + child.name;
    // The top keys get no line of their own, but their values do. Every deeper key is listed even
    // when empty.
    if (!path.empty()) lines.push_back(childPath);
    for (const ValueData& value : child.values) {
      lines.push_back(childPath + (value.name.empty() ? " @" : " [" + value.name + "]") + " = " +
                      Describe(value));
    }
    DumpNode(child, childPath, lines);
  }
}

std::string MemoryRegistry::Dump() const {
  std::vector<std::string> lines;
  DumpNode(roots_, "", lines);
  // Sorting makes the text independent of the order in which values were set, so two trees can be
  // compared as strings.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool MemoryRegistry::HasKey(const std::string& path) const { return Find(path) != nullptr; }

// Empty means that the key or the value is missing; a value that exists but holds no text still
// gives sz "".
std::string MemoryRegistry::Value(const std::string& path, const std::string& valueName) const {
  const Node* node = Find(path);
  if (node == nullptr) return "";
  for (const ValueData& value : node->values) {
    if (Lower(value.name) == Lower(valueName)) return Describe(value);
  }
  return "";
}

bool TestCodePage::IsLeadByte(unsigned char c) const {
  return doubleByte_ && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

std::string TestCodePage::FromUtf16(const std::u16string& text) const {
  std::string out;
  // Units up to 0xFF become the byte of the same number and others a question mark, so a surrogate
  // pair gives two.
  for (char16_t c : text) out += c <= 0xFF ? static_cast<char>(c) : '?';
  return out;
}

bool TestCodePage::ParseUnsigned(const char* text, std::uint32_t* value) const {
  if (*text == '\0') return false;
  std::uint64_t number = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(*p - '0');
    // Checking after every digit keeps the 64-bit sum from overflowing however long the text is.
    // 4294967295 passes, 4294967296 does not, and a failed parse leaves the output unchanged.
    if (number > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace zel::test
