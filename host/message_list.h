// The messages a run of many is given: each INPUT file is one message (an
// mbox with --mbox), a Maildir folder (one with cur/ and new/) gives the
// messages in cur/ and new/ (tmp/ holds deliveries under way), and any other
// folder every regular file below it. Names beginning with "." are skipped
// in folders: they are what writers, ours included, use for files not yet in
// place. Each message keeps the name it has below its INPUT (a file INPUT:
// its own name), under which --output-dir writes it. Portable.
#ifndef ZEL_HOST_MESSAGE_LIST_H_
#define ZEL_HOST_MESSAGE_LIST_H_

#include <string>
#include <vector>

namespace zel::host {

struct ListedFile {
  std::string path;      // as the pass opens it
  std::string relative;  // its name below --output-dir
};

struct MessageList {
  std::vector<ListedFile> files;
  // The relative names of the Maildir folders met ("" for an INPUT that is
  // one), so that the output folder is a Maildir too.
  std::vector<std::string> maildirs;
};

// False with `error` for an INPUT that cannot be listed, or, when
// `uniqueNames` (they are written below one folder), when two files have one
// relative name.
[[nodiscard]]
bool ListMessages(const std::vector<std::string>& inputs, bool uniqueNames, MessageList& list,
                  std::string& error);

}  // namespace zel::host

#endif  // ZEL_HOST_MESSAGE_LIST_H_
