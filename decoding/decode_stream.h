// The decode driver: copies a part body from an input stream to an output
// stream, decoding it on the way according to its transfer-encoding code.
// Memory use is two fixed 8192-byte buffers whatever the size of the body.
#ifndef ZEL_DECODING_DECODE_STREAM_H_
#define ZEL_DECODING_DECODE_STREAM_H_

#include <cstddef>

#include "stream/stream.h"
#include "decoding/encoding.h"

namespace zel {

constexpr size_t kDecodeChunkSize = 8192;

// DecodeStream's answer when it cannot allocate its buffers.
constexpr int kDecodeNoMemory = -2;

// Reads `input` to its end and appends the decoded bytes to `output`:
// base64, quoted-printable and uuencode are decoded, Encoding7Bit,
// Encoding8Bit and EncodingBinary are copied unchanged. Returns -1, touching
// neither stream, for a code outside 1 to 6 (EncodingNone included),
// kDecodeNoMemory, touching neither, when its buffers cannot be allocated,
// and 0 otherwise: malformed data and a failed write are not failures here (a
// failed write leaves `output` not good and the rest of the input unread).
// With `copy`, every byte read is also written to it as it is, in the same
// read: the input is read to its end while either output still takes bytes.
[[nodiscard]] int DecodeStream(InputStream& input, OutputStream& output, TransferEncoding code,
                               OutputStream* copy = nullptr);

}  // namespace zel

#endif  // ZEL_DECODING_DECODE_STREAM_H_
