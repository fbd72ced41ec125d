// A private temporary file of the milter, with the whole-write and
// positioned-read calls the spool and the output need. It has no name in any
// folder (platform/unnamed_file.h): up to a bound it is held in memory, past
// it in an unnamed file, and the system frees it when it is closed, so that
// the milter's threads never wait on one spool folder and a message is never
// left behind on disk. Path() is a name only this process can open. Where the
// system gives no such name, it is a platform TempFile instead (created
// exclusively, mode 0600, deleted with its owner and by a signal handler).
#ifndef ZEL_MILTER_PRIVATE_FILE_H_
#define ZEL_MILTER_PRIVATE_FILE_H_

#include <cstddef>
#include <string>

#include "platform/temp_file.h"
#include "platform/unnamed_file.h"

namespace zel::milter {

class PrivateFile {
 public:
  // Creates the file, its first `memoryBytes` held in memory (0: on disk
  // from the start, for a file written through its handle); false with
  // `error` set.
  [[nodiscard]] bool Create(const char* prefix, std::string& error, std::size_t memoryBytes = 0);
  // Writes all bytes at the end; false with `error` set.
  [[nodiscard]] bool Write(const void* data, std::size_t size, std::string& error);
  // Reads up to `size` bytes at `offset`; -1 on error.
  [[nodiscard]] long long ReadAt(long long offset, void* buffer, std::size_t size) const;

  platform::FileHandle Handle() const { return unnamed_.IsOpen() ? unnamed_.Handle() : file_.Handle(); }
  const std::string& Path() const { return unnamed_.IsOpen() ? name_ : file_.Path(); }

 private:
  platform::UnnamedFile unnamed_;
  std::string name_;
  platform::TempFile file_;
};

}  // namespace zel::milter

#endif  // ZEL_MILTER_PRIVATE_FILE_H_
