/*
 * Hands out a filter's bytes, straight into the caller's buffer while a full line buffer fits
 * there and through the pending buffer otherwise. produced_, state_ and the parent's read position
 * advance together, so those three values are enough to resume filtering. Reads record them as
 * restart points; a seek returns to one at or before its target and filters forward from there.
 */
#include "stream/window.h"

#include <algorithm>
#include <cstring>

namespace zel {

Window::Window(InputStream& parent, WindowFilter& filter) : parent_(parent), filter_(filter) {
  points_[0] = {0, parent.TellRead(), 0};
  pointCount_ = 1;
  last_ = points_[0];
}

std::size_t Window::Produce(char* out, std::size_t capacity) {
  bool ended = false;
  const std::size_t n = filter_.Next(parent_, line_, out, capacity, state_, ended);
  produced_ += static_cast<std::int64_t>(n);
  if (ended) {
    ended_ = true;
    failed_ = (parent_.State() & kBad) != 0;
  }
  return n;
}

bool Window::Step() {
  pendingBegin_ = pendingEnd_ = 0;
  if (ended_) return false;
  pendingEnd_ = Produce(pending_, sizeof pending_);
  // True can come with no bytes, when a filter read gave nothing, so callers loop.
  return pendingEnd_ > 0 || !ended_;
}

void Window::Remember() {
  const RestartPoint point = {produced_, parent_.TellRead(), state_};
  last_ = point;
  // Ground covered before (read again after a seek back) has its points already.
  if (points_[pointCount_ - 1].offset >= point.offset) return;
  if (++readsSincePoint_ < stride_) return;
  readsSincePoint_ = 0;
  if (pointCount_ == kPoints) {
    // Points 0, 2, ... 30 move to places 0 to 15 and the new one takes place 16. Point 0 stays the
    // window's start, which Seek falls back on.
    for (int i = 1; i < kPoints / 2; ++i) points_[i] = points_[2 * i];
    pointCount_ = kPoints / 2;
    stride_ *= 2;
  }
  points_[pointCount_++] = point;
}

std::int64_t Window::Read(char* out, std::size_t size) {
  std::size_t given = 0;
  if (pendingBegin_ < pendingEnd_) {
    given = std::min(pendingEnd_ - pendingBegin_, size);
    std::memcpy(out, pending_ + pendingBegin_, given);
    pendingBegin_ += given;
    if (given == size) return static_cast<std::int64_t>(given);
  }
  // The pending bytes are used up here, so produced_ is the offset of the next byte to give.
  if (!ended_) Remember();
  while (!ended_ && size - given >= kLineBufferSize) given += Produce(out + given, size - given);
  if (given == 0) {
    // Less room than a line: through the pending buffer.
    while (pendingBegin_ == pendingEnd_ && Step()) {
    }
    given = std::min(pendingEnd_ - pendingBegin_, size);
    std::memcpy(out, pending_ + pendingBegin_, given);
    pendingBegin_ += given;
  }
  // Bytes given before a failure are returned first; the next call gets the -1.
  if (given == 0 && failed_) return -1;
  return static_cast<std::int64_t>(given);
}

bool Window::Seek(std::int64_t offset) {
  if (offset < 0) return false;
  RestartPoint from = points_[0];
  for (int i = 1; i < pointCount_ && points_[i].offset <= offset; ++i) from = points_[i];
  if (last_.offset <= offset && last_.offset > from.offset) from = last_;
  parent_.SetState(kGood);
  parent_.SeekRead(from.parentOffset);
  if (!parent_.Good()) return false;
  state_ = from.state;
  produced_ = from.offset;
  ended_ = failed_ = false;
  pendingBegin_ = pendingEnd_ = 0;
  while (produced_ < offset && Step()) {
    if (produced_ > offset) {
      // With 60 pending bytes, produced_ at 1060 and offset 1020, 40 bytes lie past the target or
      // on it, so reading resumes at pending byte 20.
      pendingBegin_ = pendingEnd_ - static_cast<std::size_t>(produced_ - offset);
      return true;
    }
    pendingBegin_ = pendingEnd_;
  }
  return true;
}

void Window::Begin() {
  while (pendingBegin_ == pendingEnd_ && produced_ == 0 && Step()) {
  }
}

bool Window::SkipToEnd() {
  while (Step()) {
  }
  pendingBegin_ = pendingEnd_ = 0;
  return !failed_;
}

}  // namespace zel
