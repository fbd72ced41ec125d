// The body-part walker: dispatches a part by its Content-Type, reads
// multiparts body part by body part (each in place, as a window of the
// multipart, or from a scratch copy), and walks attached messages. It stands
// above the handlers (attachment.h, text_part.h), which write and read
// through part_output.h and part_input.h. Every function returns a
// PartResult; a part that is dropped or fails inside a multipart is cut out
// of the output.
#ifndef ZEL_ENGINE_PART_WALKER_H_
#define ZEL_ENGINE_PART_WALKER_H_

#include "engine/part_context.h"

namespace zel {

// `input` stands at the first byte of the part's body. Frees (resets) the
// part's contentTypeLine, dispositionLine and contentType before returning.
PartResult DispatchPart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part,
                        int depth);

PartResult ProcessMultipart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part,
                            int depth);

PartResult ProcessAttachedMessage(Pass& pass, InputStream& input, OutputStream& output,
                                  PartContext& part, int depth);

}  // namespace zel

#endif  // ZEL_ENGINE_PART_WALKER_H_
