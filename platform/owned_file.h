// One open file (or any other handle the system closes the same way, such as
// a socket on POSIX) owned by one scoped object: closed when the owner goes,
// on every way out of a scope, or earlier by Close(), which reports what the
// close itself said (some file systems report the last write error there).
// Systems: all; portable over file.h.
#ifndef ZEL_PLATFORM_OWNED_FILE_H_
#define ZEL_PLATFORM_OWNED_FILE_H_

#include "platform/file.h"

namespace zel::platform {

class OwnedFile {
 public:
  OwnedFile() = default;
  explicit OwnedFile(FileHandle file) : file_(file) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  OwnedFile(OwnedFile&& other) noexcept : file_(other.Release()) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~OwnedFile() { Reset(); }

  bool IsOpen() const { return file_ != kInvalidFile; }
  FileHandle Get() const { return file_; }

  // Closes what is held (ignoring the close's answer) and takes `file`.
  void Reset(FileHandle file = kInvalidFile) {
    if (file_ != kInvalidFile) (void)CloseFile(file_);
    file_ = file;
  }
  // Closes now; false when the close failed or nothing was open.
  [[nodiscard]] bool Close() {
    const FileHandle file = Release();
    return file != kInvalidFile && CloseFile(file);
  }
  // Gives the handle up without closing it.
  FileHandle Release() {
    const FileHandle file = file_;
    file_ = kInvalidFile;
    return file;
  }

 private:
  FileHandle file_ = kInvalidFile;
};

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_OWNED_FILE_H_
