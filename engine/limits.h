// Bounds on what a sender controls in one message. Past any of them the pass
// fails with a PassFailure of kind kLimit that names the limit: nothing is
// written as a result, and no temporary file is left.
#ifndef ZEL_ENGINE_LIMITS_H_
#define ZEL_ENGINE_LIMITS_H_

#include <cstdint>

namespace zel {

struct PassLimits {
  // Bytes of one header section (the message's or a body part's), line ends included.
  std::uint64_t headerSectionBytes = std::uint64_t{1} << 20;
  // Bytes of an item's name; a longer name is cut to this many.
  std::uint64_t nameBytes = 4096;
  // Items offered to the host in one message.
  std::uint64_t itemsPerMessage = 10000;
  // Bytes of all temporary files alive at once in one pass: 0 means the
  // default, four times the size of the input plus temporaryDiskExtraBytes.
  std::uint64_t temporaryDiskBytes = 0;
  std::uint64_t temporaryDiskExtraBytes = std::uint64_t{64} << 20;
  // Nesting levels below the top (every body part and every attached message adds one).
  int nestingDepth = 64;
};

}  // namespace zel

#endif  // ZEL_ENGINE_LIMITS_H_
