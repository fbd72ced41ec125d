// The members of an archive: zip, 7z, rar, tar (plain or compressed with
// gzip, bzip2, xz, zstd...), cab, iso, cpio, ar, and a file that is only
// compressed (its one member named by the item without the compression's
// extension). One implementation per system: on POSIX libarchive, opened on
// the first archive; elsewhere no file is an archive.
#ifndef ZEL_HOST_ARCHIVE_MEMBERS_H_
#define ZEL_HOST_ARCHIVE_MEMBERS_H_

#include <string>

#include "engine/container_member.h"

namespace zel::host {

// Whether an item of this type by content is worth opening as an archive.
bool IsArchiveType(const std::string& type);

// Reads the archive at `path`, of `type` by content (a compressed file is
// read as one member named from `name`), and hands every regular member to
// `visit`. Nothing is trusted: a library error is a kCorrupt result, never a
// crash.
[[nodiscard]] ContainerResult ReadArchiveMembers(const std::string& path, const std::string& type,
                                                 const std::string& name,
                                                 const MemberVisitor& visit);

}  // namespace zel::host

#endif  // ZEL_HOST_ARCHIVE_MEMBERS_H_
