// The boundary scanner: reads one body part of a multipart, from after its
// opening delimiter line up to the next delimiter line, either as a window
// of its multipart (BodyPartLines) or copied into a target stream.
#ifndef ZEL_ENGINE_BODY_PART_SCANNER_H_
#define ZEL_ENGINE_BODY_PART_SCANNER_H_

#include <string>

#include "stream/stream.h"
#include "stream/window.h"

namespace zel {

// The window filter of one body part: skips the preamble lines up to the
// opening delimiter line, then gives the part's lines as they are to be read.
// When the window ends, `result` is 0 when there was a body part and -1 when
// the input held no further body part (a closing delimiter line before any
// opening one included), and the input stands at the start of
// the next delimiter line (after it when that line was longer than a read:
// openedNext), after the closing delimiter line, or at the end of the input.
class BodyPartLines : public WindowFilter {
 public:
  // `opened`: the part's opening delimiter line was read already, as the
  // previous part's openedNext says.
  explicit BodyPartLines(const std::string& boundary, bool opened = false)
      : boundary_(boundary), opened_(opened) {}

  std::size_t Next(InputStream& input, char* line, char* out, std::size_t capacity,
                   unsigned& state, bool& ended) override;

  // The state's bits.
  static constexpr unsigned kInPart = 1;   // past the opening delimiter line
  static constexpr unsigned kMidLine = 2;  // the last read was a cut line
  static constexpr unsigned kGiving = 4;   // giving the held reads of a long line that was no delimiter

  int result = -1;
  // A skipped preamble line held a byte other than blanks and line ends (a
  // closing delimiter line included).
  bool sawText = false;
  // A skipped line could start a file or a part for a lenient reader: a
  // uuencode or yEnc begin line, a Content- field, or "--" and the boundary
  // (a closing delimiter included).
  bool sawFileLine = false;
  // A line of the part was given otherwise than read: split at a bare CR,
  // or cut at a NUL.
  bool reshaped = false;
  // The window ended after a delimiter line too long for one read, rather
  // than at its start: the next part's filter starts past it.
  bool openedNext = false;

 private:
  // Copies whole CR LF lines that need no looking at from the input's buffer.
  std::size_t CopyPlainLines(InputStream& input, char* out, std::size_t room);

  const std::string& boundary_;
  const bool opened_;
  bool crLf_ = true;  // the part's lines end in CR LF, as far as seen
};

// Copies the body part that BodyPartLines gives into `target`; returns its
// result. `line` is a kLineBufferSize scratch buffer; `sawText` (and
// `reshaped` and `sawFileLine`, when given) are set as BodyPartLines's;
// `opened`, when given, is the filter's `opened` on entry and its openedNext
// on return.
[[nodiscard]] int CopyBodyPart(InputStream& input, OutputStream& target, const std::string& boundary,
                               char* line, bool* sawText, bool* reshaped = nullptr,
                               bool* sawFileLine = nullptr, bool* opened = nullptr);

// Whether a delimiter line of `boundary` opens a body part before the end of
// the input (a closing delimiter first opens none). The input is left where
// it stood.
bool OpensBodyPart(InputStream& input, const std::string& boundary, char* line);

}  // namespace zel

#endif  // ZEL_ENGINE_BODY_PART_SCANNER_H_
