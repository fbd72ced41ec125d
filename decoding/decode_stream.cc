#include "decoding/decode_stream.h"

#include <cstring>
#include <memory>
#include <new>

#include "decoding/base64.h"
#include "decoding/quoted_printable.h"
#include "decoding/uudecode.h"

namespace zel {
namespace {

using Buffer = std::unique_ptr<char[]>;

// The decoded side also holds what quoted-printable keeps back between chunks.
Buffer Allocate() {
  return Buffer(new (std::nothrow) char[kDecodeChunkSize + kQuotedPrintableHeldBytes]);
}

// The input as read, for the copy beside the decoded bytes.
struct Reader {
  InputStream& input;
  OutputStream& output;
  OutputStream* copy;

  bool More() const { return input.Good() && (output.Good() || (copy != nullptr && copy->Good())); }
  size_t Read(char* chunk, size_t size) {
    const size_t n = input.ReadBlock(chunk, size);
    if (n > 0 && copy != nullptr && copy->Good()) copy->WriteBytes(chunk, n);
    return n;
  }
};

void CopyBody(Reader in, OutputStream& output, char* chunk) {
  while (in.More()) {
    const size_t n = in.Read(chunk, kDecodeChunkSize);
    if (n > 0 && output.Good()) output.WriteBytes(chunk, n);
  }
}

void DecodeBase64Body(Reader in, OutputStream& output, char* chunk, char* decoded) {
  Base64State state;
  InitBase64State(&state);
  int errors = 0;
  while (in.More()) {
    const size_t n = in.Read(chunk, kDecodeChunkSize);
    if (n == 0) continue;
    const size_t r = DecodeBase64(chunk, n, decoded, &state, &errors);
    if (r > 0) output.WriteBytes(decoded, r);
  }
  const size_t r = DecodeBase64(nullptr, 0, decoded, &state, &errors);
  if (r > 0 && output.Good()) output.WriteBytes(decoded, r);
}

void DecodeQuotedPrintableBody(Reader in, OutputStream& output, char* chunk, char* decoded) {
  QuotedPrintableState state;
  InitQuotedPrintableState(&state);
  int errors = 0;
  while (in.More()) {
    const size_t n = in.Read(chunk, kDecodeChunkSize);
    if (n == 0) continue;
    const size_t r =
        DecodeQuotedPrintable(chunk, static_cast<long>(n), decoded, &state, &errors);
    if (r > 0) output.WriteBytes(decoded, r);
  }
  const size_t r = DecodeQuotedPrintable(nullptr, 0, decoded, &state, &errors);
  if (r > 0 && output.Good()) output.WriteBytes(decoded, r);
}

// The first "begin" from which at least seven bytes remain: the one the
// uudecoder stopped at when it answered -1 while seeking.
const char* FindBegin(const char* p, const char* end) {
  for (; end - p >= 7; ++p) {
    p = static_cast<const char*>(std::memchr(p, 'b', static_cast<size_t>(end - p) - 6));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p, "begin", 5) == 0) return p;
  }
  return nullptr;
}

// The uudecoder checks a data line on the part of it that lies in its chunk,
// so a line cut by a chunk boundary would be lost. Each chunk is therefore
// handed over up to its last line end, and the unfinished line moves to the
// front of the next chunk; only a line longer than a whole chunk is cut.
void DecodeUuencodeBody(Reader in, OutputStream& output, char* chunk, char* decoded) {
  UudecodeState state;
  InitUudecodeState(&state);
  // The name of a body's begin line is nobody's business here: keep none of it.
  state.maxNameBytes = 0;
  size_t held = 0;
  while (in.More()) {
    const size_t total = held + in.Read(chunk + held, kDecodeChunkSize - held);
    if (total == 0) continue;
    size_t cut = total;
    if (in.input.Good()) {
      while (cut > 0 && chunk[cut - 1] != '\n' && chunk[cut - 1] != '\r') --cut;
      if (cut == 0) cut = total;
    }
    const char* p = chunk;
    const char* const end = chunk + cut;
    while (p < end) {
      const int r = DecodeUuencode(p, static_cast<size_t>(end - p), decoded,
                                   static_cast<int>(kDecodeChunkSize), &state);
      if (r > 0) output.WriteBytes(decoded, static_cast<size_t>(r));
      if (r >= 0 || state.stage != UuSeekBegin) break;
      // "begin" ran on into a word: look for the begin line after it
      // instead of giving up the rest of the chunk.
      const char* word = FindBegin(p, end);
      if (word == nullptr) break;
      p = word + 5;
    }
    held = total - cut;
    std::memmove(chunk, chunk + cut, held);
  }
}

}  // namespace

int DecodeStream(InputStream& input, OutputStream& output, TransferEncoding code,
                 OutputStream* copy) {
  if (code < EncodingBase64 || code > EncodingUuencode) return -1;

  const bool decodes =
      code == EncodingBase64 || code == EncodingQuotedPrintable || code == EncodingUuencode;
  Buffer decoded = decodes ? Allocate() : nullptr;
  Buffer chunk = Allocate();
  if (!chunk || (decodes && !decoded)) return kDecodeNoMemory;

  const Reader in{input, output, copy};
  switch (code) {
    case EncodingBase64: DecodeBase64Body(in, output, chunk.get(), decoded.get()); break;
    case EncodingQuotedPrintable:
      DecodeQuotedPrintableBody(in, output, chunk.get(), decoded.get());
      break;
    case EncodingUuencode: DecodeUuencodeBody(in, output, chunk.get(), decoded.get()); break;
    default: CopyBody(in, output, chunk.get()); break;
  }
  return 0;
}

}  // namespace zel
