// Temporary files owned by one scoped object from creation to deletion.
//
// A TempFile creates its file exclusively (never through a name or a link that
// already exists), readable and writable by the owner only, and keeps the
// handle it was created with until the file is deleted: everything written to
// it and read back goes through that handle, never through the name again, so
// nobody who can write the folder can swap another file in underneath. The
// name is offered to others (a scanner, a COM host) only to read. Destruction
// closes the handle and deletes the file, on every way out of a scope.
//
// Names are PREFIX, the process id, '-' and a random part, so that what a
// killed process left behind is recognisable. While a file exists its path is
// in the cleanup registry (platform/cleanup_registry.h), for a signal handler.
// Systems: POSIX (posix/temp_file.cc) and Windows (win32/temp_file.cc).
#ifndef ZEL_PLATFORM_TEMP_FILE_H_
#define ZEL_PLATFORM_TEMP_FILE_H_

#include <string>

#include "platform/file.h"
#include "platform/owned_file.h"

namespace zel::platform {

// The directory of temporary files, with a trailing separator.
std::string TempDirectory();

class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // A file that cannot be deleted stays registered for the signal handler.
  ~TempFile() { (void)Remove(); }

  // Creates a new, empty file in `folder` (with its trailing separator; the
  // temporary directory when empty). On failure nothing is created, and
  // ErrorText() gives the system's reason.
  [[nodiscard]] bool Create(const char* prefix, const std::string& folder = std::string());

  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& Path() const { return path_; }
  FileHandle Handle() const { return file_.Get(); }

  // Closes the handle and deletes the file now; false when the file could not
  // be deleted (it stays registered for the signal handler then).
  [[nodiscard]] bool Remove();

  // Closes the handle and forgets the file without deleting it: for a file
  // that was renamed to where it belongs.
  void Release();

  // The system's reason for the last failed Create, or "" after a success.
  const std::string& ErrorText() const { return error_; }

 private:
  OwnedFile file_;
  std::string path_;
  std::string error_;
  int slot_ = -1;  // in the cleanup registry
};

// Opens a new, empty file in TempDirectory() that has no name (or loses it at
// once), readable and writable; the system deletes it when it is closed, even
// when the process dies. kInvalidFile when none could be made.
[[nodiscard]] FileHandle CreateSpillFile();

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_TEMP_FILE_H_
