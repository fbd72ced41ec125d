// A window: a stretch of a parent stream read in place, as a filter turns
// the parent's lines into the window's bytes. The window is re-read by
// seeking the parent back to a line the filter started from earlier, so it
// costs one pass over the parent's lines and no copy.
//
// Only one reader at a time: while the window is read, nobody else reads or
// seeks the parent. Not thread-safe, not copyable.
#ifndef ZEL_STREAM_WINDOW_H_
#define ZEL_STREAM_WINDOW_H_

#include <cstddef>
#include <cstdint>

#include "stream/stream.h"

namespace zel {

// Turns the parent's lines into a window's bytes, a ReadLine of the parent
// at a time, where each read gives at most kLineBufferSize bytes.
class WindowFilter {
 public:
  virtual ~WindowFilter() = default;
  // Reads the parent (ReadLine, with `line` as its kLineBufferSize buffer)
  // as long as a whole read's bytes still fit in `capacity` (at least
  // kLineBufferSize), storing the window's bytes in `out`; returns how many.
  // `state` is the filter's word between reads (0 at the window's start),
  // kept with every point the window can restart from. Sets `ended` once the
  // window is over; the parent then stands where the window ends.
  virtual std::size_t Next(InputStream& parent, char* line, char* out, std::size_t capacity,
                           unsigned& state, bool& ended) = 0;
};

class Window : public InputSource {
 public:
  // The window starts where `parent` stands now. Neither is owned.
  Window(InputStream& parent, WindowFilter& filter);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  [[nodiscard]] std::int64_t Read(char* buffer, std::size_t size) override;
  [[nodiscard]] bool Seek(std::int64_t offset) override;

  // Reads the parent up to the first byte of the window (the filter's reads
  // that give no bytes), so that the filter has judged whether there is one.
  void Begin();
  // Reads on to the end, wherever the window's reader stopped, so that the
  // parent stands after the window. False on a read error.
  [[nodiscard]] bool SkipToEnd();
  bool Ended() const { return ended_; }
  // The parent failed to read inside the window.
  bool Failed() const { return failed_; }

 private:
  struct RestartPoint {
    std::int64_t offset;        // in the window
    std::int64_t parentOffset;  // the read of the parent that gives that byte first
    unsigned state;
  };
  static constexpr int kPoints = 32;

  // One filter read into `out`; returns how many bytes it gave.
  std::size_t Produce(char* out, std::size_t capacity);
  // One filter step into the pending buffer; false once the window is over.
  bool Step();
  void Remember();

  InputStream& parent_;
  WindowFilter& filter_;
  unsigned state_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::int64_t produced_ = 0;  // window offset after the last byte the filter gave
  // Bytes the filter gave that Read has not handed out yet: [pendingBegin_, pendingEnd_).
  char pending_[kLineBufferSize];
  std::size_t pendingBegin_ = 0;
  std::size_t pendingEnd_ = 0;
  char line_[kLineBufferSize];
  // Restart points in window order; when full, every other one goes and the
  // spacing doubles, so a re-read never starts more than a 32nd of the window back.
  RestartPoint points_[kPoints];
  int pointCount_ = 0;
  int stride_ = 1;
  int readsSincePoint_ = 0;
  RestartPoint last_ = {0, 0, 0};  // where the latest Read started
};

}  // namespace zel

#endif  // ZEL_STREAM_WINDOW_H_
