/*
 * Tells whether two paths or streams lead to the same file, by volume serial number and file index
 * instead of spelling. A path that cannot be opened is identified by its folder plus its
 * lower-cased last name, so two spellings of a file not yet made still compare equal. SameFile
 * compares the results and says no when either is unknown or shareable.
 */
#include "host/file_identity.h"

#include <windows.h>

#include "engine/ascii.h"

namespace zel::host {

namespace {

// Opens a file or folder for its attributes only, without locking anyone out.
HANDLE OpenForIdentity(const std::string& path) {
  // Backup semantics let CreateFile open a folder, which IdentifyFile needs for the parent of a
  // missing file.
  return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool Identify(HANDLE h, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  identity.known = true;
  identity.volume = info.dwVolumeSerialNumber;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined: high 1 and low 2
  // give 0x100000002.
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

std::string ResolveWriteTarget(const std::string& path, std::string&) { return path; }

FileIdentity IdentifyFile(const std::string& path) {
  FileIdentity identity;
  HANDLE h = OpenForIdentity(path);
  if (h != INVALID_HANDLE_VALUE) {
    // NUL, CON and pipes: writers lose nothing to each other.
    identity.shareable = ::GetFileType(h) != FILE_TYPE_DISK;
    identity.exists = Identify(h, identity) || identity.shareable;
    identity.known = identity.exists;
    ::CloseHandle(h);
    return identity;
  }
  // The separator stays with the folder: "C:\New.TXT" gives "C:\", the root, and the name
  // "new.txt", while "C:" alone would mean that drive's current folder.
  std::string::size_type slash = path.find_last_of("\\/");
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  h = OpenForIdentity(folder);
  if (h == INVALID_HANDLE_VALUE) return identity;
  Identify(h, identity);
  ::CloseHandle(h);
  // Names differ only in letter case on Windows file systems.
  for (char c : path.substr(slash == std::string::npos ? 0 : slash + 1)) identity.name += AsciiLower(c);
  return identity;
}

FileIdentity IdentifyStandardStream(StandardStream stream) {
  FileIdentity identity;
  HANDLE h = ::GetStdHandle(stream == StandardStream::kInput ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return identity;
  identity.shareable = ::GetFileType(h) != FILE_TYPE_DISK;
  identity.exists = Identify(h, identity) || identity.shareable;
  identity.known = identity.exists;
  return identity;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (!a.known || !b.known || a.shareable || b.shareable) return false;
  return a.exists == b.exists && a.volume == b.volume && a.index == b.index && a.name == b.name;
}

}  // namespace zel::host
