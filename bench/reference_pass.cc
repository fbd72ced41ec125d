// The least a pass must do, for bench/compare.py to measure zelmail against:
// read the message once, decode every attachment (and a uuencoded block in
// plain text) into a file of its own, and write the message once, with no
// sync. It knows only as much MIME as the benchmark's workloads need: a line
// that begins with "--" ends a part and opens a header section, a header
// section says the part's encoding and whether it is an item, and a
// message/* part's body opens another header section.
//
//   reference_pass INPUT OUTPUT ITEM-FOLDER
//
// Items are written to ITEM-FOLDER/itemN and deleted when complete, as
// zelmail's are once offered.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "decoding/base64.h"
#include "decoding/quoted_printable.h"
#include "decoding/uudecode.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool StartsWith(const char* line, std::size_t length, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  return length >= n && ::strncasecmp(line, prefix, n) == 0;
}

bool Contains(const char* line, std::size_t length, const char* word) {
  return memmem(line, length, word, std::strlen(word)) != nullptr;
}

enum class Encoding { kNone, kBase64, kQuotedPrintable, kUuencode };

// One item being decoded into its file through a buffer.
class Item {
 public:
  explicit Item(std::string folder) : folder_(std::move(folder)) {}

  bool IsOpen() const { return fd_ >= 0; }
  int Count() const { return count_; }
  long long Bytes() const { return bytes_; }

  void Open(Encoding encoding) {
    path_ = folder_ + "/item" + std::to_string(count_++);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    encoding_ = encoding;
    used_ = 0;
    zel::InitBase64State(&base64_);
    zel::InitQuotedPrintableState(&qp_);
    zel::InitUudecodeState(&uu_);
  }

  // Feeds one line (with its line end); false once a uuencoded block ended.
  bool Decode(const char* line, std::size_t length) {
    if (kChunk - used_ < length + 8) Flush();
    int errors = 0;
    switch (encoding_) {
      case Encoding::kBase64: used_ += zel::DecodeBase64(line, length, buffer_ + used_, &base64_, &errors); break;
      case Encoding::kQuotedPrintable:
        used_ += zel::DecodeQuotedPrintable(line, static_cast<long>(length), buffer_ + used_, &qp_, &errors);
        break;
      case Encoding::kUuencode: {
        const int n = zel::DecodeUuencode(line, length, buffer_ + used_,
                                          static_cast<int>(kChunk - used_), &uu_);
        if (n > 0) used_ += static_cast<std::size_t>(n);
        return uu_.stage != zel::UuDone;
      }
      case Encoding::kNone: break;
    }
    return true;
  }

  void Close() {
    if (fd_ < 0) return;
    int errors = 0;
    if (encoding_ == Encoding::kBase64) used_ += zel::DecodeBase64(nullptr, 0, buffer_ + used_, &base64_, &errors);
    if (encoding_ == Encoding::kQuotedPrintable) {
      used_ += zel::DecodeQuotedPrintable(nullptr, 0, buffer_ + used_, &qp_, &errors);
    }
    Flush();
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
  }

 private:
  void Flush() {
    if (used_ > 0 && fd_ >= 0) WriteAll(fd_, buffer_, used_);
    bytes_ += static_cast<long long>(used_);
    used_ = 0;
  }

  std::string folder_;
  std::string path_;
  int count_ = 0;
  long long bytes_ = 0;
  int fd_ = -1;
  Encoding encoding_ = Encoding::kNone;
  zel::Base64State base64_;
  zel::QuotedPrintableState qp_;
  zel::UudecodeState uu_;
  char buffer_[kChunk];
  std::size_t used_ = 0;
};

// What the lines of the message are, one at a time.
class Walker {
 public:
  explicit Walker(Item& item) : item_(item) {}

  void Line(const char* line, std::size_t length) {
    if (inHeaders_) return HeaderLine(line, length);
    if (length >= 2 && line[0] == '-' && line[1] == '-') {
      item_.Close();
      inHeaders_ = true;
      encoding_ = Encoding::kNone;
      isItem_ = false;  // no Content-Type: text/plain
      isMessage_ = false;
      return;
    }
    if (item_.IsOpen()) {
      if (!item_.Decode(line, length)) item_.Close();
    } else if (StartsWith(line, length, "begin ")) {
      item_.Open(Encoding::kUuencode);
      item_.Decode(line, length);
    }
  }

  void End() { item_.Close(); }

 private:
  void HeaderLine(const char* line, std::size_t length) {
    if (line[0] == '\r' || line[0] == '\n') {
      // A message/* part's body is a message: another header section.
      if (isMessage_) {
        isMessage_ = false;
        isItem_ = false;
        return;
      }
      inHeaders_ = false;
      if (isItem_ && encoding_ != Encoding::kNone) item_.Open(encoding_);
      return;
    }
    if (StartsWith(line, length, "Content-Transfer-Encoding:")) {
      if (Contains(line, length, "base64")) encoding_ = Encoding::kBase64;
      if (Contains(line, length, "quoted-printable")) encoding_ = Encoding::kQuotedPrintable;
    } else if (StartsWith(line, length, "Content-Type:")) {
      isMessage_ = Contains(line, length, "message/");
      isItem_ = !Contains(line, length, "multipart/") &&
                (!Contains(line, length, "text/plain") || Contains(line, length, "name="));
    }
  }

  Item& item_;
  bool inHeaders_ = true;
  Encoding encoding_ = Encoding::kNone;
  bool isItem_ = false;
  bool isMessage_ = false;
};

char chunk[kChunk * 2];
Item* item;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: reference_pass INPUT OUTPUT ITEM-FOLDER\n");
    return 64;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    std::perror("reference_pass");
    return 3;
  }
  item = new Item(argv[3]);
  Walker walker(*item);
  std::size_t held = 0;  // an unfinished line, at the front of the buffer
  for (;;) {
    const ssize_t n = ::read(in, chunk + held, kChunk);
    if (n < 0) return 3;
    if (n == 0) break;
    if (!WriteAll(out, chunk + held, static_cast<std::size_t>(n))) return 3;
    const char* p = chunk;
    const char* end = chunk + held + n;
    for (;;) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (lf == nullptr) break;
      walker.Line(p, static_cast<std::size_t>(lf + 1 - p));
      p = lf + 1;
    }
    held = static_cast<std::size_t>(end - p);
    if (held >= kChunk) {
      // A line longer than a chunk is taken in pieces.
      walker.Line(p, held);
      held = 0;
    } else {
      std::memmove(chunk, p, held);
    }
  }
  if (held > 0) walker.Line(chunk, held);
  walker.End();
  std::fprintf(stderr, "%d items, %lld bytes decoded\n", item->Count(), item->Bytes());
  return ::close(out) == 0 ? 0 : 3;
}
