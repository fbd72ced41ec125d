/*
 * Gives each kind of cut a fixed text name for reports.
 */
#include "engine/cut_report.h"

namespace zel {

const char* CutKindName(CutKind kind) {
  switch (kind) {
    case CutKind::kUnknownEncoding: return "unknown-encoding";
    case CutKind::kUndelimitedMultipart: return "undelimited-multipart";
    case CutKind::kUnusableContentType: return "unusable-content-type";
    case CutKind::kNameShortened: return "name-shortened";
    case CutKind::kChecksumMismatch: return "checksum-mismatch";
  }
  // Reached only by a value that matches no enumerator, such as a cast integer.
  return "unknown";
}

}  // namespace zel
