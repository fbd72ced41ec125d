// Plain-text parts: copied line by line, with old certification parts removed
// and uuencoded blocks found in the text offered to the host one by one.
#ifndef ZEL_ENGINE_TEXT_PART_H_
#define ZEL_ENGINE_TEXT_PART_H_

#include "engine/part_context.h"

namespace zel {

// kWritten when the text was written (a dropped block sets pass.modified but
// the rest of the text stays), kDropped when the whole part was dropped.
PartResult ProcessTextPart(Pass& pass, InputStream& input, OutputStream& output, PartContext& part);

}  // namespace zel

#endif  // ZEL_ENGINE_TEXT_PART_H_
