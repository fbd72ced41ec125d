/*
 * Turns the INPUT names into one flat list, in the order given and sorted by name within each
 * folder. ListMessages hands folders to ListFolder, which walks them depth first and appends to
 * the shared list; other INPUTs are added as they are. The check for clashing names runs last,
 * over the whole list. On failure the list may already hold entries.
 */
#include "host/message_list.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace zel::host {

namespace {

namespace fs = std::filesystem;

bool Hidden(const fs::path& name) {
  const std::string text = name.filename().string();
  return !text.empty() && text[0] == '.';
}

bool IsMaildir(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder / "cur", ec) && fs::is_directory(folder / "new", ec);
}

// Every regular file below `folder` (links followed to files, not to
// folders), by name, skipping hidden names.
bool ListFolder(const fs::path& folder, const fs::path& relative, MessageList& list,
                std::string& error) {
  std::error_code ec;
  // Names are gathered before any is acted on, so they can be sorted and the folder is closed
  // again before the recursion.
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!Hidden(it->path())) entries.push_back(it->path().filename());
  }
  if (ec) {
    error = folder.string() + ": cannot list: " + ec.message();
    return false;
  }
  std::sort(entries.begin(), entries.end());
  const bool maildir = IsMaildir(folder);
  if (maildir) list.maildirs.push_back(relative.string());
  for (const fs::path& name : entries) {
    const fs::path path = folder / name;
    if (maildir && name != "cur" && name != "new") continue;
    // Links are not followed here, so a link to a folder is not entered and cannot send the walk
    // round in circles.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_directory(status)) {
      if (!ListFolder(path, relative / name, list, error)) return false;
    } else if (fs::is_regular_file(fs::status(path, ec))) {
      list.files.push_back({path.string(), (relative / name).string()});
    }
  }
  return true;
}

}  // namespace

bool ListMessages(const std::vector<std::string>& inputs, bool uniqueNames, MessageList& list,
                  std::string& error) {
  for (const std::string& input : inputs) {
    std::error_code ec;
    const fs::file_status status = fs::status(input, ec);
    if (ec) {
      error = input + ": cannot read input: " + ec.message();
      return false;
    }
    if (fs::is_directory(status)) {
      if (!ListFolder(input, fs::path(), list, error)) return false;
    } else {
      // A pipe or device named as an INPUT is kept too, though inside folders only regular files
      // count.
      list.files.push_back({input, fs::path(input).filename().string()});
    }
  }
  if (!uniqueNames) return true;
  std::set<std::string> names;
  for (const ListedFile& file : list.files) {
    // The file INPUTs a/1.eml and b/1.eml both have the relative name 1.eml, so the second insert
    // fails.
    if (!names.insert(file.relative).second) {
      error = "two INPUTs give the name " + file.relative + " (" + file.path + ")";
      return false;
    }
  }
  return true;
}

}  // namespace zel::host
