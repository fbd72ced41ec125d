// What the quarantine keeps beside each stored original: the envelope the MTA
// gave (sender, recipients, client, queue id), when and why it was stored,
// what was found, and the releases made since. Stored as one JSON object in
// "<name>.json" next to "<name>.eml". Strings are bytes: each byte is written
// as the code point of its value, so any envelope reads back as it came.
#ifndef ZEL_HOST_QUARANTINE_RECORD_H_
#define ZEL_HOST_QUARANTINE_RECORD_H_

#include <ctime>
#include <string>
#include <vector>

namespace zel::host {

struct QuarantineRelease {
  std::time_t time = 0;
  std::vector<std::string> recipients;
};

struct QuarantineRecord {
  std::time_t time = 0;  // when it was stored (UTC seconds)
  std::string sender;    // the envelope sender, "" for the null sender
  std::vector<std::string> recipients;
  std::string clientAddress;
  std::string clientName;
  std::string queueId;
  std::string messageId;
  std::string reason;              // why it was stored, e.g. "modified"
  std::vector<std::string> found;  // what was found: scanner names, rules
  std::vector<QuarantineRelease> releases;
};

// One JSON object on one line, ASCII only.
std::string RecordJson(const QuarantineRecord& record);

// False with `error` when `text` is not a record.
[[nodiscard]]
bool ParseRecord(const std::string& text, QuarantineRecord& record, std::string& error);

// The record's time as "2026-12-24T07:17:33Z".
std::string UtcTimestamp(std::time_t when);

}  // namespace zel::host

#endif  // ZEL_HOST_QUARANTINE_RECORD_H_
