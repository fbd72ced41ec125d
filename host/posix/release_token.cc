/*
 * Issues and checks tokens that bind a message id, a time and a digest of the message body under a
 * secret key. MessageBodyDigest streams a file's body through BodyDigest; MakeReleaseToken and
 * CheckReleaseToken then compute an HMAC over the same TokenMessage text. ReadReleaseKey loads the
 * key they take. The digest and HMAC functions return an empty string on failure, so callers must
 * test for that.
 */
#include "host/release_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/sha256.h"

namespace zel::host {

namespace {

// HMAC pads or shortens its key to the input block of SHA-256, which is 64 bytes.
constexpr std::size_t kBlock = 64;

// Takes two digits at a time, so "0a" becomes the single byte 10. An odd last digit is dropped,
// and a pair that starts with no hex digit makes stoi throw, so only digest output belongs here.
std::string HexToRaw(const std::string& hex) {
  std::string raw;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return raw;
}

std::string Sha256Hex(const std::string& data) {
  Sha256 sha;
  sha.Update(data.data(), data.size());
  return sha.FinishHex();
}

// The exact text under the HMAC. Maker and checker both build it here, so any change to the layout
// voids tokens already given out.
std::string TokenMessage(const std::string& id, std::time_t when, const std::string& digest) {
  return "zelmail release 1\n" + id + "\n" + std::to_string(static_cast<long long>(when)) + "\n" +
         digest;
}

// Gathers the differences of all bytes before deciding, so the time taken does not tell where the
// first mismatch is. Only a difference in length returns early.
bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool ReadReleaseKey(const std::string& path, std::string& key, std::string& error) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = "release key " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // The checks look at the open descriptor, not the path, so they hold for the very file that is
  // read below.
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    error = "release key " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "release key " + path + ": not a regular file";
    ok = false;
  } else if ((st.st_mode & 077) != 0) {
    error = "release key " + path + ": its group or others may use it (make it mode 0400 or 0600)";
    ok = false;
  } else if (st.st_size < 16 || st.st_size > 4096) {
    error = "release key " + path + ": must hold 16 to 4096 bytes";
    ok = false;
  }
  key.clear();
  char buffer[4096];
  while (ok) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = "release key " + path + ": " + std::strerror(errno);
      ok = false;
    }
    if (got <= 0) break;
    key.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Counted again from the bytes read, since the file may have shrunk after fstat.
  if (ok && key.size() < 16) {
    error = "release key " + path + ": must hold 16 to 4096 bytes";
    ok = false;
  }
  return ok;
}

std::string HmacSha256Hex(const std::string& key, const std::string& message) {
  // A key of 65 bytes or more is replaced by its 32-byte digest; a shorter one is used as it is.
  // Both are then filled with zeros to 64 bytes.
  std::string k = key.size() > kBlock ? HexToRaw(Sha256Hex(key)) : key;
  // An empty result from a key that was not empty means the digest failed. Going on would sign
  // with a block of zeros.
  if (k.empty() && !key.empty()) return std::string();
  k.resize(kBlock, '\0');
  std::string inner(kBlock, '\0'), outer(kBlock, '\0');
  for (std::size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(k[i] ^ 0x36);
    outer[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  // The outer hash takes the inner digest as 32 raw bytes, not as its 64 hex digits, hence the
  // conversion below.
  std::string innerHex = Sha256Hex(inner + message);
  if (innerHex.size() != 64) return std::string();
  return Sha256Hex(outer + HexToRaw(innerHex));
}

struct BodyDigest::State {
  Sha256 sha;
  std::string pending;  // line ends and a CR not yet known to be inside the body
};

BodyDigest::BodyDigest() : state_(new State) {}
BodyDigest::~BodyDigest() { delete state_; }

// Hashes CRLF as LF and holds line ends back until another byte follows them. "a\r\nb\r\n\r\n" is
// hashed as "a\nb": the first line end is released by the b, the last two stay pending. As pending
// outlives the call, a CR and LF split between two calls give the same digest.
void BodyDigest::Update(const char* data, std::size_t size) {
  std::string& pending = state_->pending;
  std::string out;
  out.reserve(size + pending.size());
  for (std::size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n') {
      if (!pending.empty() && pending.back() == '\r') pending.back() = '\n';
      else pending += '\n';
    } else if (c == '\r') {
      pending += '\r';
    } else {
      out += pending;
      pending.clear();
      out += c;
    }
  }
  state_->sha.Update(out.data(), out.size());
}

// Whatever is still pending is left out, so line ends added or lost at the end of the body do not
// change the digest.
std::string BodyDigest::FinishHex() { return state_->sha.FinishHex(); }

// The body starts after the first empty line. A file without one is digested as an empty body, not
// reported as an error.
std::string MessageBodyDigest(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return std::string();
  }
  BodyDigest digest;
  std::vector<char> buffer(64 * 1024);
  bool inBody = false;
  std::string line;  // the header line read so far
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return std::string();
    }
    if (got == 0) break;
    std::size_t start = 0;
    const std::size_t n = static_cast<std::size_t>(got);
    while (!inBody && start < n) {
      const char* nl = static_cast<const char*>(std::memchr(buffer.data() + start, '\n', n - start));
      std::size_t end = nl != nullptr ? static_cast<std::size_t>(nl - buffer.data()) + 1 : n;
      // The line is kept across reads, so an empty line whose CR ends one block and whose LF
      // starts the next is still recognised.
      line.append(buffer.data() + start, end - start);
      start = end;
      if (nl == nullptr) break;
      if (line == "\n" || line == "\r\n") inBody = true;
      line.clear();
    }
    // In the block where the body begins, start is just past the empty line; in later blocks it is
    // 0.
    if (inBody) digest.Update(buffer.data() + start, n - start);
  }
  ::close(fd);
  std::string hex = digest.FinishHex();
  if (hex.empty()) error = "no SHA-256 digest can be made (libcrypto)";
  return hex;
}

// The id must hold no white space, because the checker splits the token on it and wants exactly
// four words.
std::string MakeReleaseToken(const std::string& key, const std::string& id, std::time_t when,
                             const std::string& bodyDigest) {
  return "1 " + id + " " + std::to_string(static_cast<long long>(when)) + " " +
         HmacSha256Hex(key, TokenMessage(id, when, bodyDigest));
}

bool CheckReleaseToken(const std::string& key, const std::string& value,
                       const std::string& bodyDigest, std::time_t now, std::string& id) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word, so no separate step is needed after the loop.
  for (char c : value + " ") {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (words.size() != 4 || words[0] != "1" || words[2].empty() || words[2].size() > 18 ||
      words[2].find_first_not_of("0123456789") != std::string::npos || bodyDigest.empty()) {
    return false;
  }
  // At most 18 digits have passed the test above, so the number fits a long long and stoll cannot
  // throw.
  const std::time_t when = static_cast<std::time_t>(std::stoll(words[2]));
  // A token may be up to 60 seconds ahead of this clock: now + 60 passes, now + 61 does not.
  if (when > now + 60 || now - when > kReleaseMaxAgeSeconds) return false;
  std::string expected = HmacSha256Hex(key, TokenMessage(words[1], when, bodyDigest));
  // The id is handed out only after this comparison; on failure the caller's string is unchanged.
  if (expected.size() != 64 || !ConstantTimeEqual(expected, words[3])) return false;
  id = words[1];
  return true;
}

}  // namespace zel::host
