// A scratch copy: bytes written once, then read (and re-read) through an
// InputStream. They stay in memory while the pass's budget lasts; the rest go
// to an unnamed temporary file, made only when the first byte needs it, which
// the system deletes when it is closed.
#ifndef ZEL_STREAM_SCRATCH_BUFFER_H_
#define ZEL_STREAM_SCRATCH_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "platform/file.h"
#include "stream/stream.h"

namespace zel {

// The memory that every scratch copy of one pass may hold together.
struct ScratchBudget {
  std::size_t bytesLeft = 256 * 1024;
  // The disk that spill files (and the pass's other temporary files) may
  // still take; a write past it fails and sets diskLimitReached.
  std::uint64_t diskBytesLeft = UINT64_MAX;
  bool diskLimitReached = false;
};

class ScratchBuffer : public InputSource, public OutputSink {
 public:
  explicit ScratchBuffer(ScratchBudget& budget) : budget_(budget) {}
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  // Gives the memory back to the budget and closes the spill file.
  ~ScratchBuffer() override;

  [[nodiscard]] bool Write(const char* data, std::size_t size) override;
  [[nodiscard]] std::int64_t Read(char* buffer, std::size_t size) override;
  [[nodiscard]] bool Seek(std::int64_t offset) override;

  std::int64_t Size() const { return size_; }
  bool Spilled() const { return spill_ != platform::kInvalidFile; }

 private:
  static constexpr std::size_t kBlockSize = 16 * 1024;
  struct Block {
    Block* next;
    char data[kBlockSize];
  };

  ScratchBudget& budget_;
  Block* first_ = nullptr;
  Block* last_ = nullptr;
  std::int64_t inMemory_ = 0;  // the first bytes, held in the blocks
  std::int64_t size_ = 0;
  platform::FileHandle spill_ = platform::kInvalidFile;
  std::int64_t spillPosition_ = 0;  // the spill file's own position
  std::int64_t readOffset_ = 0;
  std::size_t blocksTaken_ = 0;
};

}  // namespace zel

#endif  // ZEL_STREAM_SCRATCH_BUFFER_H_
