/*
 * Brings a part from raw input to a filled PartContext: a stream is opened on its source, its
 * header section is read and compared with the stored bytes, and the lines handled separately are
 * taken out of the block. The comparison needs the block as it was read, so it runs before any
 * line is extracted. The shared Pass supplies the limit, records failures and counts reshaped
 * sections.
 */
#include "engine/part_input.h"

#include <utility>

#include "decoding/decode_stream.h"

namespace zel {

void TakeTransferEncoding(HeaderBlock& block, PartContext& part) {
  if (auto line = ExtractHeader(block, "Content-Transfer-Encoding:")) {
    part.hasEncoding = true;
    part.encoding = ParseTransferEncoding(line->c_str());
  }
}

namespace {

// The bytes from `start` are the block's, then an empty line (CR LF or LF),
// ending at `end`; or the block's alone, ending the input.
bool ReadAsStored(InputStream& input, std::int64_t start, std::int64_t end, bool atEnd,
                  const HeaderBlock& block) {
  input.SeekRead(start);
  char c = 0;
  for (char stored : block) {
    if (!input.ReadChar(c) || c != stored) return false;
  }
  // No empty line follows the block here, which is right only when the section ran into the end of
  // the input.
  if (input.TellRead() == end) return atEnd;
  if (!input.ReadChar(c)) return false;
  if (c == '\r' && !input.ReadChar(c)) return false;
  // With a 40-byte block read from 0, CR LF has to end at 42 and a bare LF at 41; at any other
  // distance the section held bytes the block does not show.
  return c == '\n' && input.TellRead() == end;
}

}  // namespace

void CheckSection(Pass& pass, InputStream& input, std::int64_t start, const HeaderBlock& block) {
  if (!pass.checkSections && !pass.inSignedParts) return;
  for (const char* name : {"Content-Type:", "Content-Transfer-Encoding:", "Content-Disposition:",
                           "MIME-Version:"}) {
    if (HasRepeatedHeader(block, name)) {
      // One count per section is enough, and returning here leaves the input untouched.
      ++pass.reshaped;
      return;
    }
  }
  // The first read may have met the end of the input: its state is kept as the evidence for atEnd
  // and put back last, after the seek, so the caller finds the stream as it was.
  const unsigned state = input.State();
  const std::int64_t end = input.TellRead();
  input.SetState(kGood);
  if (!ReadAsStored(input, start, end, (state & kEof) != 0, block)) ++pass.reshaped;
  input.SetState(kGood);
  input.SeekRead(end);
  input.SetState(state);
}

bool OpenPart(Pass& pass, InputStream& in, InputSource& source) {
  if (in.Open(source, true)) return true;
  pass.Fail(FailureKind::kMemory, "no memory for a body part's buffer");
  return false;
}

void TakeBodyPartHeaders(HeaderBlock block, PartContext& part) {
  TakeTransferEncoding(block, part);
  part.contentTypeLine = ExtractHeader(block, "Content-Type:");
  part.dispositionLine = ExtractHeader(block, "Content-Disposition:");
  KeepFirstHeader(block, "MIME-Version:");
  part.headerBlock = std::move(block);
}

std::optional<ContentType> ReadPartContentType(const char* line) {
  std::optional<ContentType> record = ParseContentType(line);
  if (!record) record = ParseContentTypeAsData(line);
  return record;
}

// The boundary parameter with its trailing blanks left out (readers ignore
// them), or none when there is no usable one.
std::optional<std::string> UsableBoundary(const ContentType& ct) {
  const char* param = GetParam(ct, "boundary");
  if (param == nullptr) return std::nullopt;
  std::string boundary = param;
  while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) {
    boundary.pop_back();
  }
  if (boundary.empty()) return std::nullopt;
  return boundary;
}

int DecodePart(Pass& pass, InputStream& input, OutputStream& output, TransferEncoding code,
               OutputStream* copy) {
  const int result = DecodeStream(input, output, code, copy);
  // Only the lack of memory is recorded here; other results go back unrecorded for the caller to
  // judge.
  if (result == kDecodeNoMemory) {
    pass.Fail(FailureKind::kMemory, "no memory for the decoder's buffers");
    return -1;
  }
  return result;
}

void FailRead(Pass& pass, const InputStream& stream, const char* what) {
  std::string detail = what;
  if (stream.HadError()) detail += ": " + stream.ErrorText();
  pass.Fail(FailureKind::kInput, std::move(detail));
}

std::optional<HeaderBlock> ReadPartHeaders(Pass& pass, InputStream& input) {
  bool tooLarge = false;
  std::optional<HeaderBlock> block = ReadHeaderBlock(input, pass.limits.headerSectionBytes, tooLarge);
  if (tooLarge) {
    pass.Fail(FailureKind::kLimit, "a header section over the limit of " +
                                       std::to_string(pass.limits.headerSectionBytes) + " bytes");
  }
  // A missing block without tooLarge records no failure, so WalkAttachedMessage asks pass.Failed()
  // to tell the two apart.
  return block;
}

}  // namespace zel
