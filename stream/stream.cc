#include "stream/stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zel {
namespace {

// Large enough that a line or a block rarely costs a system call, small
// enough that a pass with one stream per nesting level stays in a few KiB.
constexpr std::size_t kStreamBufferSize = 64 * 1024;
// A source's bytes already sit in memory one level down: a smaller buffer
// keeps deep nesting cheap.
constexpr std::size_t kSourceBufferSize = 4 * 1024;
// A refill keeps this much of what was read before it, so that stepping back
// to the start of a line just read never reads again.
constexpr std::size_t kKeepBehind = kLineBufferSize;

char* AllocateBuffer(std::size_t size = kStreamBufferSize) { return new (std::nothrow) char[size]; }

}  // namespace

// ---- InputStream ----------------------------------------------------------

InputStream::~InputStream() {
  Close();
  delete[] buffer_;
}

bool InputStream::Prepare(std::size_t bufferSize) {
  Close();
  if (buffer_ != nullptr && bufferSize_ != bufferSize) {
    delete[] buffer_;
    buffer_ = nullptr;
  }
  if (buffer_ == nullptr) buffer_ = AllocateBuffer(bufferSize);
  bufferSize_ = buffer_ != nullptr ? bufferSize : 0;
  return buffer_ != nullptr;
}

bool InputStream::Open(const char* path) {
  platform::FileHandle file = platform::kInvalidFile;
  if (Prepare(kStreamBufferSize)) file = platform::OpenFile(path, platform::OpenMode::kRead);
  if (!Start(file, true)) return false;
  rereadable_ = platform::SeekFile(file_, 0);
  return true;
}

bool InputStream::Open(InputSource& source, bool rereadable) {
  if (!Prepare(kSourceBufferSize)) return Start(platform::kInvalidFile, false);
  // Resets every field; false only because no file is given, which a source needs not.
  (void)Start(platform::kInvalidFile, false);
  state_ = kGood;
  source_ = &source;
  rereadable_ = rereadable;
  return true;
}

bool InputStream::OpenHandle(platform::FileHandle file) {
  if (!Prepare(kStreamBufferSize) || file == platform::kInvalidFile) {
    return Start(platform::kInvalidFile, false);
  }
  // Whatever wrote the file last left the position at its end.
  if (!platform::SeekFile(file, 0)) {
    (void)Start(platform::kInvalidFile, false);  // resets; the failure is the seek's
    SetError();
    return false;
  }
  if (!Start(file, false)) return false;
  rereadable_ = true;
  return true;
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
  source_ = nullptr;
  rereadable_ = false;
  if (file_ == platform::kInvalidFile) {
    state_ = kFail;
    return false;
  }
  return true;
}

void InputStream::Close() {
  // A read-only file: its close has nothing to report.
  if (file_ != platform::kInvalidFile && ownsFile_) (void)platform::CloseFile(file_);
  file_ = platform::kInvalidFile;
  source_ = nullptr;
}

std::int64_t InputStream::ReadRaw(char* out, std::size_t size) {
  return source_ != nullptr ? source_->Read(out, size) : platform::ReadFile(file_, out, size);
}

bool InputStream::Fill() {
  const std::size_t keep = std::min(end_, kKeepBehind);
  if (keep > 0) std::memmove(buffer_, buffer_ + end_ - keep, keep);
  bufferOffset_ += static_cast<std::int64_t>(end_ - keep);
  begin_ = end_ = keep;
  std::int64_t n = ReadRaw(buffer_ + keep, bufferSize_ - keep);
  if (n < 0) {
    SetError();
    state_ |= kBad | kFail;
    return false;
  }
  end_ = keep + static_cast<std::size_t>(n);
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

const char* InputStream::ReadLineInPlace(char* out) {
  if (state_ == kGood && begin_ < end_) {
    const char* from = buffer_ + begin_;
    // A line feed within a whole line's reach ends the line as ReadLine would.
    const std::size_t scan = std::min(end_ - begin_, kLineBufferSize);
    const char* lf = static_cast<const char*>(std::memchr(from, '\n', scan));
    if (lf != nullptr) {
      count_ = static_cast<std::size_t>(lf - from) + 1;
      begin_ += count_;
      return from;
    }
  }
  ReadLine(out);
  return out;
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
    if (size - total >= bufferSize_) {
      // Large reads go straight to the caller's buffer.
      bufferOffset_ += static_cast<std::int64_t>(end_);
      begin_ = end_ = 0;
      std::int64_t n = ReadRaw(out + total, size - total);
      if (n < 0) {
        SetError();
        state_ |= kBad | kFail;
        break;
      }
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
      // The last bytes stay behind in the buffer, as after a refill, so that
      // stepping back over them reads nothing again.
      const std::size_t keep = std::min(static_cast<std::size_t>(n), kKeepBehind);
      std::memcpy(buffer_, out + total - keep, keep);
      bufferOffset_ += n - static_cast<std::int64_t>(keep);
      begin_ = end_ = keep;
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
  if (source_ != nullptr ? !source_->Seek(offset) : !platform::SeekFile(file_, offset)) {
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

bool OutputStream::Open(OutputSink& sink) {
  Close();
  if (buffer_ == nullptr) buffer_ = AllocateBuffer();
  if (buffer_ == nullptr) return Start(platform::kInvalidFile, false);
  // Resets every field; false only because no file is given, which a sink needs not.
  (void)Start(platform::kInvalidFile, false);
  state_ = kGood;
  sink_ = &sink;
  return true;
}

bool OutputStream::Start(platform::FileHandle file, bool owned) {
  state_ = kGood;
  hadError_ = false;
  errorText_.clear();
  sizeLimit_ = INT64_MAX;
  sizeLimitReached_ = false;
  used_ = 0;
  fileLength_ = 0;
  writeBackInterval_ = 0;
  writtenBack_ = 0;
  file_ = file;
  ownsFile_ = owned;
  sink_ = nullptr;
  if (file_ == platform::kInvalidFile) {
    state_ = kFail;
    return false;
  }
  return true;
}

void OutputStream::Close() {
  if (sink_ != nullptr) {
    const bool ok = FlushBuffer();
    sink_ = nullptr;
    state_ = ok ? kGood : (state_ | kFail);
    return;
  }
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

bool OutputStream::WriteRaw(const char* data, std::size_t size) {
  const bool ok = sink_ != nullptr ? sink_->Write(data, size) : platform::WriteFile(file_, data, size);
  if (!ok) {
    SetError();
    state_ |= kFail | kBad;
    return false;
  }
  fileLength_ += static_cast<std::int64_t>(size);
  if (writeBackInterval_ > 0 && fileLength_ - writtenBack_ >= writeBackInterval_) {
    // Advisory: a file system that cannot start it early still syncs at the end.
    (void)platform::StartWriteBack(file_, writtenBack_, fileLength_ - writtenBack_);
    writtenBack_ = fileLength_;
  }
  return true;
}

bool OutputStream::FlushBuffer() {
  if (used_ == 0) return true;
  const bool ok = WriteRaw(buffer_, used_);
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
    (void)WriteRaw(data, size);  // a failure is in the state, where the caller looks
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
  if (!IsOpen() || offset < 0 || (sink_ != nullptr && offset < fileLength_)) {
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
  if (sink_ != nullptr || !platform::TruncateFile(file_, offset) || !platform::SeekFile(file_, offset)) {
    SetError();
    state_ |= kFail;
  }
  fileLength_ = offset;
  if (writtenBack_ > offset) writtenBack_ = offset;
}

void OutputStream::Flush() {
  if (!IsOpen()) {
    state_ |= kFail;
    return;
  }
  if (!FlushBuffer() || (sink_ == nullptr && !platform::FlushFile(file_))) {
    SetError();
    state_ |= kFail;
  }
}

}  // namespace zel
