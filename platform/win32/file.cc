/*
 * Puts a portable set of file calls on top of Win32. A FileHandle is the HANDLE itself under
 * another type, so nothing is allocated or looked up per file. Opening, reading, writing, seeking,
 * truncating, flushing, syncing and linking first ask ShouldFail, so a failure can be injected at
 * each of these sites. Failures come back as kInvalidFile, -1 or false; LastErrorText puts the
 * thread's last error into words and so has to run before another Win32 call replaces that code.
 */
#include "platform/file.h"

#include <windows.h>

#include "platform/fault_injection.h"

namespace zel::platform {
namespace {

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

FileHandle OpenFile(const char* path, OpenMode mode) {
  if (path == nullptr || ShouldFail(FaultSite::kOpen)) return kInvalidFile;
  // Other readers and writers are not locked out: the host may look at the
  // message or the output while a pass runs.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE h = mode == OpenMode::kRead
                 ? ::CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr)
                 : ::CreateFileA(path, GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA signals failure with INVALID_HANDLE_VALUE, not null; it becomes kInvalidFile here
  // so that callers have one value to test.
  if (h == INVALID_HANDLE_VALUE) return kInvalidFile;
  return reinterpret_cast<FileHandle>(h);
}

std::int64_t ReadFile(FileHandle file, void* buffer, std::size_t size) {
  if (ShouldFail(FaultSite::kRead)) return -1;
  // The count must fit a DWORD, so one call reads at most 1 GiB: a 3 GiB request returns 1 GiB or
  // less, and the caller has to loop.
  DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!::ReadFile(AsHandle(file), buffer, want, &got, nullptr)) {
    // A pipe whose writer has closed reports an error where a file reports zero bytes; both mean
    // end of input, so both return 0.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return got;
}

bool WriteFile(FileHandle file, const void* data, std::size_t size) {
  if (ShouldFail(FaultSite::kWrite)) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    // Zero bytes written counts as failure, since the loop would otherwise never end.
    if (!::WriteFile(AsHandle(file), p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

bool SeekFile(FileHandle file, std::int64_t offset) {
  if (ShouldFail(FaultSite::kSeek)) return false;
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return ::SetFilePointerEx(AsHandle(file), to, nullptr, FILE_BEGIN) != 0;
}

std::int64_t FileSize(FileHandle file) {
  LARGE_INTEGER size;
  if (::GetFileType(AsHandle(file)) != FILE_TYPE_DISK || !::GetFileSizeEx(AsHandle(file), &size)) {
    return -1;
  }
  return size.QuadPart;
}

bool TruncateFile(FileHandle file, std::int64_t length) {
  if (ShouldFail(FaultSite::kTruncate)) return false;
  HANDLE h = AsHandle(file);
  LARGE_INTEGER to;
  to.QuadPart = length;
  // SetEndOfFile cuts at the file pointer, so the pointer moves first; on success it is left at
  // `length`.
  if (::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && ::SetEndOfFile(h)) return true;
  // The null device cannot be shortened and need not be.
  return ::GetFileType(h) == FILE_TYPE_CHAR;
}

bool FlushFile(FileHandle) { return !ShouldFail(FaultSite::kFlush); }

bool SyncFile(FileHandle file) {
  if (ShouldFail(FaultSite::kSync)) return false;
  return ::FlushFileBuffers(AsHandle(file)) != 0;
}

// Names are durable with the file's metadata on NTFS.
bool SyncFolder(const char* path) { return path != nullptr && !ShouldFail(FaultSite::kSync); }

bool LinkFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr || ShouldFail(FaultSite::kLink)) return false;
  return ::CreateHardLinkA(to, from, nullptr) != 0;
}

// Windows has no ranged write-back; its final flush does the whole job.
bool StartWriteBack(FileHandle, std::int64_t, std::int64_t) { return false; }

bool CloseFile(FileHandle file) { return ::CloseHandle(AsHandle(file)) != 0; }

bool RemoveFile(const char* path) { return path != nullptr && ::DeleteFileA(path) != 0; }

bool FileExists(const char* path) {
  return path != nullptr && ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

std::string LastErrorText() {
  // Read first, because FormatMessageA may replace the last error.
  const DWORD code = ::GetLastError();
  char text[256];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.')) --n;
  if (n == 0) return "error " + std::to_string(code);
  return std::string(text, n);
}

const char* NullDevicePath() { return "NUL"; }

}  // namespace zel::platform
