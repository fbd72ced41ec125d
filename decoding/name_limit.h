// The bound on an item's name: a name longer than the limit keeps its start
// and its end, where the extension is that rules and readers go by.
#ifndef ZEL_DECODING_NAME_LIMIT_H_
#define ZEL_DECODING_NAME_LIMIT_H_

#include <cstddef>
#include <string>

namespace zel {

// Bytes of a name's end that a shortened name always keeps (when the limit
// allows as many).
constexpr std::size_t kNameTailBytes = 255;

// Leaves out the middle of a name longer than `maxBytes`, keeping its first
// maxBytes - kNameTailBytes bytes and its last kNameTailBytes; returns whether
// anything was left out. Shortening again after appending keeps the same
// start and the new end.
inline bool ShortenName(std::string& name, std::size_t maxBytes) {
  if (name.size() <= maxBytes) return false;
  const std::size_t tail = maxBytes < kNameTailBytes ? maxBytes : kNameTailBytes;
  const std::size_t head = maxBytes - tail;
  name.erase(head, name.size() - maxBytes);
  return true;
}

}  // namespace zel

#endif  // ZEL_DECODING_NAME_LIMIT_H_
