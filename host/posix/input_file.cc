#include "host/input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/owned_file.h"
#include "platform/temp_file.h"

namespace zel::host {

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// Reads what `from` brings to its end into `to`, at most `limit` bytes.
bool CopyStream(int from, int to, std::uint64_t limit, std::string& error) {
  std::string reason;
  switch (platform::CopyFileData(from, to, limit, reason)) {
    case platform::CopyStatus::kCopied: return true;
    case platform::CopyStatus::kReadFailed: error = "cannot read input: " + reason; break;
    case platform::CopyStatus::kWriteFailed:
      error = "cannot copy input to a temporary file: " + reason;
      break;
    case platform::CopyStatus::kTooLong:
      error = "input larger than " + std::to_string(limit) +
              " bytes, the most copied from a stream (--max-temp-disk)";
      break;
  }
  return false;
}

// The descriptor that /dev/stdin, /dev/fd/N or /proc/self/fd/N names, or -1.
// Such a name is read through the descriptor we hold: opening it again would
// wait for a new writer on a pipe whose writer has gone, as <(...) gives.
int HeldDescriptorNamed(const std::string& name) {
  std::string number;
  if (name == "/dev/stdin") {
    number = "0";
  } else if (name.compare(0, 8, "/dev/fd/") == 0) {
    number = name.substr(8);
  } else if (name.compare(0, 14, "/proc/self/fd/") == 0) {
    number = name.substr(14);
  } else {
    return -1;
  }
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  int fd = std::stoi(number);
  return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

// The name the pass opens the copy by. The temporary folder may be writable
// by others, who could put another file in place of the copy's name; the
// process's own descriptor link reaches the very file we made, whatever its
// name now leads to. Where there is no such link, the name itself.
std::string ReadablePath(const platform::TempFile& copy) {
  const std::string link = "/proc/self/fd/" + std::to_string(copy.Handle());
  struct stat held;
  struct stat reached;
  if (::fstat(static_cast<int>(copy.Handle()), &held) == 0 &&
      ::stat(link.c_str(), &reached) == 0 && held.st_dev == reached.st_dev &&
      held.st_ino == reached.st_ino) {
    return link;
  }
  return copy.Path();
}

}  // namespace

struct MessageInput::State {
  std::string path;
  // The private copy, held open from creation to the end so that it is never
  // reopened to be written; removed at the end, by a signal handler too.
  platform::TempFile copy;
};

MessageInput::MessageInput() : state_(new State) {}

MessageInput::~MessageInput() = default;

const std::string& MessageInput::Path() const { return state_->path; }

bool MessageInput::Open(const std::string& name, std::uint64_t maxCopyBytes, std::string& error) {
  State& s = *state_;
  const int held = name == "-" ? STDIN_FILENO : HeldDescriptorNamed(name);
  const bool alreadyOpen = held >= 0;
  int fd = held;
  if (!alreadyOpen) {
    // One open only: a FIFO whose writer has gone would block a second one.
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      error = "cannot read input: " + ErrorText(errno);
      return false;
    }
  }
  // Closes what we opened, on every way out; a held descriptor stays open.
  platform::OwnedFile opened(alreadyOpen ? platform::kInvalidFile : fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = "cannot read input: " + ErrorText(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "cannot read input: " + ErrorText(EISDIR);
    return false;
  }
  if (S_ISREG(st.st_mode) && !alreadyOpen) {
    // A regular file is read where it is; reading a byte of it at an offset
    // of our own moves nothing and shows that it can be read at all.
    char byte;
    if (::pread(fd, &byte, 1, 0) < 0) {
      error = "cannot read input: " + ErrorText(errno);
      return false;
    }
    s.path = name;
    return true;
  }
  // The copy is 0600: the message is nobody else's business.
  if (!s.copy.Create("zelin-")) {
    error = "cannot create a temporary file in " + platform::TempDirectory() + ": " +
            s.copy.ErrorText();
    return false;
  }
  if (!CopyStream(fd, static_cast<int>(s.copy.Handle()), maxCopyBytes, error)) {
    return false;
  }
  s.path = ReadablePath(s.copy);
  return true;
}

}  // namespace zel::host
