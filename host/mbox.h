// mbox files as mboxrd writes them. A message begins with a "From " line at
// the start of the file or after an empty line, and ends with the empty line
// before the next one (or the end of the file), which is the file's, not the
// message's. Inside a message every line that is ">"s and then "From " got
// one more ">" when it was written, so that none reads as a new message; the
// reader takes one off and the writer adds one. Both work on pieces of any
// size, with no line held whole, however long. Portable.
#ifndef ZEL_HOST_MBOX_H_
#define ZEL_HOST_MBOX_H_

#include <cstddef>
#include <functional>
#include <string>

namespace zel::host {

// Takes an mbox in pieces and hands over its messages, unquoted.
class MboxSplitter {
 public:
  class Handler {
   public:
    virtual ~Handler() = default;
    // A message begins; `fromLine` is its "From " line, line end included.
    [[nodiscard]] virtual bool Start(const std::string& fromLine) = 0;
    // Bytes of the message begun last, in order.
    [[nodiscard]] virtual bool Bytes(const char* data, std::size_t size) = 0;
    [[nodiscard]] virtual bool End() = 0;
  };

  explicit MboxSplitter(Handler& handler) : handler_(handler) {}

  // False when the handler failed or this is no mbox (Error() says so).
  [[nodiscard]] bool Feed(const char* data, std::size_t size);
  // After the last piece: the last message ends.
  [[nodiscard]] bool Finish();
  const std::string& Error() const { return error_; }

 private:
  enum class Mode { kLineStart, kPass, kFromLine };
  [[nodiscard]] bool Decide(bool lineEnded);
  [[nodiscard]] bool Emit(const char* data, std::size_t size);

  Handler& handler_;
  Mode mode_ = Mode::kLineStart;
  std::string line_;          // the start of the current line, until it is decided
  std::string fromLine_;
  std::string pendingBlank_;  // an empty line that may be the one before a "From "
  bool fileStart_ = true;
  bool inMessage_ = false;
  std::string error_;
};

// Writes one message into an mbox: its "From " line, its bytes quoted, then a
// line end if it lacks one and the empty line that ends it.
class MboxQuoter {
 public:
  using Write = std::function<bool(const char* data, std::size_t size)>;
  MboxQuoter(Write write, const std::string& fromLine);

  [[nodiscard]] bool Feed(const char* data, std::size_t size);
  [[nodiscard]] bool Finish();

 private:
  [[nodiscard]] bool Decide(bool lineEnded);

  Write write_;
  bool ok_;
  bool lineStart_ = true;
  std::string line_;
  char last_ = '\n';
};

// A "From " line for a message that has none (a file put into an mbox).
std::string DefaultFromLine();

}  // namespace zel::host

#endif  // ZEL_HOST_MBOX_H_
