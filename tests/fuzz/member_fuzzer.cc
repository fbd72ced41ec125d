// The archive and winmail.dat readers over arbitrary bytes. The first byte
// picks the reader (and the type libarchive is told the file has); the rest
// is the file. Every member is read to its end through a small buffer, and
// nothing may be left in the temporary directory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/archive_members.h"
#include "engine/tnef_reader.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel;
  if (size < 1) return 0;
  static const char* const kTypes[] = {"application/zip", "application/x-7z-compressed",
                                       "application/x-tar", "application/gzip",
                                       "application/x-rar", "application/vnd.ms-cab-compressed"};
  const std::size_t kinds = sizeof kTypes / sizeof kTypes[0] + 1;
  const std::size_t kind = data[0] % kinds;
  const std::string path = fuzz::WorkDirectory() + "/member-input";
  fuzz::WriteBytes(path, data + 1, size - 1);
  std::uint64_t total = 0;
  auto visit = [&](const MemberEntry& entry, MemberData* member) {
    if (entry.encrypted != (member == nullptr)) fuzz::Fail("encrypted members carry no reader");
    if (member == nullptr) return true;
    char buffer[4096];
    for (;;) {
      std::int64_t got = member->Read(buffer, sizeof buffer);
      if (got < 0) break;
      if (got == 0) break;
      if (static_cast<std::size_t>(got) > sizeof buffer) fuzz::Fail("read past the buffer");
      total += static_cast<std::uint64_t>(got);
      // A bomb among the inputs: enough has been seen of it.
      if (total > (std::uint64_t{64} << 20)) return false;
    }
    return true;
  };
  ContainerResult result =
      kind + 1 == kinds ? ReadTnefAttachments(path, visit)
                        : host::ReadArchiveMembers(path, kTypes[kind], "item.bin", visit);
  if (result.status == ContainerStatus::kCorrupt && result.error.empty()) {
    fuzz::Fail("a damaged container without a reason");
  }
  if (!fuzz::LeftoverTempFile().empty()) fuzz::Fail("a temporary file was left");
  return 0;
}
