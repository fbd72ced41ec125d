/*
 * Judges a part by its parsed content type alone, subtype first and then the name parameter's
 * extension; the body is not read.
 */
#include "engine/secure_mime.h"

#include <cstring>

namespace zel {

bool IsSecureMime(const ContentType& record) {
  if (!EqualsIgnoreCase(record.type.c_str(), "application")) return false;
  if (EqualsIgnoreCase(record.subtype.c_str(), "pkcs7-mime") ||
      EqualsIgnoreCase(record.subtype.c_str(), "pkcs10")) {
    return true;
  }
  const char* name = GetParam(record, "name");
  if (name == nullptr) return false;
  // Only the last extension counts: "a.p7m.txt" yields "txt" and does not match, while "a.txt.p7m"
  // does.
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return false;
  for (const char* extension : {"p7m", "p7s", "aps", "p7c", "p10"}) {
    if (EqualsIgnoreCase(dot + 1, extension)) return true;
  }
  return false;
}

}  // namespace zel
