// Which file a path names, so that the input, the output and the trace can be
// told apart before anything is opened for writing: writing the trace over
// the input, or the output over the trace, would lose one of them. A file is
// known by its volume and index (device and inode); a file not yet made by
// the folder it would be made in and its name. One implementation per system.
#ifndef ZEL_HOST_FILE_IDENTITY_H_
#define ZEL_HOST_FILE_IDENTITY_H_

#include <cstdint>
#include <string>

namespace zel::host {

struct FileIdentity {
  bool known = false;   // false: the path names nothing that can be found
  bool exists = false;  // false: volume and index are the folder's, name the last component
  bool shareable = false;  // a terminal or the null device: any number of writers lose nothing
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::string name;
};

// Follows symbolic links to the file a write to `path` reaches, which may not
// exist yet. Returns the empty string with `error` set for a loop of links,
// and for a link that the kernel's rule for protected links would not let
// this user follow (one in a sticky folder that everyone may write, made by
// neither this user nor the folder's owner), whatever the system's setting.
std::string ResolveWriteTarget(const std::string& path, std::string& error);

// The identity of the file a read or a write at `path` reaches.
FileIdentity IdentifyFile(const std::string& path);

// The identity of what standard input or output is connected to (not known
// when it is closed).
enum class StandardStream { kInput, kOutput };
FileIdentity IdentifyStandardStream(StandardStream stream);

// Whether writing one of the two would change what the other reads or holds.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

}  // namespace zel::host

#endif  // ZEL_HOST_FILE_IDENTITY_H_
