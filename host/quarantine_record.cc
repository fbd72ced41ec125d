/*
 * Turns a QuarantineRecord into one line of JSON and back. RecordJson widens each string through
 * Bytes and ParseRecord narrows it again through ToBytes, so the two directions must change
 * together. Malformed text is reported through the return value, not thrown, and the error names
 * the first field that fails. The time is kept as integer seconds; the readable "stored" stamp is
 * for people, since reading ignores it.
 */
#include "host/quarantine_record.h"

#include <nlohmann/json.hpp>

namespace zel::host {

namespace {

using Json = nlohmann::ordered_json;

Json Bytes(const std::string& bytes) {
  std::string utf8;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

Json BytesList(const std::vector<std::string>& list) {
  Json array = Json::array();
  for (const std::string& s : list) array.push_back(Bytes(s));
  return array;
}

// The inverse of Bytes: code points up to U+00FF back to one byte each.
bool ToBytes(const Json& value, std::string& bytes) {
  if (!value.is_string()) return false;
  const std::string& utf8 = value.get_ref<const std::string&>();
  bytes.clear();
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      // Only the lead bytes C2 and C3 cover U+0080 to U+00FF: C3 A9 gives 0xC0 | 0x29 = 0xE9. A
      // higher code point fits no single byte and fails the field.
      bytes += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

bool ToBytesList(const Json& value, std::vector<std::string>& list) {
  if (!value.is_array()) return false;
  list.clear();
  for (const Json& item : value) {
    std::string s;
    if (!ToBytes(item, s)) return false;
    list.push_back(std::move(s));
  }
  return true;
}

// A number with a fraction or exponent, such as 1.0, is held as a float and refused.
bool ToTime(const Json& value, std::time_t& when) {
  if (!value.is_number_integer()) return false;
  when = static_cast<std::time_t>(value.get<long long>());
  return true;
}

}  // namespace

std::string UtcTimestamp(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return stamp;
}

std::string RecordJson(const QuarantineRecord& r) {
  Json j;
  j["time"] = static_cast<long long>(r.time);
  j["stored"] = UtcTimestamp(r.time);
  j["sender"] = Bytes(r.sender);
  j["recipients"] = BytesList(r.recipients);
  j["client_address"] = Bytes(r.clientAddress);
  j["client_name"] = Bytes(r.clientName);
  j["queue_id"] = Bytes(r.queueId);
  j["message_id"] = Bytes(r.messageId);
  j["reason"] = Bytes(r.reason);
  j["found"] = BytesList(r.found);
  Json releases = Json::array();
  for (const QuarantineRelease& release : r.releases) {
    Json one;
    one["time"] = static_cast<long long>(release.time);
    one["recipients"] = BytesList(release.recipients);
    releases.push_back(std::move(one));
  }
  j["releases"] = std::move(releases);
  // The indent of -1 keeps the object on one line and the last argument escapes all that is not
  // ASCII.
  return j.dump(-1, ' ', true) + "\n";
}

bool ParseRecord(const std::string& text, QuarantineRecord& r, std::string& error) {
  // With exceptions turned off, a syntax error yields a discarded value.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "not a JSON object";
    return false;
  }
  // Clears what the caller passed in, so an absent optional field reads as empty; a failure
  // further down leaves r partly filled.
  r = QuarantineRecord();
  const char* field = "time";
  // The contains test goes first because operator[] on a non-const object would insert a null
  // under a missing name.
  bool ok = j.contains("time") && ToTime(j["time"], r.time);
  struct Text {
    const char* name;
    std::string* value;
  };
  for (Text t : {Text{"sender", &r.sender}, Text{"client_address", &r.clientAddress},
                 Text{"client_name", &r.clientName}, Text{"queue_id", &r.queueId},
                 Text{"message_id", &r.messageId}, Text{"reason", &r.reason}}) {
    // Stopping here keeps the name of the failed field for the error below.
    if (!ok) break;
    field = t.name;
    ok = !j.contains(t.name) || ToBytes(j[t.name], *t.value);
  }
  if (ok) {
    field = "recipients";
    ok = j.contains("recipients") && ToBytesList(j["recipients"], r.recipients);
  }
  if (ok) {
    field = "found";
    ok = !j.contains("found") || ToBytesList(j["found"], r.found);
  }
  if (ok && j.contains("releases")) {
    field = "releases";
    ok = j["releases"].is_array();
    // The empty array replaces a value of another type, since iterating over an object would visit
    // its members. One bad release fails the whole record.
    for (const Json& one : ok ? j["releases"] : Json::array()) {
      QuarantineRelease release;
      if (!one.is_object() || !one.contains("time") || !ToTime(one["time"], release.time) ||
          !one.contains("recipients") || !ToBytesList(one["recipients"], release.recipients)) {
        ok = false;
        break;
      }
      r.releases.push_back(std::move(release));
    }
  }
  if (!ok) error = std::string("field \"") + field + "\" is missing or not valid";
  return ok;
}

}  // namespace zel::host
