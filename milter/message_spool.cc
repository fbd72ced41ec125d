/*
 * Collects a message's pieces in a buffer and passes them to the spool file in order. Open comes
 * first, then the header fields, the body chunks and Finish; an error text, once set, stops all
 * later writes.
 */
#include "milter/message_spool.h"

#include <cstring>

namespace zel::milter {

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
// A message up to this size is spooled in memory; a larger one goes on in an
// unnamed file.
constexpr std::size_t kSpoolMemoryBytes = 1024 * 1024;

}  // namespace

std::string RebuildHeaderField(const char* name, const char* value, bool leadingSpace) {
  std::string field = name;
  field += leadingSpace ? ":" : ": ";
  for (const char* p = value; *p != '\0'; ++p) {
    // A bare LF gains a CR, and an existing CR LF stays as it is: "a\nb" becomes "a\r\nb". The
    // first test keeps p[-1] inside the value.
    if (*p == '\n' && (p == value || p[-1] != '\r')) field += '\r';
    field += *p;
  }
  field += "\r\n";
  return field;
}

bool MessageSpool::Open() {
  buffer_.reserve(kBufferBytes);
  return file_.Create("zelmail-milter-in-", error_, kSpoolMemoryBytes);
}

void MessageSpool::Append(const char* data, std::size_t size) {
  if (!Ok()) return;
  size_ += static_cast<long long>(size);
  // Older bytes must reach the file first: with 60000 buffered, a chunk of 10000 would pass 65536,
  // so the buffer is written before the chunk is kept.
  if (buffer_.size() + size > kBufferBytes && !Flush()) return;
  // The buffer is empty by now, so a chunk this large can go straight to the file without
  // overtaking anything.
  if (size >= kBufferBytes) {
    (void)file_.Write(data, size, error_);  // a failure stays in error_, which Ok() reads
    return;
  }
  buffer_.append(data, size);
}

bool MessageSpool::Flush() {
  if (!buffer_.empty() && Ok()) (void)file_.Write(buffer_.data(), buffer_.size(), error_);  // Ok() tells
  buffer_.clear();
  return Ok();
}

void MessageSpool::AddHeader(const char* name, const char* value) {
  std::string field = RebuildHeaderField(name, value != nullptr ? value : "", leadingSpace_);
  Append(field.data(), field.size());
}

void MessageSpool::EndHeaders() {
  // Every body chunk and Finish come through here; the flag keeps the empty line single, and a
  // message without a body still gets one.
  if (headersEnded_) return;
  headersEnded_ = true;
  Append("\r\n", 2);
}

void MessageSpool::AddBody(const void* data, std::size_t size) {
  EndHeaders();
  Append(static_cast<const char*>(data), size);
}

bool MessageSpool::Finish() {
  EndHeaders();
  return Flush();
}

}  // namespace zel::milter
