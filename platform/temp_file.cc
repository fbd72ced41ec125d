/*
 * Deletes a temporary file or lets go of it.
 */
#include "platform/temp_file.h"

#include "platform/cleanup_registry.h"

namespace zel::platform {

bool TempFile::Remove() {
  if (path_.empty()) return true;
  file_.Reset();
  // A file already gone counts as removed; otherwise path_ and slot_ stay for another try.
  if (!RemoveFile(path_.c_str()) && FileExists(path_.c_str())) return false;
  Release();
  return true;
}

void TempFile::Release() {
  file_.Reset();
  UnregisterCleanupPath(slot_);
  slot_ = -1;
  path_.clear();
}

}  // namespace zel::platform
