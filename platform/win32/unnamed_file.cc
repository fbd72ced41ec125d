#include "platform/unnamed_file.h"

#include "platform/temp_file.h"

namespace zel::platform {

// No memory file with a name here: every one is a disk file that is deleted
// on close, and Name() is empty, so hosts that need a name get a named file.
bool UnnamedFile::Create(std::size_t memoryBytes) {
  Close();
  error_.clear();
  memoryBytes_ = memoryBytes;
  file_ = CreateSpillFile();
  if (file_ == kInvalidFile) {
    error_ = TempDirectory() + ": cannot create a temporary file: " + LastErrorText();
    return false;
  }
  return true;
}

bool UnnamedFile::MoveToDisk() { return true; }

bool UnnamedFile::Write(const void* data, std::size_t size) {
  if (file_ == kInvalidFile || !WriteFile(file_, data, size)) {
    error_ = TempDirectory() + ": cannot write a temporary file: " + LastErrorText();
    return false;
  }
  size_ += size;
  return true;
}

std::string UnnamedFile::Name() const { return std::string(); }

void UnnamedFile::Close() {
  if (file_ != kInvalidFile) (void)CloseFile(file_);  // an unnamed file: nothing to keep
  file_ = kInvalidFile;
  size_ = 0;
  inMemory_ = false;
}

}  // namespace zel::platform
