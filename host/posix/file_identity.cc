#include "host/file_identity.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::host {

namespace {

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Shareable(const struct stat& st) {
  // The null device and terminals: character devices whose writers never
  // read back what they wrote.
  return S_ISCHR(st.st_mode);
}

// The kernel's rule for protected links, kept whatever the system's setting
// says: a link in a sticky folder that everyone may write is followed only by
// its owner or when the folder's owner made it, so that nobody can plant one
// there for root to write through.
bool MayFollow(const std::string& link, const struct stat& linkStat, std::string& error) {
  struct stat folder;
  if (::stat(FolderOf(link).c_str(), &folder) != 0) {
    error = std::strerror(errno);
    return false;
  }
  const bool guarded = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  if (!guarded || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid) return true;
  error = "will not follow the symbolic link " + link +
          ": it is in a sticky folder that everyone may write, and neither this user nor "
          "the folder's owner made it";
  return false;
}

// The same for every folder on the way to `path` as it is written.
bool FoldersMayBeFollowed(const std::string& path, std::string& error) {
  for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    struct stat st;
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && !MayFollow(folder, st, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string ResolveWriteTarget(const std::string& path, std::string& error) {
  std::string current = path;
  // As many links as the kernel itself follows in one lookup.
  for (int hop = 0; hop < 40; ++hop) {
    if (!FoldersMayBeFollowed(current, error)) return std::string();
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (!MayFollow(current, st, error)) return std::string();
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) {
      error = std::strerror(errno);
      return std::string();
    }
    target.resize(static_cast<std::size_t>(n));
    // A link that names no file (/proc/self/fd/1 of a pipe) is reached by
    // opening it, not by its text.
    struct stat reached;
    if (::stat(current.c_str(), &reached) == 0 && !S_ISREG(reached.st_mode) &&
        !S_ISDIR(reached.st_mode)) {
      return current;
    }
    current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
  }
  error = std::strerror(ELOOP);
  return std::string();
}

FileIdentity IdentifyFile(const std::string& path) {
  FileIdentity identity;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    identity.known = true;
    identity.exists = true;
    identity.shareable = Shareable(st);
    identity.volume = st.st_dev;
    identity.index = st.st_ino;
    return identity;
  }
  std::string error;
  std::string target = ResolveWriteTarget(path, error);
  if (target.empty() || ::stat(FolderOf(target).c_str(), &st) != 0) return identity;
  identity.known = true;
  identity.volume = st.st_dev;
  identity.index = st.st_ino;
  identity.name = NameOf(target);
  return identity;
}

FileIdentity IdentifyStandardStream(StandardStream stream) {
  FileIdentity identity;
  struct stat st;
  const int fd = stream == StandardStream::kInput ? STDIN_FILENO : STDOUT_FILENO;
  if (::fstat(fd, &st) != 0) return identity;
  identity.known = true;
  identity.exists = true;
  identity.shareable = Shareable(st);
  identity.volume = st.st_dev;
  identity.index = st.st_ino;
  return identity;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (!a.known || !b.known || a.shareable || b.shareable) return false;
  return a.exists == b.exists && a.volume == b.volume && a.index == b.index && a.name == b.name;
}

}  // namespace zel::host
