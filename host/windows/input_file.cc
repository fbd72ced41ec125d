/*
 * Gives the message input a path that can be opened by name. A disk file named by the caller is
 * used where it stands; standard input, a pipe or a device is first copied to a temporary file, up
 * to a byte limit. The destructor deletes that copy, so what Path returns is good only while the
 * object lives.
 */
#include "host/input_file.h"

#include <windows.h>

#include <vector>

#include "host/windows/win32_error.h"

namespace zel::host {

namespace {

// Reads what `from` brings to its end into `to`, at most `limit` bytes.
bool CopyStream(HANDLE from, HANDLE to, std::uint64_t limit, std::string& error) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      DWORD code = ::GetLastError();
      // The writer of a pipe closing it is the end of the input.
      if (code == ERROR_BROKEN_PIPE) return true;
      error = "cannot read input: " + Win32ErrorText(code);
      return false;
    }
    if (got == 0) return true;
    total += got;
    // Tested before the write, so the copy never grows past the limit, and exactly `limit` bytes
    // still pass. With a limit of 100000, a first block of 65536 is written and a second full one,
    // making 131072, is refused.
    if (total > limit) {
      error = "input larger than " + std::to_string(limit) +
              " bytes, the most copied from a stream (--max-temp-disk)";
      return false;
    }
    DWORD written = 0;
    if (!::WriteFile(to, buffer.data(), got, &written, nullptr) || written != got) {
      error = "cannot copy input to a temporary file: " + Win32ErrorText(::GetLastError());
      return false;
    }
  }
}

}  // namespace

// `path` is set only when Open succeeds, to the caller's name or to the copy.
struct MessageInput::State {
  std::string path;
  std::string copyPath;  // the private copy, removed at the end; empty when none
};

MessageInput::MessageInput() : state_(new State) {}

MessageInput::~MessageInput() {
  if (!state_->copyPath.empty()) ::DeleteFileA(state_->copyPath.c_str());
}

const std::string& MessageInput::Path() const { return state_->path; }

bool MessageInput::Open(const std::string& name, std::uint64_t maxCopyBytes, std::string& error) {
  State& s = *state_;
  const bool standardInput = name == "-";
  HANDLE from = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!standardInput) {
    // Backup semantics let a folder open too, so the attribute test below can report it as a
    // directory.
    from = ::CreateFileA(name.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
      error = "cannot read input: " + Win32ErrorText(::GetLastError());
      return false;
    }
  }
  // The standard input handle belongs to the process, so only a handle opened here is closed.
  auto done = [&](bool ok) {
    if (!standardInput) ::CloseHandle(from);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION info;
  if (!standardInput && ::GetFileType(from) == FILE_TYPE_DISK &&
      ::GetFileInformationByHandle(from, &info)) {
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = "cannot read input: " + Win32ErrorText(ERROR_DIRECTORY);
      return done(false);
    }
    s.path = name;
    return done(true);
  }
  char folder[MAX_PATH + 1];
  char path[MAX_PATH];
  DWORD n = ::GetTempPathA(sizeof folder, folder);
  if (n == 0 || n >= sizeof folder || ::GetTempFileNameA(folder, "zel", 0, path) == 0) {
    error = "cannot create a temporary file: " + Win32ErrorText(::GetLastError());
    return done(false);
  }
  // GetTempFileName has already created the file, so its name is recorded before anything else can
  // fail; the destructor then removes it even after a broken copy.
  s.copyPath = path;
  HANDLE to = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    error = "cannot create a temporary file: " + Win32ErrorText(::GetLastError());
    return done(false);
  }
  bool ok = CopyStream(from, to, maxCopyBytes, error);
  // CloseHandle stands first so that it runs whatever the copy's result; its own failure is
  // reported only when no earlier error would be overwritten.
  if (!::CloseHandle(to) && ok) {
    error = "cannot copy input to a temporary file: " + Win32ErrorText(::GetLastError());
    ok = false;
  }
  if (ok) s.path = path;
  return done(ok);
}

}  // namespace zel::host
