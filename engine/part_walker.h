// The body-part walker: dispatches a part by its Content-Type, reads
// multiparts body part by body part (each in place, as a window of the
// multipart, or from a scratch copy), and walks attached messages. Every
// function returns a PartResult; a part that is dropped or fails inside a
// multipart is cut out of the output.
#ifndef ZEL_ENGINE_PART_WALKER_H_
#define ZEL_ENGINE_PART_WALKER_H_

#include <optional>
#include <string>

#include "engine/part_context.h"

namespace zel {

// `input` stands at the first byte of the part's body. Frees (resets) the
// part's contentTypeLine, dispositionLine and contentType before returning.
int DispatchPart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part,
                 int depth);

// Moves a body part's Content-Transfer-Encoding, Content-Type and
// Content-Disposition lines out of `block` into `part` (each left unset when
// absent), and the rest, with one MIME-Version line at most, into its header
// block.
void TakeBodyPartHeaders(HeaderBlock block, PartContext& part);

// Opens `in` on a body part's `source` (a scratch buffer or window); when no
// stream buffer can be had, fails the pass for memory and returns false.
bool OpenPart(Pass& pass, InputStream& in, InputSource& source);

int ProcessMultipart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part,
                     int depth);

int ProcessAttachedMessage(Pass& pass, InputStream& input, OutputStream& output,
                           PartContext& part, int depth);

// Writes the part's header section: the other header lines (unless
// headersWritten), Content-Type, Content-Transfer-Encoding (unless
// headersWritten, and never for a multipart), Content-Disposition, empty line.
// Returns -1 (nothing written) when the Content-Type cannot be formatted.
int WritePartHeaders(OutputStream& output, const PartContext& part);

// The record of a part's Content-Type line; a line without a usable type and
// subtype makes an application/octet-stream record.
std::optional<ContentType> ReadPartContentType(const char* line);

// The boundary parameter less its trailing blanks; none when missing or empty.
std::optional<std::string> UsableBoundary(const ContentType& ct);

// Sets pass.lineOpen from the last byte of the body that a leaf copied from
// `bodyStart` to the end of `input`, where the input stands.
void NoteLineEnd(Pass& pass, InputStream& input, std::int64_t bodyStart);

// CR LF when pass.lineOpen, which it clears: a delimiter always starts a line.
OutputStream& EndOpenLine(Pass& pass, OutputStream& output);

// Tells the pass's reporter, if any, that the part whose body starts at
// `offset` was cut or relabelled.
void ReportCut(Pass& pass, CutKind kind, const PartContext& part, std::int64_t offset);

// "--" boundary ["--"] CR LF.
OutputStream& WriteDelimiter(OutputStream& output, const std::string& boundary, bool closing);

// DecodeStream, failing the pass when the decoder has no memory for its buffers.
int DecodePart(Pass& pass, InputStream& input, OutputStream& output, TransferEncoding code,
               OutputStream* copy = nullptr);

// ReadHeaderBlock within the pass's header-section limit; past it the pass fails.
std::optional<HeaderBlock> ReadPartHeaders(Pass& pass, InputStream& input);

}  // namespace zel

#endif  // ZEL_ENGINE_PART_WALKER_H_
