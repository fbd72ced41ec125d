// The quarantine: before a modified message is let through, its original is
// stored in a folder, whole or not at all, so that a dropped item can be
// recovered. The file is written under a temporary name in the folder (a
// platform TempFile, so that a signal that ends the process removes it too),
// flushed to disk, then linked to its final name (never over another file)
// and the folder flushed; mode 0600. The final name says when and which
// message: "20261224T071733Z-<16 hex digits of the Message-ID's SHA-256>.eml",
// with "-2", "-3"... when that name is taken; the name without ".eml" is the
// stored message's id. The envelope's record, when there is one, is
// "<id>.json" (host/quarantine_record.h). Implemented for POSIX in
// posix/quarantine.cc; on Windows every use fails the pass with a reason.
#ifndef ZEL_HOST_QUARANTINE_H_
#define ZEL_HOST_QUARANTINE_H_

#include <ctime>
#include <optional>
#include <string>

#include "host/quarantine_record.h"

namespace zel::host {

// The Message-ID's value from its header line ("Message-ID: <a@b>", as the
// engine answers it), or empty when there is none. Portable, unlike the rest.
inline std::string MessageIdValue(const std::optional<std::string>& headerLine) {
  if (!headerLine) return std::string();
  std::string value = headerLine->substr(headerLine->find(':') + 1);
  std::string::size_type start = value.find_first_not_of(" \t");
  std::string::size_type end = value.find_last_not_of(" \t\r\n");
  return start == std::string::npos ? std::string() : value.substr(start, end - start + 1);
}

// "<time>-<digest>" for a message stored at `when` (UTC); an absent
// Message-ID (empty) has a digest too.
std::string QuarantineName(std::time_t when, const std::string& messageId);

// Copies the file at `sourcePath` into `dir`. True with `storedPath` set, or
// false with `error` naming the step and the system's reason; then nothing of
// it is left in `dir`.
[[nodiscard]] bool StoreInQuarantine(const std::string& dir, const std::string& sourcePath,
                                     const std::string& messageId, std::string& storedPath,
                                     std::string& error);

// The same, with `record` (its time set to the store's) written beside the
// message as "<id>.json", both or neither; a null record writes none.
[[nodiscard]] bool StoreInQuarantine(const std::string& dir, const std::string& sourcePath,
                                     const std::string& messageId, const QuarantineRecord* record,
                                     std::string& storedPath, std::string& error);

}  // namespace zel::host

#endif  // ZEL_HOST_QUARANTINE_H_
