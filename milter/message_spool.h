// The message as the MTA sent it, rebuilt from the milter's callbacks into a
// private spool file: each header field in its order and spelling as
// "Name:" and its value, folded lines ending in CR LF, the empty line, then
// the body chunks as received (with their CR LF line ends). Writes are
// buffered; the first failure is kept and every later call does nothing.
#ifndef ZEL_MILTER_MESSAGE_SPOOL_H_
#define ZEL_MILTER_MESSAGE_SPOOL_H_

#include <cstddef>
#include <string>

#include "milter/private_file.h"

namespace zel::milter {

// One header field as written to the spool. The MTA hands a value over
// folded with bare LF; `leadingSpace` says whether it kept the value's
// leading white space (negotiated), or dropped it and one space belongs back.
std::string RebuildHeaderField(const char* name, const char* value, bool leadingSpace);

class MessageSpool {
 public:
  explicit MessageSpool(bool leadingSpace) : leadingSpace_(leadingSpace) {}

  [[nodiscard]] bool Open();
  void AddHeader(const char* name, const char* value);
  void EndHeaders();
  void AddBody(const void* data, std::size_t size);
  // Writes what is buffered; false when anything failed (see Error()).
  [[nodiscard]] bool Finish();

  bool Ok() const { return error_.empty(); }
  // The bytes of the message so far, as spooled.
  long long Size() const { return size_; }
  const std::string& Error() const { return error_; }
  const PrivateFile& File() const { return file_; }

 private:
  void Append(const char* data, std::size_t size);
  [[nodiscard]] bool Flush();

  bool leadingSpace_;
  bool headersEnded_ = false;
  long long size_ = 0;
  PrivateFile file_;
  std::string buffer_;
  std::string error_;
};

}  // namespace zel::milter

#endif  // ZEL_MILTER_MESSAGE_SPOOL_H_
