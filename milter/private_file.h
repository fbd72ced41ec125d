// A private temporary file of the milter (mode 0600, in the temporary
// directory), open from creation and removed when its owner goes, on every
// path: a message is never left behind on disk.
#ifndef ZEL_MILTER_PRIVATE_FILE_H_
#define ZEL_MILTER_PRIVATE_FILE_H_

#include <cstddef>
#include <string>

namespace zel::milter {

class PrivateFile {
 public:
  PrivateFile() = default;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile();

  // Creates the file; false with `error` set.
  bool Create(const char* prefix, std::string& error);
  // Writes all bytes; false with `error` set.
  bool Write(const void* data, std::size_t size, std::string& error);
  // Reads up to `size` bytes at `offset`; -1 on error.
  long long ReadAt(long long offset, void* buffer, std::size_t size) const;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace zel::milter

#endif  // ZEL_MILTER_PRIVATE_FILE_H_
