// Raw file access for the streams and the hosts: open, read, write, copy,
// seek, shorten, sync, link, close, delete. Every call reports failure by its
// return value and never throws; nothing here buffers. Every file the engine
// and the hosts write goes through these calls (and temp_file.h), so that
// fault injection reaches each of them. Systems: POSIX (posix/file.cc) and
// Windows (win32/file.cc); the copy loop is portable (file.cc). Positions are byte offsets from the start of a file
// opened in binary mode.
#ifndef ZEL_PLATFORM_FILE_H_
#define ZEL_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::platform {

using FileHandle = std::intptr_t;
constexpr FileHandle kInvalidFile = -1;

enum class OpenMode {
  kRead,   // an existing file, other readers and writers not locked out
  kWrite,  // created when missing, truncated when present, readable and writable
};

// Returns kInvalidFile when the file cannot be opened. kRead never creates a file.
[[nodiscard]] FileHandle OpenFile(const char* path, OpenMode mode);

// Returns the number of bytes read (0 at the end of the file) or -1 on error.
// A handle left non-blocking by whoever gave it (standard input) is waited for.
[[nodiscard]] std::int64_t ReadFile(FileHandle file, void* buffer, std::size_t size);

// Writes all bytes or fails; returns false when the file did not take them all.
[[nodiscard]] bool WriteFile(FileHandle file, const void* data, std::size_t size);

enum class CopyStatus { kCopied, kReadFailed, kWriteFailed, kTooLong };
// Copies what `from` brings from its position to its end into `to`, through a
// bounded buffer. More than `limit` bytes is kTooLong (once the limit is
// passed, nothing more is written). On failure `reason` is the system's text.
[[nodiscard]]
CopyStatus CopyFileData(FileHandle from, FileHandle to, std::uint64_t limit, std::string& reason);

[[nodiscard]] bool SeekFile(FileHandle file, std::int64_t offset);

// The file's size in bytes, or -1 when it has none (a pipe, a device) or on error.
[[nodiscard]] std::int64_t FileSize(FileHandle file);

// Shortens (or extends) the file to `length` bytes; the file position is unspecified afterwards.
[[nodiscard]] bool TruncateFile(FileHandle file, std::int64_t length);

// Pushes written data to the system; a no-op where writes are unbuffered.
[[nodiscard]] bool FlushFile(FileHandle file);

// Waits until the file's data are on the disk (fsync).
[[nodiscard]] bool SyncFile(FileHandle file);

// Waits until the names in the folder at `path` are on the disk, so that a
// file made or renamed in it survives a crash; true where the system keeps
// names durable on its own.
[[nodiscard]] bool SyncFolder(const char* path);

// Gives the existing file at `from` a second name `to`, never over an
// existing file: false (EEXIST) when `to` is taken.
[[nodiscard]] bool LinkFile(const char* from, const char* to);

// Starts writing `size` bytes from `offset` to the disk without waiting for
// them (Linux: sync_file_range), so that a later full sync finds them done.
// Advisory: false where it failed or the system has no such call.
[[nodiscard]] bool StartWriteBack(FileHandle file, std::int64_t offset, std::int64_t size);

[[nodiscard]] bool CloseFile(FileHandle file);

[[nodiscard]] bool RemoveFile(const char* path);

bool FileExists(const char* path);

// The system's reason for the last failed call of this thread, as text.
std::string LastErrorText();

// The device that swallows every write: "/dev/null" or "NUL".
const char* NullDevicePath();

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_FILE_H_
