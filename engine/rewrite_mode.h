// What a pass writes for a message from which nothing was dropped or cut.
#ifndef ZEL_ENGINE_REWRITE_MODE_H_
#define ZEL_ENGINE_REWRITE_MODE_H_

namespace zel {

enum class RewriteMode {
  kAlways,      // the rewritten message: marks, container, certification
  kIfModified,  // the message as read, with only an X-Zel-Checked field added at the top
};

}  // namespace zel

#endif  // ZEL_ENGINE_REWRITE_MODE_H_
