// Where the pass writes. The engine needs a real file it can truncate, so the
// message is first written whole to a scratch file and goes to its place only
// once the pass succeeded:
//  - a regular file (or one not yet made) is replaced in one step: the scratch
//    file lives in the same folder, is synced and renamed over it, so a reader
//    sees the old file or the whole new message, never a part of one. The new
//    file keeps the old one's permissions (setuid and setgid cleared) and,
//    where the caller may set them, its owner and group;
//  - a symbolic link is followed, and its target replaced as above, but only
//    as the kernel's rule for protected links allows whatever the system's
//    setting (file_identity.h): never one planted by another user in a sticky
//    folder that everyone may write;
//  - anything else (a device such as /dev/null, a FIFO, a terminal, standard
//    output) is never replaced: the scratch file lives in the temporary
//    directory and is copied into it.
// Failures give a reason for the user (the system's error text), never an
// exception. One implementation per system.
#ifndef ZEL_HOST_OUTPUT_FILE_H_
#define ZEL_HOST_OUTPUT_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

namespace zel::host {

class ScratchOutput {
 public:
  ScratchOutput();
  ScratchOutput(const ScratchOutput&) = delete;
  ScratchOutput& operator=(const ScratchOutput&) = delete;
  // Removes the scratch file unless it was published.
  ~ScratchOutput();

  // Makes the scratch file for `target`, a path, or the empty string for
  // standard output. Nothing at `target` is touched yet.
  [[nodiscard]] bool Create(const std::string& target, std::string& error);

  // The scratch file, for the pass to write, and the handle it is held by
  // (-1 where the system's side holds none).
  const std::string& Path() const;
  std::intptr_t Handle() const;

  // Puts the whole scratch file in place, durably when `sync` (a replaced
  // file is synced before the rename, and its folder after it). On failure
  // the target is as it was before the run (a device or FIFO may have taken
  // a part).
  [[nodiscard]] bool Publish(bool sync, std::string& error);
  // From now on Publish replaces the file only if it is still there when the
  // pass is done, in one step where the file system can (a message rewritten
  // in place that a mail server moved or removed meanwhile stays so).
  void ReplaceOnlyExisting();
  // Whether Publish syncs the scratch file (when it replaces a file).
  bool Syncs() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Writes bytes to standard output, unchanged (no line-end translation).
[[nodiscard]] bool WriteStandardOutput(const std::string& bytes);

// Whether standard output is a terminal, which must not get raw control bytes.
bool StandardOutputIsTerminal();
// Whether standard error is one, which then gets a batch's progress line.
bool StandardErrorIsTerminal();

}  // namespace zel::host

#endif  // ZEL_HOST_OUTPUT_FILE_H_
