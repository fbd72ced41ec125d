#include "host/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "host/file_identity.h"
#include "platform/file.h"
#include "platform/owned_file.h"
#include "platform/temp_file.h"

namespace zel::host {

namespace {

std::string ErrorText() { return std::strerror(errno); }

mode_t DefaultFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Copies the whole of `from`, from its start, into `to`.
bool CopyInto(int from, int to, std::string& error) {
  if (!platform::SeekFile(from, 0)) {
    error = platform::LastErrorText();
    return false;
  }
  if (platform::CopyFileData(from, to, UINT64_MAX, error) != platform::CopyStatus::kCopied) {
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Syncs the folder, so that the rename in it survives a crash too. The data
// are synced and renamed already: a folder that cannot be synced loses
// nothing but the crash guarantee, so the output still stands.
void SyncFolder(const std::string& folder) {
  (void)platform::SyncFolder(folder.empty() ? "." : folder.c_str());
}

}  // namespace

struct ScratchOutput::State {
  enum class Kind { kReplace, kWriteInto, kStandardOutput };
  Kind kind = Kind::kReplace;
  std::string target;  // kReplace: the file renamed over; kWriteInto: the path opened
  // Held open from creation to the end, so the file is never reopened by us;
  // removed unless published, by a signal handler too.
  platform::TempFile scratch;
  // kReplace of an existing file: what the new file takes over.
  bool replacesFile = false;
  mode_t mode = 0;
  // Publish replaces the file only while it is still there (--in-place).
  bool onlyExisting = false;
  uid_t owner = 0;
  gid_t group = 0;
};

ScratchOutput::ScratchOutput() : state_(new State) {}

ScratchOutput::~ScratchOutput() = default;

const std::string& ScratchOutput::Path() const { return state_->scratch.Path(); }

std::intptr_t ScratchOutput::Handle() const { return state_->scratch.Handle(); }

bool ScratchOutput::Create(const std::string& target, std::string& error) {
  State& s = *state_;
  if (target.empty()) {
    s.kind = State::Kind::kStandardOutput;
  } else {
    // Before anything is reached through a link: a planted one is refused.
    if (ResolveWriteTarget(target, error).empty()) return false;
    struct stat reached = {};
    bool exists = ::stat(target.c_str(), &reached) == 0;
    if (exists && S_ISDIR(reached.st_mode)) {
      error = std::strerror(EISDIR);
      return false;
    }
    if (exists && !S_ISREG(reached.st_mode)) {
      s.kind = State::Kind::kWriteInto;
      s.target = target;
    } else {
      s.kind = State::Kind::kReplace;
      s.target = ResolveWriteTarget(target, error);
      if (s.target.empty()) return false;
      struct stat st;
      if (exists && (::lstat(s.target.c_str(), &st) != 0 || st.st_dev != reached.st_dev ||
                     st.st_ino != reached.st_ino)) {
        // A link whose text no longer names its file (a deleted file's
        // /proc/self/fd link): replacing the text's name would miss it.
        error = "cannot find the file the link leads to";
        return false;
      }
      s.replacesFile = exists;
      s.mode = exists ? (reached.st_mode & 01777) : DefaultFileMode();
      s.owner = reached.st_uid;
      s.group = reached.st_gid;
    }
  }
  // The scratch file is 0600: nobody else reads the message before it is in place.
  const bool made = s.kind == State::Kind::kReplace
                        ? s.scratch.Create(("." + NameOf(s.target) + ".zel-").c_str(),
                                           FolderOf(s.target).empty() ? "./" : FolderOf(s.target))
                        : s.scratch.Create("zelout-");
  if (!made) {
    error = s.scratch.ErrorText();
    return false;
  }
  return true;
}

bool ScratchOutput::Syncs() const { return state_->kind == State::Kind::kReplace; }

bool ScratchOutput::Publish(bool sync, std::string& error) {
  State& s = *state_;
  const int scratch = static_cast<int>(s.scratch.Handle());
  if (s.kind != State::Kind::kReplace) {
    if (s.kind == State::Kind::kStandardOutput) return CopyInto(scratch, STDOUT_FILENO, error);
    // No O_CREAT, no O_TRUNC: a device or FIFO is written into, never made or cut.
    int fd;
    do {
      fd = ::open(s.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    platform::OwnedFile to(fd);
    struct stat st;
    if (to.IsOpen() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      to.Reset();
      errno = EEXIST;
    }
    if (!to.IsOpen()) {
      error = ErrorText();
      return false;
    }
    if (!CopyInto(scratch, fd, error)) return false;
    if (!to.Close()) {
      error = ErrorText();
      return false;
    }
    return true;
  }

  // The new file takes the old one's mode, without the bits that would let it
  // run as its owner, and its owner and group where we may give them (the
  // group alone when only that is allowed; neither for most callers).
  if (s.replacesFile) {
    if ((s.owner != ::geteuid() || s.group != ::getegid()) &&
        ::fchown(scratch, s.owner, s.group) != 0) {
      int ignored = ::fchown(scratch, static_cast<uid_t>(-1), s.group);
      (void)ignored;
    }
  }
  if (::fchmod(scratch, s.mode) != 0) {
    error = ErrorText();
    return false;
  }
  // A mail filter acts on the result as soon as we exit: the bytes must be on
  // disk before the name points at them.
  if (sync && !platform::SyncFile(scratch)) {
    error = ErrorText();
    return false;
  }
  // The pass wrote through the name: it must still be our file.
  struct stat held;
  struct stat named;
  if (::fstat(scratch, &held) != 0 || ::lstat(Path().c_str(), &named) != 0 ||
      held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    error = "the temporary file " + Path() + " was replaced during the pass";
    return false;
  }
  if (s.onlyExisting) {
    // Swapped with the file in one step, which fails when it is gone: a
    // message a mail server moved or removed meanwhile is not brought back.
    if (::renameat2(AT_FDCWD, Path().c_str(), AT_FDCWD, s.target.c_str(), RENAME_EXCHANGE) == 0) {
      ::unlink(Path().c_str());  // the old file, now under the scratch name
      s.scratch.Release();
      if (sync) SyncFolder(FolderOf(s.target));
      return true;
    }
    if (errno == ENOENT) {
      error = "it was moved or removed during the pass, and is left so";
      return false;
    }
    // A file system that cannot swap: the check and the rename are two steps.
    struct stat st;
    if (::lstat(s.target.c_str(), &st) != 0) {
      error = "it was moved or removed during the pass, and is left so";
      return false;
    }
  }
  if (::rename(Path().c_str(), s.target.c_str()) != 0) {
    error = ErrorText();
    return false;
  }
  s.scratch.Release();
  if (sync) SyncFolder(FolderOf(s.target));
  return true;
}

void ScratchOutput::ReplaceOnlyExisting() { state_->onlyExisting = true; }

bool WriteStandardOutput(const std::string& bytes) {
  return platform::WriteFile(STDOUT_FILENO, bytes.data(), bytes.size());
}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace zel::host
