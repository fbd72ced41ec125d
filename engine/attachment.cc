#include "engine/attachment.h"

#include <cstring>
#include <utility>

#include "decoding/base64.h"
#include "decoding/decode_stream.h"
#include "decoding/encoded_word.h"
#include "decoding/name_limit.h"
#include "engine/ascii.h"
#include "engine/part_input.h"
#include "engine/part_output.h"
#include "engine/pass_temp_file.h"
#include "engine/secure_mime.h"
#include "platform/file.h"

namespace zel {
namespace {

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<std::string> GetDescriptionFileName(const PartContext& part,
                                                  std::optional<std::string>& description) {
  static constexpr char kField[] = "Content-Description:";
  description = FindHeader(part.headerBlock, kField);
  if (!description) return std::nullopt;
  const char* p = description->c_str() + (sizeof kField - 1);
  while (IsWhiteSpace(*p)) ++p;
  if (!HasPrefixIgnoreCase(p, "Text from file ")) return std::nullopt;
  const char* quote = std::strchr(description->c_str(), '\'');
  if (quote == nullptr) return std::nullopt;
  const char* name = quote + 1;
  const char* close = std::strchr(name, '\'');
  return close != nullptr ? std::string(name, close) : std::string(name);
}

std::optional<std::string> PartFileName(const PartContext& part) {
  std::optional<std::string> description;
  const char* name = FindParam(part.dispositionParams, "filename");
  if (name == nullptr) name = GetParam(*part.contentType, "name");
  if (name != nullptr) return DecodeEncodedWords(name);
  if (std::optional<std::string> fileName = GetDescriptionFileName(part, description)) {
    return DecodeEncodedWords(fileName->c_str());
  }
  return std::nullopt;
}

std::string DisplayName(const PartContext& part, bool& html) {
  html = false;
  if (std::optional<std::string> name = PartFileName(part)) return std::move(*name);
  const ContentType& ct = *part.contentType;
  if (EqualsIgnoreCase(ct.type.c_str(), "text") && EqualsIgnoreCase(ct.subtype.c_str(), "html")) {
    html = true;
    return "message.htm";
  }
  return "attach.bin";
}

OfferResult OfferItem(Pass& pass, const std::string& path, std::string name, bool html,
                      const char* headers, bool shortened, const char* contentTypeLine) {
  if (pass.sink == nullptr || pass.Failed()) return OfferResult::kKept;
  if (++pass.itemsOffered > pass.limits.itemsPerMessage) {
    pass.Fail(FailureKind::kLimit, "more items than the limit of " +
                                       std::to_string(pass.limits.itemsPerMessage));
    return OfferResult::kFailed;
  }
  // The end stays: rules and readers go by the extension.
  if (ShortenName(name, pass.limits.nameBytes) || shortened) {
    PartContext unnamed;
    ReportCut(pass, CutKind::kNameShortened, unnamed, 0);
  }
  if (contentTypeLine != nullptr) pass.sink->OnItemContentType(contentTypeLine);
  if (!pass.sink->OnExtractedFile(path.c_str(), name.c_str(), html, headers)) {
    return OfferResult::kKept;
  }
  if (pass.notices != nullptr) pass.droppedNames.push_back(std::move(name));
  return OfferResult::kDropped;
}

namespace {

// Decodes the rest of `input` into a new item file, also copying it as read
// to `copy` when given, and offers the item. Returns as ExtractAndOffer.
OfferResult DecodeAndOffer(Pass& pass, InputStream& input, OutputStream* copy, const char* name,
                           bool html, const PartContext& part) {
  PassTempFile file(pass);
  OutputStream decoded;
  if (!file.Create(decoded)) return OfferResult::kFailed;
  const int decodedResult = DecodePart(pass, input, decoded, part.encoding, copy);
  // The host must see the whole item or the pass must not pass it as checked.
  if (!file.Finish(decoded) || pass.Failed()) return OfferResult::kFailed;
  const OfferResult offered =
      OfferItem(pass, file.Path(), name, html, part.headerBlock.c_str(), false,
                part.contentTypeLine ? part.contentTypeLine->c_str() : nullptr);
  return (offered != OfferResult::kKept || decodedResult == 0) ? offered : OfferResult::kFailed;
}

}  // namespace

OfferResult ExtractAndOffer(Pass& pass, InputStream& input, const char* name, bool html,
                            const PartContext& part) {
  if (pass.sink != nullptr && !pass.sink->AllowExtraction()) return OfferResult::kKept;
  return DecodeAndOffer(pass, input, nullptr, name, html, part);
}

namespace {

// Whether the body from `bodyStart` to the end of `input`, where the input
// stands, is not empty and does not end in a line feed.
bool EndsWithoutLineEnd(InputStream& input, std::int64_t bodyStart) {
  input.SetState(kGood);
  const std::int64_t end = input.TellRead();
  if (end <= bodyStart) return false;
  char c = '\n';
  input.SeekRead(end - 1);
  if (!input.ReadChar(c)) c = '\n';
  input.SetState(kGood);
  return c != '\n';
}

// Writes the rest of `input` in base64, in 76-character lines, the last one
// without a line end.
void EncodeRest(InputStream& input, OutputStream& output, char* line) {
  constexpr std::size_t kGroup = 57;  // the bytes of one 76-character line
  char encoded[Base64EncodedSize(kGroup) + 2];
  bool first = true;
  while (input.Good()) {
    const std::size_t n = input.ReadBlock(line, kGroup);
    if (n == 0) break;
    if (!first) output.WriteBytes("\r\n", 2);
    first = false;
    output.WriteBytes(encoded, EncodeBase64(line, n, encoded));
  }
}

}  // namespace

PartResult ProcessAttachment(Pass& pass, InputStream& input, OutputStream& output, PartContext& part) {
  if (part.encoding == EncodingNone) {
    ReportCut(pass, CutKind::kUnknownEncoding, part, input.TellRead());
    return PartResult::kFailed;
  }
  bool html = false;
  const std::string name = DisplayName(part, html);

  const std::int64_t bodyStart = input.TellRead();
  const bool extract = pass.sink == nullptr || pass.sink->AllowExtraction();
  // One read: the body goes through to the output as it is decoded into the
  // item, and is cut back out when the host drops the item.
  const std::int64_t partStart = output.TellWrite();
  const bool headersWritten = WritePartHeaders(output, part) == 0;
  const OfferResult result =
      extract ? DecodeAndOffer(pass, input, headersWritten ? &output : nullptr, name.c_str(), html,
                               part)
              : OfferResult::kKept;
  if (result == OfferResult::kDropped) {
    output.TruncateAt(partStart);
    pass.modified = true;
    return PartResult::kDropped;
  }
  if (!headersWritten) return PartResult::kFailed;
  if (!extract || result == OfferResult::kFailed) {
    // Not read yet (or not to its end): no extraction, no item file to
    // decode into, or an encoding the decoder refused.
    return DecodePart(pass, input, output, EncodingBinary) == 0 ? PartResult::kWritten
                                                                 : PartResult::kFailed;
  }
  // A body as it stands that ends inside a line gains a line end before the
  // next delimiter, and the next pass would offer the item with it. Written
  // back in base64 it is the same item on every pass. Signed and encrypted
  // data is left as it is.
  const bool identity = part.encoding == Encoding7Bit || part.encoding == Encoding8Bit ||
                        part.encoding == EncodingBinary;
  if (identity && !part.headersWritten && !IsSecureMime(*part.contentType) &&
      EndsWithoutLineEnd(input, bodyStart)) {
    output.TruncateAt(partStart);
    part.encoding = EncodingBase64;
    part.hasEncoding = true;
    if (WritePartHeaders(output, part) == -1) return PartResult::kFailed;
    input.SeekRead(bodyStart);
    // The open last line takes its line end from the walker, as the body's would have.
    EncodeRest(input, output, pass.line);
  }
  return PartResult::kWritten;
}

}  // namespace zel
