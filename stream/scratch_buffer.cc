/*
 * Keeps appended bytes in a chain of blocks charged to a shared budget, then in a spill file. Once
 * the file exists, later writes go only there, so a file offset is the overall offset less
 * inMemory_. Writes append while reads follow their own offset; both move the one file position,
 * which spillPosition_ tracks to save seeks.
 */
#include "stream/scratch_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/temp_file.h"

namespace zel {

ScratchBuffer::~ScratchBuffer() {
  while (first_ != nullptr) {
    Block* next = first_->next;
    delete first_;
    first_ = next;
  }
  // Memory was charged by whole blocks, disk by the byte, and each goes back the same way.
  budget_.bytesLeft += blocksTaken_ * kBlockSize;
  budget_.diskBytesLeft += static_cast<std::uint64_t>(size_ - inMemory_);
  // The spill file has no name and is never read again: its close reports nothing of use.
  if (spill_ != platform::kInvalidFile) (void)platform::CloseFile(spill_);
}

bool ScratchBuffer::Write(const char* data, std::size_t size) {
  // Memory first, as long as nothing went to the file yet.
  while (size > 0 && !Spilled()) {
    const std::size_t used = static_cast<std::size_t>(inMemory_) % kBlockSize;
    // A remainder of 0 with bytes stored means the last block is exactly full, as at 16384.
    if (last_ == nullptr || (used == 0 && inMemory_ > 0)) {
      // Out of budget or out of memory, the rest falls through to the disk.
      if (budget_.bytesLeft < kBlockSize) break;
      Block* block = new (std::nothrow) Block;
      if (block == nullptr) break;
      block->next = nullptr;
      (last_ != nullptr ? last_->next : first_) = block;
      last_ = block;
      budget_.bytesLeft -= kBlockSize;
      ++blocksTaken_;
    }
    const std::size_t n = std::min(size, kBlockSize - used);
    std::memcpy(last_->data + used, data, n);
    data += n;
    size -= n;
    inMemory_ += static_cast<std::int64_t>(n);
    size_ += static_cast<std::int64_t>(n);
  }
  if (size == 0) return true;
  if (size > budget_.diskBytesLeft) {
    budget_.diskLimitReached = true;
    return false;
  }
  if (!Spilled()) {
    spill_ = platform::CreateSpillFile();
    if (!Spilled()) return false;
    spillPosition_ = 0;
  }
  const std::int64_t end = size_ - inMemory_;
  // A Read in between may have moved the file position away from the end.
  if (spillPosition_ != end && !platform::SeekFile(spill_, end)) return false;
  spillPosition_ = end;
  if (!platform::WriteFile(spill_, data, size)) return false;
  spillPosition_ += static_cast<std::int64_t>(size);
  size_ += static_cast<std::int64_t>(size);
  budget_.diskBytesLeft -= size;
  return true;
}

std::int64_t ScratchBuffer::Read(char* out, std::size_t size) {
  std::size_t given = 0;
  if (readOffset_ < inMemory_) {
    // Offset 20000 lies in block 1, at byte 3616.
    std::size_t index = static_cast<std::size_t>(readOffset_) / kBlockSize;
    Block* block = first_;
    while (index-- > 0) block = block->next;
    while (given < size && readOffset_ < inMemory_) {
      const std::size_t at = static_cast<std::size_t>(readOffset_) % kBlockSize;
      const std::size_t n = std::min({size - given, kBlockSize - at,
                                      static_cast<std::size_t>(inMemory_ - readOffset_)});
      std::memcpy(out + given, block->data + at, n);
      given += n;
      readOffset_ += static_cast<std::int64_t>(n);
      // After the last full block this is null, but then readOffset_ equals inMemory_ and the loop
      // ends.
      if (at + n == kBlockSize) block = block->next;
    }
    // May be short of `size` although the file holds more; the next call goes on there.
    return static_cast<std::int64_t>(given);
  }
  if (!Spilled() || readOffset_ >= size_) return 0;
  const std::int64_t at = readOffset_ - inMemory_;
  if (spillPosition_ != at && !platform::SeekFile(spill_, at)) return -1;
  spillPosition_ = at;
  const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(size), size_ - readOffset_));
  const std::int64_t n = platform::ReadFile(spill_, out, want);
  if (n < 0) return -1;
  spillPosition_ += n;
  readOffset_ += n;
  return n;
}

bool ScratchBuffer::Seek(std::int64_t offset) {
  if (offset < 0) return false;
  // An offset past the end is accepted; Read then returns 0.
  readOffset_ = offset;
  return true;
}

}  // namespace zel
