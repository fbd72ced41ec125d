/*
 * Asks the host for text about the names dropped since a given index and writes it as a complete
 * body part. Each check that can refuse comes before the first write, so the caller can still cut
 * the part.
 */
#include "engine/drop_notice.h"

#include <optional>

#include "engine/content_type.h"
#include "engine/part_context.h"

namespace zel {

bool WriteDropNotice(Pass& pass, OutputStream& output, std::size_t droppedBefore) {
  if (pass.notices == nullptr || pass.droppedNames.size() <= droppedBefore) return false;
  const std::vector<std::string> names(pass.droppedNames.begin() +
                                           static_cast<std::ptrdiff_t>(droppedBefore),
                                       pass.droppedNames.end());
  std::string text;
  if (!pass.notices->NoticeText(names, text) || text.empty()) return false;
  std::optional<ContentType> type = CreateContentType("text", "plain");
  if (!type || !AddParam(*type, "charset", "utf-8") ||
      (!pass.checkedMark.empty() && !AddParam(*type, "x-zel-checked", pass.checkedMark.c_str()))) {
    return false;
  }
  std::optional<std::string> line = FormatContentType(*type);
  if (!line) return false;
  output.WriteText(line->c_str()).WriteText("\r\n");
  output.WriteText("Content-Transfer-Encoding: 8bit\r\n");
  output.WriteText("Content-Disposition: inline\r\n\r\n");
  // Line ends as the rest of the output has them, the last one included.
  std::string body;
  body.reserve(text.size() + 2);
  // Dropping each CR and adding one before each LF avoids doubling: "a\r\nb\n" becomes
  // "a\r\nb\r\n", while a lone CR vanishes.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;
    if (text[i] == '\n') body += '\r';
    body += text[i];
  }
  // The size test keeps size() - 2 from wrapping when the text held only CRs.
  if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
  output.WriteBytes(body.data(), body.size());
  // The body now ends in CR LF.
  pass.lineOpen = false;
  return true;
}

}  // namespace zel
