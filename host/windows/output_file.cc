/*
 * Collects the output in a scratch file and delivers it only when Publish is called, so a pass
 * given up before that leaves the target as it was. Create comes first and picks the way of
 * delivery: a move over a disk file, or a copy into a device, a pipe or standard output. The
 * destructor deletes a scratch file that was not moved away.
 */
#include "host/output_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <vector>

#include "host/windows/win32_error.h"

namespace zel::host {

namespace {

std::string MakeScratchIn(const std::string& folder, std::string& error) {
  char path[MAX_PATH];
  // Unique number 0: the system picks a free name and creates the file.
  if (::GetTempFileNameA(folder.c_str(), "zel", 0, path) == 0) {
    error = Win32ErrorText(::GetLastError());
    return std::string();
  }
  return path;
}

std::string TempFolder(std::string& error) {
  char folder[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof folder, folder);
  // GetTempPath returns 0 on failure and the size it needs when the buffer is too small, so both
  // ends are tested.
  if (n == 0 || n >= sizeof folder) {
    error = Win32ErrorText(::GetLastError());
    return std::string();
  }
  return folder;
}

// A device (NUL, CON, a serial port) or a pipe is written into, never
// replaced; only a disk file, or none, is.
bool IsDiskFileOrNone(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  // A path that cannot be opened counts as replaceable; if it is in truth unusable, making the
  // scratch file or the final move reports that.
  if (h == INVALID_HANDLE_VALUE) return true;
  DWORD type = ::GetFileType(h);
  ::CloseHandle(h);
  return type == FILE_TYPE_DISK;
}

// Standard output carries the message's bytes unchanged: no CR LF translation.
bool BinaryStandardOutput() { return _setmode(_fileno(stdout), _O_BINARY) != -1; }

bool CopyFileInto(const std::string& path, std::FILE* to) {
  std::FILE* from = std::fopen(path.c_str(), "rb");
  if (from == nullptr) return false;
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  std::size_t n;
  while (ok && (n = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) {
    ok = std::fwrite(buffer.data(), 1, n, to) == n;
  }
  // fread ends the loop the same way for a read error and for the end of the file; only ferror
  // tells them apart.
  if (std::ferror(from)) ok = false;
  std::fclose(from);
  // The flush stands first so that it runs even after a failed copy.
  return std::fflush(to) == 0 && ok;
}

}  // namespace

struct ScratchOutput::State {
  enum class Kind { kReplace, kWriteInto, kStandardOutput };
  Kind kind = Kind::kReplace;
  std::string target;
  std::string scratchPath;  // empty once published or never made
};

ScratchOutput::ScratchOutput() : state_(new State) {}

// Only a successful move clears the scratch path, so after a copy to a stream or device the
// scratch file is deleted here.
ScratchOutput::~ScratchOutput() {
  if (!state_->scratchPath.empty()) ::DeleteFileA(state_->scratchPath.c_str());
}

const std::string& ScratchOutput::Path() const { return state_->scratchPath; }

std::intptr_t ScratchOutput::Handle() const { return -1; }

bool ScratchOutput::Create(const std::string& target, std::string& error) {
  State& s = *state_;
  std::string folder;
  if (target.empty()) {
    s.kind = State::Kind::kStandardOutput;
  } else {
    DWORD attributes = ::GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = Win32ErrorText(ERROR_DIRECTORY);
      return false;
    }
    s.target = target;
    if (IsDiskFileOrNone(target)) {
      std::string::size_type slash = target.find_last_of("\\/");
      // The scratch file goes beside the target because the move in Publish is not allowed to
      // copy, and so cannot cross volumes. "out\a.eml" gives "out\", and a bare "a.eml" gives ".".
      folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    } else {
      s.kind = State::Kind::kWriteInto;
    }
  }
  if (s.kind != State::Kind::kReplace) {
    folder = TempFolder(error);
    if (folder.empty()) return false;
  }
  s.scratchPath = MakeScratchIn(folder, error);
  return !s.scratchPath.empty();
}

// Publish uses its `sync` argument only when it replaces a file; the copying kinds ignore it.
bool ScratchOutput::Syncs() const { return state_->kind == State::Kind::kReplace; }

// This host writes one message at a time and never in place.
void ScratchOutput::ReplaceOnlyExisting() {}

bool ScratchOutput::Publish(bool sync, std::string& error) {
  State& s = *state_;
  if (s.kind == State::Kind::kStandardOutput) {
    // The mode is switched before the first byte is written, or each LF would go out as CR LF.
    BinaryStandardOutput();
    if (!CopyFileInto(s.scratchPath, stdout)) {
      error = "write error";
      return false;
    }
    return true;
  }
  if (s.kind == State::Kind::kWriteInto) {
    // "r+b": opens what is there for writing, neither making nor cutting it.
    std::FILE* to = std::fopen(s.target.c_str(), "r+b");
    if (to == nullptr) {
      error = Win32ErrorText(::GetLastError());
      return false;
    }
    bool ok = CopyFileInto(s.scratchPath, to);
    if (std::fclose(to) != 0) ok = false;
    if (!ok) error = "write error";
    return ok;
  }
  const DWORD durably = sync ? MOVEFILE_WRITE_THROUGH : 0;
  if (!::MoveFileExA(s.scratchPath.c_str(), s.target.c_str(), MOVEFILE_REPLACE_EXISTING | durably)) {
    error = Win32ErrorText(::GetLastError());
    return false;
  }
  // The file now bears the target's name. Forgetting the old one keeps the destructor from
  // deleting a file someone else has since made under it.
  s.scratchPath.clear();
  return true;
}

bool WriteStandardOutput(const std::string& bytes) {
  BinaryStandardOutput();
  // The flush makes a full disk or closed pipe show up in this result instead of being lost at
  // exit.
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
         std::fflush(stdout) == 0;
}

bool StandardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace zel::host
