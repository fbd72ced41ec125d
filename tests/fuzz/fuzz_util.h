// Shared by the fuzz targets: a private temporary directory on a memory file
// system, files written from the fuzzer's bytes, and a check for leftovers.
#ifndef ZEL_TESTS_FUZZ_FUZZ_UTIL_H_
#define ZEL_TESTS_FUZZ_FUZZ_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::fuzz {

// A directory made once per process; TMPDIR points at its "tmp" subfolder so
// that the engine's temporary files land where LeftoverTempFile can see them.
const std::string& WorkDirectory();

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
std::string ReadBytes(const std::string& path);

// The name of a file beginning with "zel" in the engine's temporary
// directory, or empty when there is none.
std::string LeftoverTempFile();

// Stops the run with a message that libFuzzer records as a crash.
[[noreturn]] void Fail(const char* what);

}  // namespace zel::fuzz

#endif  // ZEL_TESTS_FUZZ_FUZZ_UTIL_H_
