// What the handlers write around a part's body: its header section, the
// delimiters between body parts, the line end a delimiter needs, and the
// report of a part that was cut or relabelled.
#ifndef ZEL_ENGINE_PART_OUTPUT_H_
#define ZEL_ENGINE_PART_OUTPUT_H_

#include <cstdint>
#include <string>

#include "engine/part_context.h"

namespace zel {

// Writes the part's header section: the other header lines (unless
// headersWritten), Content-Type, Content-Transfer-Encoding (unless
// headersWritten, and never for a multipart), Content-Disposition, empty line.
// Returns -1 (nothing written) when the Content-Type cannot be formatted.
[[nodiscard]] int WritePartHeaders(OutputStream& output, const PartContext& part);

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

}  // namespace zel

#endif  // ZEL_ENGINE_PART_OUTPUT_H_
