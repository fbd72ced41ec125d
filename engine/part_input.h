// What the handlers read of a part before its body is handled: opening a
// body part's source, its header section within the limit, the header lines
// the engine takes out of it, its Content-Type record and boundary, and the
// decoder run that fails the pass when it has no memory.
#ifndef ZEL_ENGINE_PART_INPUT_H_
#define ZEL_ENGINE_PART_INPUT_H_

#include <optional>
#include <string>

#include "engine/part_context.h"

namespace zel {

// Opens `in` on a body part's `source` (a scratch buffer or window); when no
// stream buffer can be had, fails the pass for memory and returns false.
[[nodiscard]] bool OpenPart(Pass& pass, InputStream& in, InputSource& source);

// ReadHeaderBlock within the pass's header-section limit; past it the pass fails.
[[nodiscard]] std::optional<HeaderBlock> ReadPartHeaders(Pass& pass, InputStream& input);

// When the pass looks at header sections (checkSections, or inside a signed
// multipart): counts the section read from `start` up to where `input` stands
// as reshaped unless the output would hold it as it was: every byte as
// stored, then the empty line, and no MIME field twice. `input` is left
// where it stood.
void CheckSection(Pass& pass, InputStream& input, std::int64_t start, const HeaderBlock& block);

// Moves the Content-Transfer-Encoding line out of `block` into `part`.
void TakeTransferEncoding(HeaderBlock& block, PartContext& part);

// Moves a body part's Content-Transfer-Encoding, Content-Type and
// Content-Disposition lines out of `block` into `part` (each left unset when
// absent), and the rest, with one MIME-Version line at most, into its header
// block.
void TakeBodyPartHeaders(HeaderBlock block, PartContext& part);

// The record of a part's Content-Type line; a line without a usable type and
// subtype makes an application/octet-stream record.
[[nodiscard]] std::optional<ContentType> ReadPartContentType(const char* line);

// The boundary parameter less its trailing blanks; none when missing or empty.
[[nodiscard]] std::optional<std::string> UsableBoundary(const ContentType& ct);

// Fails the pass for a part that could not be read: `what`, and the system's
// reason when `stream` had a read error. The host then names the message
// file where it was the message's own read that failed.
void FailRead(Pass& pass, const InputStream& stream, const char* what);

// DecodeStream, failing the pass when the decoder has no memory for its buffers.
[[nodiscard]] int DecodePart(Pass& pass, InputStream& input, OutputStream& output, TransferEncoding code,
                             OutputStream* copy = nullptr);

}  // namespace zel

#endif  // ZEL_ENGINE_PART_INPUT_H_
