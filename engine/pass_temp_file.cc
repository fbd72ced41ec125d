/*
 * Holds one item in a temporary file, unnamed where possible and named otherwise, and charges its
 * size to the disk allowance in pass.scratch. The calls go in order: Create opens the stream,
 * Finish closes and charges it, Read opens the file again and CheckRead looks for errors once
 * reading is done. Each false return has already recorded its failure in the pass.
 */
#include "engine/pass_temp_file.h"

namespace zel {

void FailTempDiskLimit(Pass& pass) {
  pass.Fail(FailureKind::kLimit, "temporary files over the limit of " +
                                     std::to_string(pass.tempDiskLimit) + " bytes");
}

bool PassTempFile::Create(OutputStream& out) {
  bool opened = false;
  if (!pass_.namedItems) {
    if (!unnamed_.Create(kItemMemoryBytes)) {
      pass_.Fail(FailureKind::kTempFile, unnamed_.ErrorText());
      return false;
    }
    unnamedPath_ = unnamed_.Name();
    if (unnamedPath_.empty()) {
      // No name this process can open it by: a named file after all.
      unnamed_.Close();
    } else {
      sink_.file = &unnamed_;
      opened = out.Open(sink_);
    }
  }
  // Reached with no unnamed file open either because the pass wants named items or because the
  // unnamed one was closed above.
  if (!unnamed_.IsOpen()) {
    if (!file_.Create("zel")) {
      pass_.Fail(FailureKind::kTempFile, platform::TempDirectory() +
                                             ": cannot create a temporary file: " + file_.ErrorText());
      return false;
    }
    opened = out.OpenHandle(file_.Handle());
  }
  if (!opened) {
    pass_.Fail(FailureKind::kMemory, "no memory for a stream buffer");
    return false;
  }
  const std::uint64_t left = pass_.scratch.diskBytesLeft;
  // An allowance of INT64_MAX or more sets no limit, as the cast could not hold every such value.
  if (left < static_cast<std::uint64_t>(INT64_MAX)) out.SetSizeLimit(static_cast<std::int64_t>(left));
  return true;
}

bool PassTempFile::Finish(OutputStream& out) {
  // Taken before Close, while the stream still has a write position.
  const std::int64_t written = out.IsOpen() ? out.TellWrite() : 0;
  out.Close();
  if (written > 0) {
    // Within what was left: the stream was bounded by it.
    bytes_ += static_cast<std::uint64_t>(written);
    // With 1000 bytes left and 300 written, the next file may take 700.
    pass_.scratch.diskBytesLeft -= static_cast<std::uint64_t>(written);
  }
  // Tested ahead of HadError so that a full allowance is reported as a limit and not as a failed
  // write.
  if (out.SizeLimitReached()) {
    FailTempDiskLimit(pass_);
    return false;
  }
  if (out.HadError()) {
    // An unnamed item's reason names the folder or the memory it lacked.
    pass_.Fail(FailureKind::kTempFile, unnamed_.IsOpen() ? unnamed_.ErrorText()
                                                         : Path() + ": write failed: " + out.ErrorText());
    return false;
  }
  return true;
}

bool PassTempFile::Read(InputStream& in) {
  if (in.OpenHandle(Handle())) return true;
  pass_.Fail(FailureKind::kTempFile, Path() + ": cannot read back: " + in.ErrorText());
  return false;
}

bool PassTempFile::CheckRead(const InputStream& in) {
  if (!in.HadError()) return true;
  pass_.Fail(FailureKind::kTempFile, Path() + ": read failed: " + in.ErrorText());
  return false;
}

}  // namespace zel
