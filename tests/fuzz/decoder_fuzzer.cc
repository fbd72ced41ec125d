// The streaming decoders fed in arbitrary chunks must give what the same
// input gives fed whole, and so must the decode driver, which reads a file
// in its own fixed chunks. The first byte picks the decoder (or the driver
// with a decoder); the next two seed the chunk sizes; the rest is the
// encoded data. Buffers are sized exactly as the headers promise, so an
// overrun shows under AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoding/base64.h"
#include "decoding/decode_stream.h"
#include "decoding/quoted_printable.h"
#include "decoding/uudecode.h"
#include "decoding/ydecode.h"
#include "stream/stream.h"
#include "tests/fuzz/fuzz_util.h"

namespace zel::fuzz {
namespace {

// Chunk lengths from a small generator, often tiny to split escapes, groups
// and line ends.
class Chunker {
 public:
  explicit Chunker(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::size_t Next(std::size_t left) {
    state_ = state_ * 1103515245u + 12345u;
    const std::uint32_t r = state_ >> 8;
    const std::size_t n = (r & 3u) == 0 ? 1 + (r >> 2) % 1024 : 1 + (r >> 2) % 5;
    return n < left ? n : left;
  }

 private:
  std::uint32_t state_;
};

struct Decoded {
  std::string bytes;
  long errors = 0;
};

// Output in a heap block of exactly `bound` bytes.
std::unique_ptr<char[]> OutputBlock(std::size_t bound) {
  return std::unique_ptr<char[]>(new char[bound == 0 ? 1 : bound]);
}

Decoded Base64(const std::string& in, std::vector<std::size_t> cuts) {
  Decoded d;
  Base64State s;
  InitBase64State(&s);
  std::size_t at = 0;
  for (std::size_t n : cuts) {
    auto out = OutputBlock(Base64DecodedBound(n));
    int errors = 0;
    const size_t r = DecodeBase64(in.data() + at, n, out.get(), &s, &errors);
    if (r > Base64DecodedBound(n)) Fail("base64 wrote past its bound");
    d.bytes.append(out.get(), r);
    at += n;
  }
  char none[1];
  if (DecodeBase64(nullptr, 0, none, &s, nullptr) != 0) Fail("base64 end call wrote bytes");
  d.errors = s.totalErrors;
  return d;
}

Decoded QuotedPrintable(const std::string& in, std::vector<std::size_t> cuts) {
  Decoded d;
  QuotedPrintableState s;
  InitQuotedPrintableState(&s);
  int errors = 0;
  std::size_t at = 0;
  for (std::size_t n : cuts) {
    auto out = OutputBlock(QuotedPrintableDecodedBound(n));
    const size_t r = DecodeQuotedPrintable(in.data() + at, static_cast<long>(n), out.get(), &s, &errors);
    if (r > QuotedPrintableDecodedBound(n)) Fail("quoted-printable wrote past its bound");
    d.bytes.append(out.get(), r);
    at += n;
  }
  char held[kQuotedPrintableHeldBytes];
  const size_t r = DecodeQuotedPrintable(nullptr, 0, held, &s, &errors);
  if (r > kQuotedPrintableHeldBytes) Fail("qp end call wrote past its bound");
  d.bytes.append(held, r);
  if (d.bytes.size() > in.size()) Fail("quoted-printable wrote more than it read");
  d.errors = errors;
  return d;
}

struct UuDecoded {
  std::string bytes;
  std::string name;
  int32_t stage = 0;
  bool gaveUp = false;  // -1 while seeking: "begin" ran into a word
};

int UuChunk(const std::string& in, std::size_t at, std::size_t n, UudecodeState* s, std::string& out) {
  const std::size_t bound = UudecodedBound(n);
  auto block = OutputBlock(bound);
  // One byte more than the bound, so that the capacity never ends a call.
  const int r = DecodeUuencode(in.data() + at, n, block.get(), static_cast<int>(bound) + 1, s);
  if (r > static_cast<int>(bound)) Fail("uudecode wrote past its bound");
  if (r > 0) out.append(block.get(), static_cast<std::size_t>(r));
  return r;
}

// The uudecoder's promise covers lines that lie wholly inside one chunk, so
// chunks end only after a line end, and only once the begin line and its
// name are behind (a name or a mode may run over several lines).
UuDecoded Uudecode(const std::string& in, Chunker* chunker) {
  UuDecoded d;
  UudecodeState s;
  InitUudecodeState(&s);
  std::size_t at = 0;
  while (at < in.size()) {
    std::size_t n = in.size() - at;
    if (chunker != nullptr && s.stage == UuDecodeLines) {
      const std::size_t want = chunker->Next(in.size() - at);
      const std::size_t lf = in.find_first_of("\r\n", at + want - 1);
      if (lf != std::string::npos) n = lf + 1 - at;
    } else if (chunker != nullptr) {
      // Still before the data: try ever longer line-ended chunks on a copy
      // of the state until one gets past the begin line.
      std::size_t end = at;
      for (;;) {
        const std::size_t lf = in.find_first_of("\r\n", end);
        if (lf == std::string::npos) break;
        end = lf + 1;
        UudecodeState trial = s;
        std::string ignored;
        if (UuChunk(in, at, end - at, &trial, ignored) >= 0 && trial.stage >= UuDecodeLines) {
          n = end - at;
          break;
        }
      }
    }
    const int r = UuChunk(in, at, n, &s, d.bytes);
    if (r < 0) {
      if (s.stage != UuSeekBegin) Fail("uudecode gave -1 with room to spare");
      d.gaveUp = true;
      break;
    }
    at += n;
  }
  d.name = s.name;
  d.stage = s.stage;
  return d;
}

// The decode driver from one file to another.
std::string DriverDecode(const std::string& in, TransferEncoding code) {
  const std::string from = WorkDirectory() + "/encoded";
  const std::string to = WorkDirectory() + "/decoded";
  WriteBytes(from, reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
  InputStream input;
  OutputStream output;
  if (!input.Open(from.c_str()) || !output.Open(to.c_str())) Fail("cannot open the driver's files");
  if (DecodeStream(input, output, code) != 0) Fail("the driver refused a known encoding");
  output.Close();
  if (input.HadError() || output.HadError()) Fail("the driver's files failed");
  return ReadBytes(to);
}

std::vector<std::size_t> Cuts(std::size_t size, Chunker* chunker) {
  std::vector<std::size_t> cuts;
  if (chunker == nullptr) {
    cuts.push_back(size);
    return cuts;
  }
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = chunker->Next(left);
    cuts.push_back(n);
    left -= n;
  }
  return cuts;
}

struct YDecoded {
  std::string bytes, name;
  bool rejected = false, checksOut = false;
  std::int32_t stage = 0;
};

// The yEnc decoder writes at most as many bytes as it is given.
YDecoded Ydecode(const std::string& in, Chunker* chunker) {
  YDecoded d;
  YencState s;
  InitYencState(&s);
  std::size_t at = 0;
  while (at < in.size()) {
    const std::size_t n = chunker != nullptr ? chunker->Next(in.size() - at) : in.size() - at;
    auto out = OutputBlock(n);
    const std::size_t r = DecodeYenc(in.data() + at, n, out.get(), &s);
    if (r > n) Fail("ydecode wrote past its bound");
    d.bytes.append(out.get(), r);
    at += n;
  }
  d.name = s.name;
  d.rejected = s.rejected;
  d.checksOut = s.stage == YencDone && YencChecksOut(s);
  d.stage = s.stage;
  return d;
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel::fuzz;
  if (size < 3) return 0;
  const std::string in(reinterpret_cast<const char*>(data + 3), size - 3);
  Chunker chunker(static_cast<std::uint32_t>(data[1]) << 8 | data[2]);
  switch (data[0] % 6) {
    case 0: {
      const Decoded whole = Base64(in, Cuts(in.size(), nullptr));
      const Decoded chunked = Base64(in, Cuts(in.size(), &chunker));
      if (whole.bytes != chunked.bytes) Fail("base64: chunks decode differently");
      if (whole.errors != chunked.errors) Fail("base64: chunks count other errors");
      break;
    }
    case 1: {
      const Decoded whole = QuotedPrintable(in, Cuts(in.size(), nullptr));
      const Decoded chunked = QuotedPrintable(in, Cuts(in.size(), &chunker));
      if (whole.bytes.size() > in.size()) Fail("quoted-printable grew");
      if (whole.bytes != chunked.bytes) Fail("quoted-printable: chunks decode differently");
      if (whole.errors != chunked.errors) Fail("quoted-printable: chunks count other errors");
      break;
    }
    case 3:
      if (DriverDecode(in, zel::EncodingBase64) != Base64(in, Cuts(in.size(), nullptr)).bytes) {
        Fail("base64: the driver decodes differently");
      }
      break;
    case 4:
      if (DriverDecode(in, zel::EncodingQuotedPrintable) !=
          QuotedPrintable(in, Cuts(in.size(), nullptr)).bytes) {
        Fail("quoted-printable: the driver decodes differently");
      }
      break;
    case 5: {
      const YDecoded whole = Ydecode(in, nullptr);
      const YDecoded chunked = Ydecode(in, &chunker);
      if (whole.bytes != chunked.bytes) Fail("ydecode: chunks decode differently");
      if (whole.name != chunked.name) Fail("ydecode: chunks read another name");
      if (whole.rejected != chunked.rejected || whole.stage != chunked.stage) {
        Fail("ydecode: chunks end in another state");
      }
      if (whole.checksOut != chunked.checksOut) Fail("ydecode: chunks check out differently");
      break;
    }
    default: {
      const UuDecoded whole = Uudecode(in, nullptr);
      const UuDecoded chunked = Uudecode(in, &chunker);
      if (whole.gaveUp != chunked.gaveUp) Fail("uudecode: chunks give up differently");
      if (whole.bytes != chunked.bytes) Fail("uudecode: chunks decode differently");
      if (whole.name != chunked.name) Fail("uudecode: chunks read another name");
      if (whole.stage != chunked.stage) Fail("uudecode: chunks end in another stage");
      break;
    }
  }
  return 0;
}
