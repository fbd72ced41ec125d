// No archive library in the Windows build: no item is opened as an archive.
#include "host/archive_members.h"

namespace zel::host {

ContainerResult ReadArchiveMembers(const std::string&, const std::string&, const std::string&,
                                   const MemberVisitor&) {
  return ContainerResult();
}

}  // namespace zel::host
