/*
 * Copies between two open handles in pieces of at most 64 KiB, so memory use does not grow with
 * the file.
 */
#include "platform/file.h"

#include <vector>

namespace zel::platform {

CopyStatus CopyFileData(FileHandle from, FileHandle to, std::uint64_t limit, std::string& reason) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    const std::int64_t got = ReadFile(from, buffer.data(), buffer.size());
    if (got < 0) {
      reason = LastErrorText();
      return CopyStatus::kReadFailed;
    }
    if (got == 0) return CopyStatus::kCopied;
    total += static_cast<std::uint64_t>(got);
    // Checked before writing: with limit 100000, a full first read (65536) is written, a second
    // (total 131072) is not.
    if (total > limit) return CopyStatus::kTooLong;
    if (!WriteFile(to, buffer.data(), static_cast<std::size_t>(got))) {
      reason = LastErrorText();
      return CopyStatus::kWriteFailed;
    }
  }
}

}  // namespace zel::platform
