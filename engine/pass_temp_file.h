// A temporary file of one pass: created in the system's temporary directory,
// written and read back through the handle it was created with, counted
// against the pass's temporary-disk limit while it lives, and deleted when it
// goes out of scope. Every failure fails the pass with its reason.
//
// When the host opens no item by name (Pass::namedItems false), the file has
// none: its first bytes stay in memory, the rest go to an unnamed file, and
// Path() is a name that only this process can open (platform/unnamed_file.h).
#ifndef ZEL_ENGINE_PASS_TEMP_FILE_H_
#define ZEL_ENGINE_PASS_TEMP_FILE_H_

#include <cstdint>
#include <string>

#include "engine/part_context.h"
#include "platform/temp_file.h"
#include "platform/unnamed_file.h"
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
  [[nodiscard]] bool Create(OutputStream& out);
  // Closes `out` and counts what it holds; false (the pass failed) after a
  // write error or past the limit.
  [[nodiscard]] bool Finish(OutputStream& out);
  // Opens `in` on the file from its start; false (the pass failed) on error.
  [[nodiscard]] bool Read(InputStream& in);
  // After reading: false (the pass failed) when `in` met an error.
  [[nodiscard]] bool CheckRead(const InputStream& in);

  // The name the host may open to read the file while it lives.
  const std::string& Path() const { return unnamed_.IsOpen() ? unnamedPath_ : file_.Path(); }

 private:
  // The unnamed file as the output stream's sink.
  struct UnnamedSink : OutputSink {
    platform::UnnamedFile* file = nullptr;
    bool Write(const char* data, std::size_t size) override { return file->Write(data, size); }
  };

  platform::FileHandle Handle() const {
    return unnamed_.IsOpen() ? unnamed_.Handle() : file_.Handle();
  }

  Pass& pass_;
  platform::TempFile file_;
  platform::UnnamedFile unnamed_;
  std::string unnamedPath_;
  UnnamedSink sink_;
  std::uint64_t bytes_ = 0;
};

// What an item without a name holds in memory before it goes to disk.
constexpr std::size_t kItemMemoryBytes = 256 * 1024;

}  // namespace zel

#endif  // ZEL_ENGINE_PASS_TEMP_FILE_H_
