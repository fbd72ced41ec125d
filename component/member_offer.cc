#include "component/member_offer.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "decoding/name_limit.h"
#include "engine/content_type.h"
#include "engine/tnef_reader.h"
#include "platform/file.h"
#include "platform/temp_file.h"

namespace zel {
namespace {

// Bytes of a member copied at a time.
constexpr std::size_t kMemberBuffer = 64 * 1024;

std::optional<DWORD> ReadDword(HKEY root) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, L"Software\\zelmail", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  LONG status = ::RegQueryValueExW(key, L"OfferMembers", nullptr, &type,
                                   reinterpret_cast<BYTE*>(&value), &size);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
  return value;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

}  // namespace

bool OfferMembersSetting() {
  std::optional<DWORD> value = ReadDword(HKEY_CURRENT_USER);
  if (!value) value = ReadDword(HKEY_LOCAL_MACHINE);
  return value.has_value() && *value != 0;
}

bool MemberOfferingSink::OnMessageStart(bool flag) {
  offered_ = 0;
  declaredType_.clear();
  return inner == nullptr || inner->OnMessageStart(flag);
}

bool MemberOfferingSink::OnExtractedFile(const char* path, const char* name, bool html,
                                         const char* headers) {
  std::string declared;
  declared.swap(declaredType_);
  if (inner == nullptr) return false;
  ++offered_;
  if (inner->OnExtractedFile(path, name, html, headers)) return true;
  if (!offerMembers || path == nullptr) return false;
  // No type by content in this build: the declared type or the name tells.
  const std::string itemName = name != nullptr ? name : "";
  if (!IsTnefItem(std::string(), declared, itemName)) return false;
  return OfferMembers(path, itemName, 0);
}

bool MemberOfferingSink::OfferMembers(const std::string& path, const std::string& name,
                                      int depth) {
  auto visit = [&](const MemberEntry& entry, MemberData* data) {
    return OfferMember(name, entry, data, depth + 1);
  };
  ContainerResult result = ReadTnefAttachments(path, visit);
  // A damaged winmail.dat was offered whole, as were the members read before
  // the damage: as the other hosts, it is kept unless a member was dropped.
  return result.status == ContainerStatus::kStopped;
}

bool MemberOfferingSink::OfferMember(const std::string& in, const MemberEntry& entry,
                                     MemberData* data, int depth) {
  // Whatever cannot be offered stops the walk, and the item it is in is
  // dropped: the host has not seen all of it.
  if (depth > limits.nestingDepth || offered_ >= limits.itemsPerMessage) return false;
  std::string name = in + "/" + entry.name;
  ShortenName(name, static_cast<std::size_t>(limits.nameBytes));
  platform::TempFile file;
  if (!file.Create("zel")) return false;
  if (data != nullptr) {
    std::vector<char> buffer(kMemberBuffer);
    for (;;) {
      std::int64_t got = data->Read(buffer.data(), buffer.size());
      // A damaged member is offered as far as it could be read.
      if (got <= 0) break;
      if (!platform::WriteFile(file.Handle(), buffer.data(), static_cast<std::size_t>(got))) {
        return false;
      }
    }
  }
  ++offered_;
  bool drop = inner->OnExtractedFile(file.Path().c_str(), name.c_str(), false, nullptr);
  // A winmail.dat inside (an attached message) is opened in turn.
  if (!drop && IsTnefItem(std::string(), std::string(), name)) {
    drop = OfferMembers(file.Path(), name, depth);
  }
  (void)file.Remove();  // a leftover stays registered for the signal handler
  return !drop;
}

bool MemberOfferingSink::AllowExtraction() { return inner != nullptr && inner->AllowExtraction(); }

bool MemberOfferingSink::AllowCertification() {
  return inner != nullptr && inner->AllowCertification();
}

bool MemberOfferingSink::GetCertificationText(std::string& text) {
  return inner != nullptr && inner->GetCertificationText(text);
}

bool MemberOfferingSink::GetAuxiliaryText(std::string& text) {
  return inner != nullptr && inner->GetAuxiliaryText(text);
}

bool MemberOfferingSink::GetCertificationCharset(std::string& charset) {
  return inner != nullptr && inner->GetCertificationCharset(charset);
}

bool MemberOfferingSink::GetCheckedMark(std::string& mark) {
  return inner != nullptr && inner->GetCheckedMark(mark);
}

bool MemberOfferingSink::OnMessageHeaders(const char* headers) {
  return inner != nullptr && inner->OnMessageHeaders(headers);
}

bool MemberOfferingSink::OnMessageCharset(const char* charset) {
  return inner != nullptr && inner->OnMessageCharset(charset);
}

void MemberOfferingSink::OnItemContentType(const char* contentTypeLine) {
  declaredType_.clear();
  if (contentTypeLine == nullptr) return;
  std::optional<ContentType> record = ParseContentType(contentTypeLine);
  if (record) declaredType_ = Lower(record->type + "/" + record->subtype);
  if (inner != nullptr) inner->OnItemContentType(contentTypeLine);
}

}  // namespace zel
