// Where the pass writes: the engine needs a real file it can truncate, so the
// message is first written to a scratch file and only published once the pass
// succeeded. For -o FILE the scratch file lives in FILE's folder, so that
// publishing is one rename and FILE is either the old file or the whole new
// message, never a part of one. For standard output it lives in the temporary
// directory and is copied out. Failures give a reason for the user (the
// system's error text), never an exception. One implementation per system.
#ifndef ZEL_HOST_OUTPUT_FILE_H_
#define ZEL_HOST_OUTPUT_FILE_H_

#include <string>

namespace zel::host {

// Creates an empty scratch file beside `finalPath`; returns its path, or an
// empty string with `error` set.
std::string CreateScratchBeside(const std::string& finalPath, std::string& error);

// Creates an empty scratch file in the temporary directory.
std::string CreateScratchInTempDirectory(std::string& error);

// Makes the scratch file `finalPath` in one step, durably; FILE keeps its
// permissions when it existed. On failure the scratch file is left for
// DiscardScratch.
bool PublishScratch(const std::string& scratchPath, const std::string& finalPath,
                    std::string& error);

// Copies the file to standard output, byte for byte.
bool CopyToStandardOutput(const std::string& path, std::string& error);

// Writes bytes to standard output, unchanged (no line-end translation).
bool WriteStandardOutput(const std::string& bytes);

void DiscardScratch(const std::string& scratchPath);

}  // namespace zel::host

#endif  // ZEL_HOST_OUTPUT_FILE_H_
