// The message file the pass reads. The engine reads a file by name, and may
// read it more than once; a regular file is read where it is. Anything else (a
// pipe, a FIFO, a device, a socket, and "-" for standard input) can be read
// only once, so it is first copied whole into a private temporary file, which
// the pass then reads. Checking the input consumes nothing of it. One
// implementation per system.
#ifndef ZEL_HOST_INPUT_FILE_H_
#define ZEL_HOST_INPUT_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

namespace zel::host {

// The most an input that is not a regular file may bring without an explicit
// --max-temp-disk; more fails the run rather than filling the temporary
// directory (/dev/zero never ends).
constexpr std::uint64_t kMaxCopiedInputBytes = std::uint64_t{1} << 30;

class MessageInput {
 public:
  MessageInput();
  MessageInput(const MessageInput&) = delete;
  MessageInput& operator=(const MessageInput&) = delete;
  // Removes the copy, if one was made.
  ~MessageInput();

  // Checks that `name` can be read ("-": standard input) and copies it when it
  // is not a regular file, at most `maxCopyBytes` of it. On failure `error`
  // says why, for the user.
  [[nodiscard]] bool Open(const std::string& name, std::uint64_t maxCopyBytes, std::string& error);

  // The file the pass reads: `name` itself or the copy.
  const std::string& Path() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zel::host

#endif  // ZEL_HOST_INPUT_FILE_H_
