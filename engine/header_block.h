// A header section held as one string: its lines as read, in order, each with
// its stored line end (CR LF or LF), without the empty line that ended the
// section. Lines are separated by LF; no stored line begins with CR or LF.
// Like every string the engine treats as text, a block ends at its first NUL.
#ifndef ZEL_ENGINE_HEADER_BLOCK_H_
#define ZEL_ENGINE_HEADER_BLOCK_H_

#include <cstdint>
#include <optional>
#include <string>

namespace zel {

class InputStream;

using HeaderBlock = std::string;

// Whether `data` begins a header field: a name of printable bytes other than
// ":", optional blanks or TABs, then ":".
bool BeginsHeaderField(const char* data, std::size_t size);

// Reads a header section byte by byte. Stored line ends: CR LF for CR LF, LF
// for LF, LF for a lone CR, CR LF for CR CR LF. The section ends at an empty
// line (one that begins with CR or LF), before the first line that is neither
// a header field nor a continuation (a first line "From " excepted), or at
// the end of the input; a last line without line end is kept with an LF
// added. Afterwards the input stands at the first body byte, or at its end
// with kEof and kFail set. None when the input's state is not empty on entry.
[[nodiscard]] std::optional<HeaderBlock> ReadHeaderBlock(InputStream& input);
// The same, giving none with `tooLarge` set as soon as the stored section
// passes `maxBytes` (the input then stands inside the section); this one lets
// std::bad_alloc through, for the caller to fail on.
[[nodiscard]] std::optional<HeaderBlock> ReadHeaderBlock(InputStream& input, std::uint64_t maxBytes,
                                                         bool& tooLarge);

// The first header whose line begins with `name` (colon included, ASCII case
// ignored), unfolded onto one line: its bytes from the name to the end of its
// last continuation line, every CR and LF left out. None when absent.
std::optional<std::string> FindHeader(const HeaderBlock& block, const char* name);

// As FindHeader, with every TAB of the copy turned into a space, and the
// lines of every header of that name removed from the block.
std::optional<std::string> ExtractHeader(HeaderBlock& block, const char* name);

// Removes every header of that name but the first, which stays where it is.
void KeepFirstHeader(HeaderBlock& block, const char* name);

// Whether the block holds more than one header of that name.
bool HasRepeatedHeader(const HeaderBlock& block, const char* name);

}  // namespace zel

#endif  // ZEL_ENGINE_HEADER_BLOCK_H_
