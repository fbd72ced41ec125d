// The quarantine folder as the tool sees it: each stored message "<id>.eml"
// with its record "<id>.json" beside it (host/quarantine_record.h). An
// original stored without a record (by zelmail, or before records were kept)
// is listed too, its time read from its name and its envelope unknown.
#ifndef ZEL_QUARANTINE_QUARANTINE_STORE_H_
#define ZEL_QUARANTINE_QUARANTINE_STORE_H_

#include <ctime>
#include <string>
#include <vector>

#include "host/quarantine_record.h"

namespace zel::quarantine {

struct StoredMessage {
  std::string id;
  std::string messagePath;  // "<dir>/<id>.eml"
  std::string recordPath;   // "<dir>/<id>.json"
  bool hasRecord = false;
  host::QuarantineRecord record;  // time from the name when there is no record
};

// Whether `id` can name a stored message: letters, digits and "-" only, so
// that no id reaches outside the folder.
bool ValidId(const std::string& id);

// Every stored message in `dir`, oldest first. False with `error` (the
// folder or a record that cannot be read, and why).
bool ListStored(const std::string& dir, std::vector<StoredMessage>& out, std::string& error);

// The stored message `id`; false with `error` when there is none.
bool FindStored(const std::string& dir, const std::string& id, StoredMessage& out,
                std::string& error);

// Replaces the record in one step (a synced temporary file renamed over it).
bool WriteRecord(const StoredMessage& stored, const host::QuarantineRecord& record,
                 std::string& error);

// Removes the message and its record, then flushes the folder.
bool RemoveStored(const std::string& dir, const StoredMessage& stored, std::string& error);

struct Filter {
  std::time_t since = 0;  // 0: no bound
  std::time_t until = 0;
  std::string sender;     // a part of the sender, ASCII case ignored
  std::string recipient;  // a part of one of the recipients, likewise
};
bool Matches(const Filter& filter, const StoredMessage& stored);

// "2026-12-24", "2026-12-24T07:17:33Z" or "2026-12-24 07:17:33" (UTC); false
// when `text` is none of them.
bool ParseUtcTime(const std::string& text, std::time_t& when);

}  // namespace zel::quarantine

#endif  // ZEL_QUARANTINE_QUARANTINE_STORE_H_
