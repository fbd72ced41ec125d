// A part's Content-Transfer-Encoding line read into its code
// (decoding/encoding.h), and the code written back as a line.
#ifndef ZEL_ENGINE_TRANSFER_ENCODING_H_
#define ZEL_ENGINE_TRANSFER_ENCODING_H_

#include <optional>
#include <string>

#include "decoding/encoding.h"

namespace zel {

// `line` is a whole unfolded "Content-Transfer-Encoding:" header line, field name included.
TransferEncoding ParseTransferEncoding(const char* line);

// "Content-Transfer-Encoding: <name>" without line end, or none for a code outside 1 to 6.
[[nodiscard]] std::optional<std::string> FormatTransferEncoding(TransferEncoding code);

}  // namespace zel

#endif  // ZEL_ENGINE_TRANSFER_ENCODING_H_
