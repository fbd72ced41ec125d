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
  if (result == kDecodeNoMemory) {
    pass.Fail(FailureKind::kMemory, "no memory for the decoder's buffers");
    return -1;
  }
  return result;
}

std::optional<HeaderBlock> ReadPartHeaders(Pass& pass, InputStream& input) {
  bool tooLarge = false;
  std::optional<HeaderBlock> block = ReadHeaderBlock(input, pass.limits.headerSectionBytes, tooLarge);
  if (tooLarge) {
    pass.Fail(FailureKind::kLimit, "a header section over the limit of " +
                                       std::to_string(pass.limits.headerSectionBytes) + " bytes");
  }
  return block;
}

}  // namespace zel
