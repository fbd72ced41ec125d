// The members of a winmail.dat offered to the host as further extracted
// items, when the host asks for it (OfferMembersSetting). A MailSink between
// the engine and the callback adapter: every operation passes through, and
// an item that is a winmail.dat, once the host has kept it, is opened and
// each attachment offered after it in a temporary file of its own, named
// "winmail.dat/NAME". A member the host drops drops the winmail.dat item.
// There is no archive library in this build: only winmail.dat is opened.
#ifndef ZEL_COMPONENT_MEMBER_OFFER_H_
#define ZEL_COMPONENT_MEMBER_OFFER_H_

#include <cstdint>
#include <string>

#include "engine/container_member.h"
#include "engine/limits.h"
#include "engine/mail_sink.h"

namespace zel {

// The registry value that turns member offers on: a DWORD "OfferMembers"
// under HKEY_CURRENT_USER\Software\zelmail or, when that has none,
// HKEY_LOCAL_MACHINE\Software\zelmail; on when it is not 0. Read at the start
// of every pass.
bool OfferMembersSetting();

class MemberOfferingSink final : public MailSink {
 public:
  MailSink* inner = nullptr;  // the host's side; never owned
  bool offerMembers = false;  // set before each pass
  PassLimits limits;          // the pass's: names, items and nesting of members

  bool OnMessageStart(bool flag) override;
  bool OnExtractedFile(const char* path, const char* name, bool html,
                       const char* headers) override;
  bool AllowExtraction() override;
  bool AllowCertification() override;
  bool GetCertificationText(std::string& text) override;
  bool GetAuxiliaryText(std::string& text) override;
  bool GetCertificationCharset(std::string& charset) override;
  bool GetCheckedMark(std::string& mark) override;
  bool OnMessageHeaders(const char* headers) override;
  bool OnMessageCharset(const char* charset) override;
  void OnItemContentType(const char* contentTypeLine) override;

 private:
  // True when the winmail.dat at `path` must be dropped for its members: one
  // was dropped, or they could not all be offered (a limit, a temporary file
  // that could not be written), so the host has not seen it whole.
  bool OfferMembers(const std::string& path, const std::string& name, int depth);
  // False stops the walk and drops the item: the member was dropped or
  // could not be offered.
  bool OfferMember(const std::string& in, const MemberEntry& entry, MemberData* data, int depth);

  std::string declaredType_;  // of the item the next OnExtractedFile offers
  std::uint64_t offered_ = 0;  // items offered in this pass, members included
};

}  // namespace zel

#endif  // ZEL_COMPONENT_MEMBER_OFFER_H_
