// Buffered byte streams over files, with the exact position and state rules
// that the message engine relies on.
//
// Every stream carries three state flags: kEof (a read reached the end of the
// input), kFail (the last operation did not complete; for ReadLine also: the
// line was cut at the buffer size) and kBad (a read or write error on the
// file). A stream whose state is not empty performs no further reads or
// writes: each attempt sets kFail and transfers nothing, until SetState
// replaces the state. Telling and seeking work whatever the state.
//
// Besides the state, each stream remembers whether a real I/O error ever
// happened (HadError). SetState does not clear it, so a pass can tell an
// error from the ordinary end of the input after it has reset the state.
//
// Positions are exact byte offsets whatever the buffering; telling a position
// costs no system call. Streams are not thread-safe and not copyable.
#ifndef ZEL_STREAM_STREAM_H_
#define ZEL_STREAM_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace zel {

enum StreamState : unsigned {
  kGood = 0,
  kEof = 1,
  kFail = 2,
  kBad = 4,
};

// ReadLine stores at most kLineBufferSize - 1 bytes and a terminating NUL.
constexpr std::size_t kLineBufferSize = 1024;

// Where an input stream's bytes come from when they are not a file's: a
// window over another stream or a scratch copy (stream/window.h,
// stream/scratch_buffer.h). Positions are the source's own, from 0.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Up to `size` bytes (never asked for fewer than kLineBufferSize) from the
  // current position: the number read, 0 at the end, -1 on error.
  [[nodiscard]] virtual std::int64_t Read(char* buffer, std::size_t size) = 0;
  // The next Read starts at `offset`; false when it cannot.
  [[nodiscard]] virtual bool Seek(std::int64_t offset) = 0;
};

// Where an output stream's bytes go when they are not a file's.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Appends all bytes or fails.
  [[nodiscard]] virtual bool Write(const char* data, std::size_t size) = 0;
};

class InputStream {
 public:
  InputStream() = default;
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  ~InputStream();

  // Opens an existing file for reading; on failure the stream is not open and has kFail set.
  [[nodiscard]] bool Open(const char* path);
  // Reads the already-open `file` from its start, through that handle; the
  // stream does not own it, and Close leaves it open.
  [[nodiscard]] bool OpenHandle(platform::FileHandle file);
  // Reads from `source` (not owned; it outlives the stream) through a buffer
  // of a few KiB. `rereadable`: seeking back costs about what reading does.
  [[nodiscard]] bool Open(InputSource& source, bool rereadable);
  void Close();
  bool IsOpen() const { return file_ != platform::kInvalidFile || source_ != nullptr; }

  // Whether bytes already read can be read again by seeking back (a regular
  // file, a window over such a stream, a scratch copy; not a pipe).
  bool Rereadable() const { return rereadable_; }

  unsigned State() const { return state_; }
  bool Good() const { return state_ == kGood; }
  void SetState(unsigned state) { state_ = state; }
  bool HadError() const { return hadError_; }
  // The system's reason for the first error, once HadError().
  const std::string& ErrorText() const { return errorText_; }

  // Bytes consumed by the last read (ReadLine, ReadChar, ReadBlock).
  std::size_t Count() const { return count_; }

  // Reads one line into `buffer` (kLineBufferSize bytes): the line feed ends
  // the line and is counted but not stored; a CR is stored like any byte. A
  // line of more than kLineBufferSize - 1 bytes is cut: kFail is set, and the
  // next call returns its continuation.
  void ReadLine(char* buffer);
  // ReadLine without the copy where it can: returns the line's bytes where
  // they lie in the stream's buffer, valid until the next call on the
  // stream, or `buffer` after a ReadLine into it. Not NUL-terminated.
  const char* ReadLineInPlace(char* buffer);

  // The bytes already in the buffer and not yet read (none unless the state
  // is empty), for a reader that takes many lines at once; Skip consumes them.
  const char* Peek(std::size_t& available) const {
    available = state_ == kGood ? end_ - begin_ : 0;
    return buffer_ + begin_;
  }
  void Skip(std::size_t n) { begin_ += n; }

  // Returns false (kEof and kFail set, count 0) at the end of the input.
  bool ReadChar(char& c);

  // Pushes back the byte just read; only when the state is empty.
  void PutBackChar(char c);

  // Reads up to `size` bytes; fewer than `size` sets kEof and kFail.
  [[nodiscard]] std::size_t ReadBlock(char* buffer, std::size_t size);

  // The size of the file, or -1 when it has none or the stream is not open.
  std::int64_t Size() const { return file_ != platform::kInvalidFile ? platform::FileSize(file_) : -1; }

  // Offset of the next byte to be read; -1 (and kFail) when not open.
  std::int64_t TellRead();
  // The next read starts at `offset`; the state is unchanged except for kFail on failure.
  void SeekRead(std::int64_t offset);

 private:
  // Refills the buffer, keeping the last bytes read before it; returns false
  // at the end of the input or on error (which sets kBad and kFail).
  [[nodiscard]] bool Fill();
  void SetError();
  [[nodiscard]] bool Prepare(std::size_t bufferSize);
  [[nodiscard]] std::int64_t ReadRaw(char* buffer, std::size_t size);

  [[nodiscard]] bool Start(platform::FileHandle file, bool owned);

  platform::FileHandle file_ = platform::kInvalidFile;
  bool ownsFile_ = true;
  InputSource* source_ = nullptr;
  bool rereadable_ = false;
  char* buffer_ = nullptr;
  std::size_t bufferSize_ = 0;
  std::size_t begin_ = 0;  // next unread byte in buffer_
  std::size_t end_ = 0;    // end of valid bytes in buffer_
  std::int64_t bufferOffset_ = 0;  // file offset of buffer_[0]
  unsigned state_ = kGood;
  std::size_t count_ = 0;
  bool hadError_ = false;
  std::string errorText_;
};

class OutputStream {
 public:
  OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();

  // Opens for writing, created when missing and truncated when present.
  [[nodiscard]] bool Open(const char* path);
  // Writes the already-open, empty `file` from its start, through that handle;
  // the stream does not own it, and Close flushes but leaves it open.
  [[nodiscard]] bool OpenHandle(platform::FileHandle file);
  // Writes to `sink` (not owned; it outlives the stream). TruncateAt fails there.
  [[nodiscard]] bool Open(OutputSink& sink);
  // Pushes out buffered bytes; a successful close empties the state, a failed one sets kFail.
  void Close();
  bool IsOpen() const { return file_ != platform::kInvalidFile || sink_ != nullptr; }

  // From now on, every `interval` bytes written to the file start on their
  // way to the disk, so that a final sync has little left to wait for.
  void StartWriteBack(std::int64_t interval) { writeBackInterval_ = interval; }

  unsigned State() const { return state_; }
  bool Good() const { return state_ == kGood; }
  void SetState(unsigned state) { state_ = state; }
  bool HadError() const { return hadError_; }
  // The system's reason for the first error, once HadError().
  const std::string& ErrorText() const { return errorText_; }

  // Bounds the file at `bytes`: a write that would pass it fails (kFail and
  // kBad, not HadError) and SizeLimitReached() turns true. Until the next Open.
  void SetSizeLimit(std::int64_t bytes) { sizeLimit_ = bytes; }
  bool SizeLimitReached() const { return sizeLimitReached_; }

  // Writes the bytes of a NUL-terminated string, without the NUL.
  OutputStream& WriteText(const char* text);
  // Writes exactly `size` bytes, NUL bytes included.
  OutputStream& WriteBytes(const char* data, std::size_t size);
  OutputStream& PutChar(char c);

  // Offset at which the next byte will be written.
  std::int64_t TellWrite();
  // Shortens the output to `offset` (told earlier by TellWrite) and writes on from there.
  void TruncateAt(std::int64_t offset);
  void Flush();

 private:
  [[nodiscard]] bool FlushBuffer();
  [[nodiscard]] bool WriteRaw(const char* data, std::size_t size);
  [[nodiscard]] bool Start(platform::FileHandle file, bool owned);
  void SetError();
  [[nodiscard]] bool WithinLimit(std::size_t more);

  platform::FileHandle file_ = platform::kInvalidFile;
  bool ownsFile_ = true;
  OutputSink* sink_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t used_ = 0;
  std::int64_t fileLength_ = 0;  // bytes already in the file; writes always append
  std::int64_t sizeLimit_ = INT64_MAX;
  std::int64_t writeBackInterval_ = 0;  // 0: none
  std::int64_t writtenBack_ = 0;        // the file's bytes before this are on their way
  unsigned state_ = kGood;
  bool hadError_ = false;
  bool sizeLimitReached_ = false;
  std::string errorText_;
};

}  // namespace zel

#endif  // ZEL_STREAM_STREAM_H_
