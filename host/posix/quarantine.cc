#include "host/quarantine.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "host/sha256.h"
#include "platform/owned_file.h"
#include "platform/temp_file.h"

namespace zel::host {

namespace {

std::string Reason(const std::string& step) { return step + ": " + platform::LastErrorText(); }

}  // namespace

std::string QuarantineName(std::time_t when, const std::string& messageId) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  Sha256 sha;
  sha.Update(messageId.data(), messageId.size());
  return std::string(stamp) + "-" + sha.FinishHex().substr(0, 16);
}

bool StoreInQuarantine(const std::string& dir, const std::string& sourcePath,
                       const std::string& messageId, std::string& storedPath, std::string& error) {
  storedPath.clear();
  const std::string folder = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  platform::OwnedFile source(platform::OpenFile(sourcePath.c_str(), platform::OpenMode::kRead));
  if (!source.IsOpen()) {
    error = Reason("cannot read the message " + sourcePath);
    return false;
  }
  // Removed on every way out but the one that names it, by a signal handler too.
  platform::TempFile temp;
  if (!temp.Create(".zelmail-quarantine-", folder.empty() ? "./" : folder)) {
    error = "cannot create a file in quarantine " + dir + ": " + temp.ErrorText();
    return false;
  }
  std::string reason;
  switch (platform::CopyFileData(source.Get(), temp.Handle(), UINT64_MAX, reason)) {
    case platform::CopyStatus::kCopied: break;
    case platform::CopyStatus::kReadFailed:
      error = "quarantine " + dir + ": cannot read the message: " + reason;
      return false;
    case platform::CopyStatus::kWriteFailed:
    case platform::CopyStatus::kTooLong:
      error = "quarantine " + dir + ": cannot write: " + reason;
      return false;
  }
  if (!platform::SyncFile(temp.Handle())) {
    error = Reason("quarantine " + dir + ": cannot flush");
    return false;
  }

  const std::string base = folder + QuarantineName(std::time(nullptr), messageId);
  for (int n = 1;; ++n) {
    std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".eml";
    if (platform::LinkFile(temp.Path().c_str(), name.c_str())) {
      storedPath = name;
      break;
    }
    if (errno != EEXIST || n == 1000) {
      error = Reason("quarantine " + dir + ": cannot name the stored message");
      return false;
    }
  }
  // The stored name stays; the temporary one goes (a failure to remove it
  // leaves it registered for the signal handler, and is no loss of the copy).
  temp.Remove();
  // The new name must survive a crash as well as the data.
  if (!platform::SyncFolder(folder.empty() ? "." : dir.c_str())) {
    error = Reason("quarantine " + dir + ": cannot flush the folder");
    platform::RemoveFile(storedPath.c_str());
    storedPath.clear();
    return false;
  }
  return true;
}

}  // namespace zel::host
