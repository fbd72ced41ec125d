// The boundary scanner: copies one body part of a multipart, from after its
// opening delimiter line up to the next delimiter line, into a target stream.
#ifndef ZEL_ENGINE_BODY_PART_SCANNER_H_
#define ZEL_ENGINE_BODY_PART_SCANNER_H_

#include <string>

#include "stream/stream.h"

namespace zel {

// Returns 0 when a body part was copied and -1 when the input holds no
// further body part (a closing delimiter line before any opening one
// included). Leaves the input at the start of the next delimiter
// line, after the closing delimiter line, or at the end of the input.
// `line` is a kLineBufferSize scratch buffer. `sawText` is set when a skipped
// preamble line held a byte other than blanks and line ends (a closing
// delimiter line included).
int CopyBodyPart(InputStream& input, OutputStream& target, const std::string& boundary,
                 char* line, bool* sawText);

// Whether a delimiter line of `boundary` opens a body part before the end of
// the input (a closing delimiter first opens none). The input is left where
// it stood.
bool OpensBodyPart(InputStream& input, const std::string& boundary, char* line);

}  // namespace zel

#endif  // ZEL_ENGINE_BODY_PART_SCANNER_H_
