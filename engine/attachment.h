// Attachment extraction: every leaf part that is not plain text (and every
// plain-text part marked as an attachment or carrying a file name) is decoded
// into a temporary file and offered to the host, which may drop it. A kept
// part is written back byte for byte.
#ifndef ZEL_ENGINE_ATTACHMENT_H_
#define ZEL_ENGINE_ATTACHMENT_H_

#include <optional>
#include <string>

#include "engine/part_context.h"

namespace zel {

// kDropped when the host dropped the part (nothing written), kWritten when the
// part was written, kFailed when it could not be processed (nothing written).
PartResult ProcessAttachment(Pass& pass, InputStream& input, OutputStream& output, PartContext& part);

// What became of an item offered to the host; a caller must look at each.
enum class [[nodiscard]] OfferResult {
  kKept,     // the host kept it, or it was not offered
  kDropped,  // the host asked for it to be dropped
  kFailed,   // it could not be offered whole: the pass failed
};

// Offers the temporary file at `path` to the host under `name` (shortened to
// the name limit from the middle, which is reported; `shortened`: it was
// shortened so already). kDropped when the host asked for the item to be
// dropped, kKept when it did not (or there is no host, or the pass failed
// already), kFailed when the item limit was passed (the pass failed).
// `contentTypeLine`, when given, is told to the host first.
OfferResult OfferItem(Pass& pass, const std::string& path, std::string name, bool html,
                      const char* headers, bool shortened = false,
                      const char* contentTypeLine = nullptr);

// Decodes the rest of `input` with the part's encoding into a temporary file
// and offers it under `name`. kDropped when the host asked for the item to
// be dropped, kKept when it did not or extraction was not allowed, kFailed
// when no temporary file could be made or the encoding was refused. Leaves the input
// at its end.
OfferResult ExtractAndOffer(Pass& pass, InputStream& input, const char* name, bool html,
                            const PartContext& part);

// The file name the part's header lines give it, as mail readers save it:
// the disposition's filename, the Content-Type's name, then the file name of
// the description, encoded words decoded; none when they name no file.
std::optional<std::string> PartFileName(const PartContext& part);

// The name an item is offered under: PartFileName, then "message.htm"
// (setting `html`) for an unnamed HTML body or "attach.bin".
std::string DisplayName(const PartContext& part, bool& html);

// The file name of a "Content-Description: Text from file '<name>'" line, or
// none. `description` receives the whole unfolded description line whenever
// there is one; the name is a copy taken from it.
std::optional<std::string> GetDescriptionFileName(const PartContext& part,
                                                  std::optional<std::string>& description);

}  // namespace zel

#endif  // ZEL_ENGINE_ATTACHMENT_H_
