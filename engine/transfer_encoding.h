// The small integer code by which the engine remembers a part's
// Content-Transfer-Encoding, and its conversion from and to a header line.
#ifndef ZEL_ENGINE_TRANSFER_ENCODING_H_
#define ZEL_ENGINE_TRANSFER_ENCODING_H_

#include <optional>
#include <string>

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

// `line` is a whole unfolded "Content-Transfer-Encoding:" header line, field name included.
TransferEncoding ParseTransferEncoding(const char* line);

// "Content-Transfer-Encoding: <name>" without line end, or none for a code outside 1 to 6.
std::optional<std::string> FormatTransferEncoding(TransferEncoding code);

}  // namespace zel

#endif  // ZEL_ENGINE_TRANSFER_ENCODING_H_
