// The small integer code of a Content-Transfer-Encoding: what the decoders
// are told to undo. Reading and writing the header line is the engine's
// business (engine/transfer_encoding.h).
#ifndef ZEL_DECODING_ENCODING_H_
#define ZEL_DECODING_ENCODING_H_

namespace zel {

using TransferEncoding = int;

enum : TransferEncoding {
  EncodingNone = 0,  // a Content-Transfer-Encoding line whose value is not recognised
  EncodingBase64 = 1,
  EncodingQuotedPrintable = 2,
  Encoding7Bit = 3,  // also the code of a part without a Content-Transfer-Encoding line
  Encoding8Bit = 4,
  EncodingBinary = 5,
  EncodingUuencode = 6,
};

}  // namespace zel

#endif  // ZEL_DECODING_ENCODING_H_
