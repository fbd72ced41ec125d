/*
 * Keeps a temporary file in one of two forms, unnamed or named; Create picks one, and whether the
 * unnamed file is open then steers every later call.
 */
#include "milter/private_file.h"

#include <cerrno>
#include <unistd.h>

namespace zel::milter {

bool PrivateFile::Create(const char* prefix, std::string& error, std::size_t memoryBytes) {
  if (unnamed_.Create(memoryBytes)) {
    name_ = unnamed_.Name();
    if (!name_.empty()) return true;
    // Without a name Path() would have nothing to give; closing it makes the calls below use
    // file_.
    unnamed_.Close();
  }
  if (file_.Create(prefix)) return true;
  error = "cannot create a spool file in " + platform::TempDirectory() + ": " +
          file_.ErrorText();
  return false;
}

bool PrivateFile::Write(const void* data, std::size_t size, std::string& error) {
  if (unnamed_.IsOpen()) {
    if (unnamed_.Write(data, size)) return true;
    error = "cannot write the spool: " + unnamed_.ErrorText();
    return false;
  }
  if (platform::WriteFile(file_.Handle(), data, size)) return true;
  error = "cannot write " + Path() + ": " + platform::LastErrorText();
  return false;
}

long long PrivateFile::ReadAt(long long offset, void* buffer, std::size_t size) const {
  for (;;) {
    // Reads at its own offset and leaves the write position alone. The result may be short, and is
    // 0 at the end of the file.
    ssize_t got = ::pread(static_cast<int>(Handle()), buffer, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

}  // namespace zel::milter
