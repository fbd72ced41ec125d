// The pass a message released from the quarantine carries past the milter.
// Only the holder of the release key (a file readable by its owner alone,
// the milter's user) can make one: it is an HMAC-SHA256, under that key, of
// the stored message's id, the time of the release and a digest of the
// message's body, carried in the header field X-Zel-Release. The milter
// checks it, removes the field in every case, and lets the message through
// untouched only when it matches the body it received and is fresh; a field
// anyone else writes is removed and changes nothing. Implemented for POSIX
// in posix/release_token.cc (the key file).
#ifndef ZEL_HOST_RELEASE_TOKEN_H_
#define ZEL_HOST_RELEASE_TOKEN_H_

#include <cstddef>
#include <ctime>
#include <string>

namespace zel::host {

inline constexpr const char* kReleaseField = "X-Zel-Release";
// How long a release may wait in the MTA's queue before its pass is refused.
inline constexpr std::time_t kReleaseMaxAgeSeconds = 24 * 60 * 60;

// Reads the key: a regular file of 16 to 4096 bytes that neither its group
// nor others may read or write. False with `error` naming the file and why.
[[nodiscard]] bool ReadReleaseKey(const std::string& path, std::string& key, std::string& error);

// HMAC-SHA256 of `message` under `key`, as 64 lower-case hex digits; empty
// when no digest can be made.
std::string HmacSha256Hex(const std::string& key, const std::string& message);

// The SHA-256 of a body as the MTA may hand it back: every CR LF read as LF
// and the line ends at its end left out, so that a message submitted with LF
// lines matches the one received with CR LF.
class BodyDigest {
 public:
  BodyDigest();
  ~BodyDigest();
  BodyDigest(const BodyDigest&) = delete;
  BodyDigest& operator=(const BodyDigest&) = delete;
  void Update(const char* data, std::size_t size);
  std::string FinishHex();

 private:
  struct State;
  State* state_;
};

// The body digest of the message file at `path` (its body starts after the
// first empty line); empty with `error` when it cannot be read.
[[nodiscard]] std::string MessageBodyDigest(const std::string& path, std::string& error);

// The field's value for releasing stored message `id` at `when`.
std::string MakeReleaseToken(const std::string& key, const std::string& id, std::time_t when,
                             const std::string& bodyDigest);

// Whether `value` is a pass made with `key` for a body of `bodyDigest`, made
// at most kReleaseMaxAgeSeconds before `now` (and not after it, allowing a
// minute of clock step). `id` is set to the stored message's id.
[[nodiscard]] bool CheckReleaseToken(const std::string& key, const std::string& value,
                                     const std::string& bodyDigest, std::time_t now,
                                     std::string& id);

}  // namespace zel::host

#endif  // ZEL_HOST_RELEASE_TOKEN_H_
