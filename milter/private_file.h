// A private temporary file of the milter: a platform TempFile (created
// exclusively, mode 0600, in the temporary directory, held open from creation
// and deleted with its owner, on every path, and by a signal handler through
// the cleanup registry), with the whole-write and positioned-read calls the
// spool and the output need. A message is never left behind on disk.
#ifndef ZEL_MILTER_PRIVATE_FILE_H_
#define ZEL_MILTER_PRIVATE_FILE_H_

#include <cstddef>
#include <string>

#include "platform/temp_file.h"

namespace zel::milter {

class PrivateFile {
 public:
  // Creates the file; false with `error` set.
  [[nodiscard]] bool Create(const char* prefix, std::string& error);
  // Writes all bytes at the end; false with `error` set.
  [[nodiscard]] bool Write(const void* data, std::size_t size, std::string& error);
  // Reads up to `size` bytes at `offset`; -1 on error.
  [[nodiscard]] long long ReadAt(long long offset, void* buffer, std::size_t size) const;

  platform::FileHandle handle() const { return file_.Handle(); }
  const std::string& path() const { return file_.Path(); }

 private:
  platform::TempFile file_;
};

}  // namespace zel::milter

#endif  // ZEL_MILTER_PRIVATE_FILE_H_
