#include "stream/stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zel {
namespace {

// Large enough that a line or a block rarely costs a system call, small
// enough that a pass with one stream per nesting level stays in a few KiB.
constexpr std::size_t kStreamBufferSize = 32 * 1024;

char* AllocateBuffer() { return new (std::nothrow) char[kStreamBufferSize]; }

}  // namespace

// ---- InputStream ----------------------------------------------------------

InputStream::~InputStream() {
  Close();
  delete[] buffer_;
}

bool InputStream::Open(const char* path) {
  Close();
  if (buffer_ == nullptr) buffer_ = AllocateBuffer();
  platform::FileHandle file = platform::kInvalidFile;
  if (buffer_ != nullptr) file = platform::OpenFile(path, platform::OpenMode::kRead);
  return Start(file, true);
}

bool InputStream::OpenHandle(platform::FileHandle file) {
  Close();
  if (buffer_ == nullptr) buffer_ = AllocateBuffer();
  if (buffer_ == nullptr || file == platform::kInvalidFile) return Start(platform::kInvalidFile, false);
  // Whatever wrote the file last left the position at its end.
  if (!platform::SeekFile(file, 0)) {
    Start(platform::kInvalidFile, false);
    SetError();
    return false;
  }
  return Start(file, false);
}

void InputStream::SetError() {
  if (!hadError_) errorText_ = platform::LastErrorText();
  hadError_ = true;
}

bool InputStream::Start(platform::FileHandle file, bool owned) {
  state_ = kGood;
  count_ = 0;
  hadError_ = false;
  errorText_.clear();
  begin_ = end_ = 0;
  bufferOffset_ = 0;
  file_ = file;
  ownsFile_ = owned;
  if (file_ == platform::kInvalidFile) {
    state_ = kFail;
    return false;
  }
  return true;
}

void InputStream::Close() {
  if (file_ != platform::kInvalidFile && ownsFile_) platform::CloseFile(file_);
  file_ = platform::kInvalidFile;
}

bool InputStream::Fill() {
  bufferOffset_ += static_cast<std::int64_t>(end_);
  begin_ = end_ = 0;
  std::int64_t n = platform::ReadFile(file_, buffer_, kStreamBufferSize);
  if (n < 0) {
    SetError();
    state_ |= kBad | kFail;
    return false;
  }
  end_ = static_cast<std::size_t>(n);
  return n > 0;
}

void InputStream::ReadLine(char* out) {
  count_ = 0;
  out[0] = '\0';
  if (state_ != kGood || !IsOpen()) {
    state_ |= kFail;
    return;
  }
  constexpr std::size_t kMaxStored = kLineBufferSize - 1;
  std::size_t stored = 0;
  for (;;) {
    if (begin_ == end_ && !Fill()) {
      if ((state_ & kBad) == 0) {
        state_ |= kEof;
        if (count_ == 0) state_ |= kFail;
      }
      break;
    }
    const char* from = buffer_ + begin_;
    std::size_t scan = std::min(end_ - begin_, kMaxStored - stored);
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', scan));
    if (lf != nullptr) {
      std::size_t n = static_cast<std::size_t>(lf - from);
      std::memcpy(out + stored, from, n);
      stored += n;
      begin_ += n + 1;
      count_ = stored + 1;
      break;
    }
    std::memcpy(out + stored, from, scan);
    stored += scan;
    begin_ += scan;
    count_ = stored;
    if (stored == kMaxStored) {
      // The buffer is full: a line feed right here still completes the line.
      if (begin_ == end_ && !Fill()) {
        if ((state_ & kBad) == 0) state_ |= kEof;
        break;
      }
      if (buffer_[begin_] == '\n') {
        ++begin_;
        ++count_;
      } else {
        state_ |= kFail;
      }
      break;
    }
  }
  out[stored] = '\0';
}

bool InputStream::ReadChar(char& c) {
  count_ = 0;
  if (state_ != kGood || !IsOpen()) {
    state_ |= kFail;
    return false;
  }
  if (begin_ == end_ && !Fill()) {
    if ((state_ & kBad) == 0) state_ |= kEof | kFail;
    return false;
  }
  c = buffer_[begin_++];
  count_ = 1;
  return true;
}

void InputStream::PutBackChar(char c) {
  if (state_ != kGood || begin_ == 0) {
    state_ |= kFail;
    return;
  }
  buffer_[--begin_] = c;
}

std::size_t InputStream::ReadBlock(char* out, std::size_t size) {
  count_ = 0;
  if (state_ != kGood || !IsOpen()) {
    state_ |= kFail;
    return 0;
  }
  std::size_t total = 0;
  while (total < size) {
    if (begin_ < end_) {
      std::size_t n = std::min(end_ - begin_, size - total);
      std::memcpy(out + total, buffer_ + begin_, n);
      begin_ += n;
      total += n;
      continue;
    }
    if (size - total >= kStreamBufferSize) {
      // Large reads go straight to the caller's buffer.
      bufferOffset_ += static_cast<std::int64_t>(end_);
      begin_ = end_ = 0;
      std::int64_t n = platform::ReadFile(file_, out + total, size - total);
      if (n < 0) {
        SetError();
        state_ |= kBad | kFail;
        break;
      }
      if (n == 0) break;
      bufferOffset_ += n;
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (!Fill()) break;
  }
  count_ = total;
  if (total < size) state_ |= kEof | kFail;
  return total;
}

std::int64_t InputStream::TellRead() {
  if (!IsOpen()) {
    state_ |= kFail;
    return -1;
  }
  return bufferOffset_ + static_cast<std::int64_t>(begin_);
}

void InputStream::SeekRead(std::int64_t offset) {
  if (!IsOpen() || offset < 0) {
    state_ |= kFail;
    return;
  }
  if (offset >= bufferOffset_ && offset <= bufferOffset_ + static_cast<std::int64_t>(end_)) {
    begin_ = static_cast<std::size_t>(offset - bufferOffset_);
    return;
  }
  if (!platform::SeekFile(file_, offset)) {
    // A file that cannot be positioned cannot be read on correctly either.
    SetError();
    state_ |= kFail | kBad;
    return;
  }
  bufferOffset_ = offset;
  begin_ = end_ = 0;
}

// ---- OutputStream ---------------------------------------------------------

OutputStream::~OutputStream() {
  Close();
  delete[] buffer_;
}

bool OutputStream::Open(const char* path) {
  Close();
  if (buffer_ == nullptr) buffer_ = AllocateBuffer();
  platform::FileHandle file = platform::kInvalidFile;
  if (buffer_ != nullptr) file = platform::OpenFile(path, platform::OpenMode::kWrite);
  return Start(file, true);
}

bool OutputStream::OpenHandle(platform::FileHandle file) {
  Close();
  if (buffer_ == nullptr) buffer_ = AllocateBuffer();
  return Start(buffer_ != nullptr ? file : platform::kInvalidFile, false);
}

void OutputStream::SetError() {
  if (!hadError_) errorText_ = platform::LastErrorText();
  hadError_ = true;
}

bool OutputStream::WithinLimit(std::size_t more) {
  if (fileLength_ + static_cast<std::int64_t>(used_ + more) <= sizeLimit_) return true;
  sizeLimitReached_ = true;
  state_ |= kFail | kBad;
  return false;
}

bool OutputStream::Start(platform::FileHandle file, bool owned) {
  state_ = kGood;
  hadError_ = false;
  errorText_.clear();
  sizeLimit_ = INT64_MAX;
  sizeLimitReached_ = false;
  used_ = 0;
  fileLength_ = 0;
  file_ = file;
  ownsFile_ = owned;
  if (file_ == platform::kInvalidFile) {
    state_ = kFail;
    return false;
  }
  return true;
}

void OutputStream::Close() {
  if (file_ == platform::kInvalidFile) return;
  bool ok = FlushBuffer() && platform::FlushFile(file_);
  if (ownsFile_) ok = platform::CloseFile(file_) && ok;
  file_ = platform::kInvalidFile;
  if (ok) {
    state_ = kGood;
  } else {
    SetError();
    state_ |= kFail;
  }
}

bool OutputStream::FlushBuffer() {
  if (used_ == 0) return true;
  bool ok = platform::WriteFile(file_, buffer_, used_);
  if (ok) {
    fileLength_ += static_cast<std::int64_t>(used_);
  } else {
    SetError();
    state_ |= kFail | kBad;
  }
  used_ = 0;
  return ok;
}

OutputStream& OutputStream::WriteBytes(const char* data, std::size_t size) {
  if (state_ != kGood || !IsOpen()) {
    state_ |= kFail;
    return *this;
  }
  if (size == 0 || !WithinLimit(size)) return *this;
  if (used_ + size <= kStreamBufferSize) {
    std::memcpy(buffer_ + used_, data, size);
    used_ += size;
    return *this;
  }
  if (!FlushBuffer()) return *this;
  if (size >= kStreamBufferSize) {
    if (platform::WriteFile(file_, data, size)) {
      fileLength_ += static_cast<std::int64_t>(size);
    } else {
      SetError();
      state_ |= kFail | kBad;
    }
    return *this;
  }
  std::memcpy(buffer_, data, size);
  used_ = size;
  return *this;
}

OutputStream& OutputStream::WriteText(const char* text) {
  return WriteBytes(text, text != nullptr ? std::strlen(text) : 0);
}

OutputStream& OutputStream::PutChar(char c) {
  if (state_ == kGood && IsOpen() && used_ < kStreamBufferSize &&
      fileLength_ + static_cast<std::int64_t>(used_) < sizeLimit_) {
    buffer_[used_++] = c;
    return *this;
  }
  return WriteBytes(&c, 1);
}

std::int64_t OutputStream::TellWrite() {
  if (!IsOpen()) {
    state_ |= kFail;
    return -1;
  }
  return fileLength_ + static_cast<std::int64_t>(used_);
}

void OutputStream::TruncateAt(std::int64_t offset) {
  if (!IsOpen() || offset < 0) {
    state_ |= kFail;
    return;
  }
  if (offset >= fileLength_ && offset <= fileLength_ + static_cast<std::int64_t>(used_)) {
    // Still in the buffer: the file itself never saw those bytes.
    used_ = static_cast<std::size_t>(offset - fileLength_);
    return;
  }
  // A mark beyond what was written (the file grows to it): the buffered bytes
  // lie before the mark and must reach the file first.
  if (offset > fileLength_ && !FlushBuffer()) return;
  used_ = 0;
  if (!platform::TruncateFile(file_, offset) || !platform::SeekFile(file_, offset)) {
    SetError();
    state_ |= kFail;
  }
  fileLength_ = offset;
}

void OutputStream::Flush() {
  if (!IsOpen()) {
    state_ |= kFail;
    return;
  }
  if (!FlushBuffer() || !platform::FlushFile(file_)) {
    SetError();
    state_ |= kFail;
  }
}

}  // namespace zel
