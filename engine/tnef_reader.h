// The attachments of a winmail.dat (application/ms-tnef), as members named by
// their own file names: the long name from the attachment's properties
// first, then its short name, then its title. Read by a small streaming
// reader of our own: each attribute is skipped by its length, nothing is
// held in memory beyond a name, and an attachment's bytes are read from the
// file where they lie, after its properties have named it.
#ifndef ZEL_ENGINE_TNEF_READER_H_
#define ZEL_ENGINE_TNEF_READER_H_

#include <string>

#include "engine/container_member.h"

namespace zel {

// Whether an item may be a winmail.dat by its type by content (an unknown
// one included: embedded messages have none), its declared type or its name.
bool IsTnefItem(const std::string& type, const std::string& declaredType,
                const std::string& name);

// Hands every attachment of the winmail.dat at `path` to `visit`;
// kNotContainer when the file does not start with the TNEF signature (or,
// as an embedded message does, with 16 bytes and the signature).
[[nodiscard]]
ContainerResult ReadTnefAttachments(const std::string& path, const MemberVisitor& visit);

}  // namespace zel

#endif  // ZEL_ENGINE_TNEF_READER_H_
