/*
 * Turns the names of dropped items into the text that stands in their place. ReadNoticeTemplate
 * checks a user's file before the pass begins; DropNotices keeps that text, or the built-in one,
 * and NoticeText fills it once per name. Names and the sink's reasons are paired purely by
 * position, so calls must come in the order of the drops.
 */
#include "host/drop_notices.h"

#include <fstream>
#include <iterator>

#include "host/log_text.h"

namespace zel::host {

const char kDefaultNoticeTemplate[] =
    "The attachment \"{name}\" was removed from this message: {reason}.\n";

std::string FillNoticeTemplate(const std::string& text, const std::string& name,
                               const std::string& reason) {
  // A name is the sender's: it must not reach the reader with controls in it.
  const std::string shownName = EscapeLogText(name);
  std::string out;
  // One pass over the template, so inserted text is not scanned again: an item named
  // "{reason}.txt" keeps its braces.
  for (std::string::size_type i = 0; i < text.size();) {
    if (text.compare(i, 6, "{name}") == 0) {
      out += shownName;
      i += 6;
    } else if (text.compare(i, 8, "{reason}") == 0) {
      out += reason;
      i += 8;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool ReadNoticeTemplate(const std::string& path, std::string& text, std::string& error) {
  constexpr std::size_t kMaxBytes = 64 * 1024;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the notice template " + path;
    return false;
  }
  std::string bytes;
  char buffer[4096];
  // The last short block makes read() fail but still has a count: 5000 bytes arrive as 4096, then
  // 904.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaxBytes) {
      error = "the notice template " + path + " is longer than 64 KiB";
      return false;
    }
  }
  if (file.bad()) {
    error = "cannot read the notice template " + path;
    return false;
  }
  // An empty text would make DropNotices fall back to the built-in template.
  if (bytes.empty()) {
    error = "the notice template " + path + " is empty";
    return false;
  }
  text = std::move(bytes);
  return true;
}

DropNotices::DropNotices(const OptionSink& sink, std::string text)
    : sink_(sink), template_(text.empty() ? std::string(kDefaultNoticeTemplate) : std::move(text)) {}

bool DropNotices::NoticeText(const std::vector<std::string>& names, std::string& text) {
  text.clear();
  const std::vector<std::string>& reasons = sink_.DropReasons();
  for (const std::string& name : names) {
    // A name past the last reason still gets its notice, with "removed".
    const std::string reason = next_ < reasons.size() ? reasons[next_] : "removed";
    ++next_;
    std::string one = FillNoticeTemplate(template_, name, reason);
    if (!one.empty() && one.back() != '\n') one += '\n';
    text += one;
  }
  return !text.empty();
}

}  // namespace zel::host
