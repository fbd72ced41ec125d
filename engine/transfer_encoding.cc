#include "engine/transfer_encoding.h"

#include <new>

#include "engine/content_type.h"
#include "engine/mime_tokenizer.h"

namespace zel {
namespace {

constexpr char kFieldName[] = "Content-Transfer-Encoding:";
constexpr size_t kFieldNameLength = sizeof(kFieldName) - 1;

// Names written back, indexed by code; 0 has none.
constexpr const char* kEncodingNames[] = {
    nullptr, "base64", "quoted-printable", "7bit", "8bit", "binary", "x-uue",
};

}  // namespace

TransferEncoding ParseTransferEncoding(const char* line) {
  if (line == nullptr || !HasPrefixIgnoreCase(line, kFieldName)) return EncodingNone;
  const char* p = line + kFieldNameLength;
  std::string token;
  std::string next;
  try {
    // An empty value, as readers take it, is no encoding at all.
    if (!ReadToken(p, token) || token.empty()) return Encoding7Bit;
    // "7 bit" and "8 bit": the second word belongs to the first.
    if ((token == "7" || token == "8") && ReadToken(p, next) && EqualsIgnoreCase(next.c_str(), "bit")) {
      token += "bit";
    }
  } catch (const std::bad_alloc&) {
    return EncodingNone;
  }
  const char* value = token.c_str();
  if (EqualsIgnoreCase(value, "base64")) return EncodingBase64;
  if (EqualsIgnoreCase(value, "quoted-printable")) return EncodingQuotedPrintable;
  // The common misspellings of the identity encodings name them too.
  for (const char* spelling : {"7bit", "7-bit", "7bits"}) {
    if (EqualsIgnoreCase(value, spelling)) return Encoding7Bit;
  }
  for (const char* spelling : {"8bit", "8-bit", "8bits"}) {
    if (EqualsIgnoreCase(value, spelling)) return Encoding8Bit;
  }
  if (EqualsIgnoreCase(value, "binary")) return EncodingBinary;
  // x-uuencode, uuencode and their shorter spellings all name the same code.
  if (HasPrefixIgnoreCase(value, "x-uue") || HasPrefixIgnoreCase(value, "uue")) return EncodingUuencode;
  return EncodingNone;
}

std::optional<std::string> FormatTransferEncoding(TransferEncoding code) {
  if (code < EncodingBase64 || code > EncodingUuencode) return std::nullopt;
  try {
    std::string line;
    line.reserve(kFieldNameLength + 1 + std::char_traits<char>::length(kEncodingNames[code]));
    line.append(kFieldName).push_back(' ');
    line.append(kEncodingNames[code]);
    return line;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace zel
