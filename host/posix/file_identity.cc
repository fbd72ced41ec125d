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

}  // namespace

std::string ResolveWriteTarget(const std::string& path, std::string& error) {
  std::string current = path;
  // As many links as the kernel itself follows in one lookup.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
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
