// A member of a container (an archive, a winmail.dat) as its reader hands it
// over: its name inside the container and a reader of its bytes. Readers
// stream: a member's bytes are read once, in order, through the caller's
// buffer, and are gone once the visitor returns.
#ifndef ZEL_ENGINE_CONTAINER_MEMBER_H_
#define ZEL_ENGINE_CONTAINER_MEMBER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zel {

class MemberData {
 public:
  virtual ~MemberData() {}
  // Up to `size` bytes into `buffer`: the count, 0 at the member's end, -1
  // when the container is damaged here (the reader's Error() says how).
  [[nodiscard]] virtual std::int64_t Read(void* buffer, std::size_t size) = 0;
};

struct MemberEntry {
  std::string name;        // its path inside the container, '/' between folders
  bool encrypted = false;  // its bytes need a password: `data` is null then
};

// Called once per regular member, in the container's order; false stops the
// walk. `data` is valid only during the call.
using MemberVisitor = std::function<bool(const MemberEntry& entry, MemberData* data)>;

enum class ContainerStatus {
  kNotContainer,  // not a format the reader knows; nothing was visited
  kComplete,      // every member was visited
  kStopped,       // the visitor stopped the walk
  kCorrupt,       // damaged after the members visited so far
};

struct ContainerResult {
  ContainerStatus status = ContainerStatus::kNotContainer;
  std::string error;  // for kCorrupt: the reader's reason
  bool encrypted = false;  // the container said it holds encrypted members
};

}  // namespace zel

#endif  // ZEL_ENGINE_CONTAINER_MEMBER_H_
