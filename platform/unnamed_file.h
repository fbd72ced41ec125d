// A temporary file that nobody opens by name: an extracted item that the host
// reads in this process, a spooled message. Its first bytes, up to a bound,
// are held in memory (a memory file, where the system has one); the write
// that passes the bound moves everything to an unnamed file in
// TempDirectory() (O_TMPFILE; on Windows FILE_FLAG_DELETE_ON_CLOSE), under
// the same handle. Neither has a name in any folder, so making one takes no
// folder's lock and a process that dies leaves nothing; the system frees it
// when it is closed. Systems: all (a memory file and a name on Linux).
#ifndef ZEL_PLATFORM_UNNAMED_FILE_H_
#define ZEL_PLATFORM_UNNAMED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace zel::platform {

class UnnamedFile {
 public:
  UnnamedFile() = default;
  UnnamedFile(const UnnamedFile&) = delete;
  UnnamedFile& operator=(const UnnamedFile&) = delete;
  ~UnnamedFile() { Close(); }

  // An empty file whose first `memoryBytes` stay in memory (0: straight to
  // disk). False, with ErrorText(), when not even a disk file can be made.
  [[nodiscard]] bool Create(std::size_t memoryBytes);
  // Appends all bytes or fails (ErrorText() then says why).
  [[nodiscard]] bool Write(const void* data, std::size_t size);

  bool IsOpen() const { return file_ != kInvalidFile; }
  FileHandle Handle() const { return file_; }
  std::uint64_t Size() const { return size_; }
  bool InMemory() const { return inMemory_; }
  // A name by which this process, and no other, opens the very file again
  // (Linux: /proc/self/fd/N); empty where the system has none, so that a
  // caller who must hand out a name makes a named file instead.
  std::string Name() const;
  const std::string& ErrorText() const { return error_; }

  void Close();

 private:
  [[nodiscard]] bool MoveToDisk();

  FileHandle file_ = kInvalidFile;
  std::size_t memoryBytes_ = 0;
  std::uint64_t size_ = 0;
  bool inMemory_ = false;
  std::string error_;
};

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_UNNAMED_FILE_H_
