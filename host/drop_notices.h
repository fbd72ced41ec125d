// The notices the hosts write in place of dropped items (engine/drop_notice.h),
// from a template: "{name}" stands for the item's name as offered (control
// bytes escaped), "{reason}" for why it was dropped ("found NAME", the
// scanner's name for it, or "matched the rule --drop '*.exe'"). For the items
// of one cut body part the template is filled once per item, one after the
// other. The reasons come from the sink, in the order it dropped the items.
#ifndef ZEL_HOST_DROP_NOTICES_H_
#define ZEL_HOST_DROP_NOTICES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "engine/drop_notice.h"
#include "host/option_sink.h"

namespace zel::host {

// The built-in template.
extern const char kDefaultNoticeTemplate[];

// The template with its placeholders filled; other braces stay as they are.
std::string FillNoticeTemplate(const std::string& text, const std::string& name,
                               const std::string& reason);

// Reads a --notice-template file (at most 64 KiB of text); false with `error`.
bool ReadNoticeTemplate(const std::string& path, std::string& text, std::string& error);

class DropNotices : public NoticeWriter {
 public:
  // `text` empty: the built-in template. The sink must outlive this.
  DropNotices(const OptionSink& sink, std::string text);
  bool NoticeText(const std::vector<std::string>& names, std::string& text) override;

 private:
  const OptionSink& sink_;
  std::string template_;
  std::size_t next_ = 0;  // the sink's next drop reason
};

}  // namespace zel::host

#endif  // ZEL_HOST_DROP_NOTICES_H_
