// Unique temporary files in the system's temporary directory. Each caller owns
// the returned path and deletes the file when it is done with it.
#ifndef ZEL_PLATFORM_TEMP_FILE_H_
#define ZEL_PLATFORM_TEMP_FILE_H_

#include <string>

namespace zel::platform {

// The directory of temporary files, with a trailing separator.
std::string TempDirectory();

// Creates a new, empty file whose name begins with `prefix` in TempDirectory()
// and returns its full path, or an empty string when none could be created.
std::string CreateTempFile(const char* prefix);

}  // namespace zel::platform

#endif  // ZEL_PLATFORM_TEMP_FILE_H_
