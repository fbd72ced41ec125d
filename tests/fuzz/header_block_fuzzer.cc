// The header block reader on arbitrary bytes. Checks the block's shape, that
// the reader leaves the input exactly at the first body byte, that the
// block keeps every header byte (line ends aside), and that FindHeader and
// ExtractHeader agree.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/header_block.h"
#include "stream/stream.h"
#include "tests/fuzz/fuzz_util.h"

namespace zel::fuzz {
namespace {

std::string WithoutLineEnds(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// `cut`: the block was cut at a NUL, so its last line may lack its line end.
void CheckShape(const std::string& block, bool cut) {
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t lf = block.find('\n', start);
    if (lf == std::string::npos && !cut) Fail("a stored line without its line end");
    if (lf == std::string::npos) lf = block.size();
    if (block[start] == '\r' || block[start] == '\n') Fail("a stored line begins with CR or LF");
    for (std::size_t i = start; i + 1 < lf; ++i) {
      if (block[i] == '\r') Fail("a CR inside a stored line");
    }
    start = lf + 1;
  }
}

}  // namespace
}  // namespace zel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zel::fuzz;
  const std::string path = WorkDirectory() + "/headers.eml";
  WriteBytes(path, data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  zel::InputStream input;
  if (!input.Open(path.c_str())) Fail("cannot open the input");
  std::optional<zel::HeaderBlock> block = zel::ReadHeaderBlock(input);
  if (!block) Fail("no block from a good stream");
  if (block->find('\0') != std::string::npos) Fail("a NUL inside the block");

  // The reader stands at the first body byte: the rest reads back as the
  // input's remaining bytes.
  const std::int64_t at = input.TellRead();
  if (at < 0 || static_cast<std::size_t>(at) > size) Fail("position outside the input");
  if (static_cast<std::size_t>(at) < size) {
    if (!input.Good()) Fail("body bytes left but the stream is not good");
    std::string body(size - static_cast<std::size_t>(at), '\0');
    if (input.ReadBlock(body.data(), body.size()) != body.size()) Fail("short body read");
    if (body != bytes.substr(static_cast<std::size_t>(at))) Fail("body bytes differ");
  }

  // Line ends aside, the block is the header bytes; the empty line that
  // ended the section may have been a lone TAB.
  // A NUL ends the block, as it ends every engine text.
  std::string consumed = WithoutLineEnds(bytes.substr(0, static_cast<std::size_t>(at)));
  const bool cut = consumed.find('\0') != std::string::npos;
  CheckShape(*block, cut);
  if (cut) consumed.resize(consumed.find('\0'));
  const std::string stored = WithoutLineEnds(*block);
  if (!cut && consumed.size() == stored.size() + 1 && consumed.back() == '\t') consumed.pop_back();
  if (consumed != stored) Fail("the block lost or changed header bytes");

  // FindHeader and ExtractHeader agree on the first header's name.
  const std::size_t colon = block->find(':');
  const std::size_t lf = block->find('\n');
  if (colon != std::string::npos && colon < lf) {
    const std::string name = block->substr(0, colon + 1);
    std::optional<std::string> found = zel::FindHeader(*block, name.c_str());
    zel::HeaderBlock copy = *block;
    std::optional<std::string> taken = zel::ExtractHeader(copy, name.c_str());
    if (found.has_value() != taken.has_value()) Fail("FindHeader and ExtractHeader disagree");
    if (found) {
      for (char& c : *found) {
        if (c == '\t') c = ' ';
      }
      if (*found != *taken) Fail("ExtractHeader's line differs from FindHeader's");
      if (found->find_first_of("\r\n") != std::string::npos) Fail("an unfolded line with a line end");
      if (copy.size() >= block->size()) Fail("ExtractHeader left the block as it was");
      CheckShape(copy, cut);
    }
  }
  return 0;
}
