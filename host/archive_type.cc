/*
 * Tells archives from other items by looking the content type up in a fixed list of archive and
 * compression types.
 */
#include "host/archive_members.h"

namespace zel::host {

bool IsArchiveType(const std::string& type) {
  static const char* const kArchives[] = {
      "application/zip", "application/x-zip-compressed", "application/x-7z-compressed",
      "application/x-rar", "application/vnd.rar", "application/x-tar", "application/gzip",
      "application/x-gzip", "application/x-bzip2", "application/x-xz", "application/zstd",
      "application/x-lzip", "application/x-lzma", "application/x-compress",
      "application/vnd.ms-cab-compressed", "application/x-iso9660-image", "application/x-cpio",
      "application/x-archive", "application/x-lzh-compressed", "application/x-lha",
  };
  for (const char* archive : kArchives) {
    // The whole string must match, case included: "application/zip" is found, "Application/Zip" or
    // "application/zip; name=a" is not.
    if (type == archive) return true;
  }
  return false;
}

}  // namespace zel::host
