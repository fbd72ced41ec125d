// A temporary file of one pass: created in the system's temporary directory,
// written and read back through the handle it was created with, counted
// against the pass's temporary-disk limit while it lives, and deleted when it
// goes out of scope. Every failure fails the pass with its reason.
#ifndef ZEL_ENGINE_PASS_TEMP_FILE_H_
#define ZEL_ENGINE_PASS_TEMP_FILE_H_

#include <cstdint>
#include <string>

#include "engine/part_context.h"
#include "platform/temp_file.h"
#include "stream/stream.h"

namespace zel {

// Fails the pass for its temporary-disk limit.
void FailTempDiskLimit(Pass& pass);

class PassTempFile {
 public:
  explicit PassTempFile(Pass& pass) : pass_(pass) {}
  PassTempFile(const PassTempFile&) = delete;
  PassTempFile& operator=(const PassTempFile&) = delete;
  ~PassTempFile() { pass_.scratch.diskBytesLeft += bytes_; }

  // Creates the file and opens `out` on it, bounded by what the pass's limit
  // leaves.
  bool Create(OutputStream& out);
  // Closes `out` and counts what it holds; false (the pass failed) after a
  // write error or past the limit.
  bool Finish(OutputStream& out);
  // Opens `in` on the file from its start; false (the pass failed) on error.
  bool Read(InputStream& in);
  // After reading: false (the pass failed) when `in` met an error.
  bool CheckRead(const InputStream& in);

  // The name the host may open to read the file while it lives.
  const std::string& Path() const { return file_.Path(); }

 private:
  Pass& pass_;
  platform::TempFile file_;
  std::uint64_t bytes_ = 0;
};

}  // namespace zel

#endif  // ZEL_ENGINE_PASS_TEMP_FILE_H_
