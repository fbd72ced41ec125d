/*
 * Splits an mbox into messages and writes a message into one, both as state machines fed pieces of
 * any size. At a line start the bytes gather in line_ until Classify can tell what the line is;
 * Decide then acts on them, and the rest of an ordinary line goes straight through. For each
 * message the splitter calls Start, then Bytes as needed, then End on its handler. Finish must
 * follow the last Feed, since it settles what is still held back. A failure sticks: later calls do
 * no more work and return false.
 */
#include "host/mbox.h"

#include <cstring>

namespace zel::host {

namespace {

constexpr char kFrom[] = "From ";
constexpr std::size_t kFromSize = 5;
// A line start still undecided past this is no "From " line of any kind.
constexpr std::size_t kMaxPrefix = 4096;
constexpr std::size_t kMaxFromLine = 64 * 1024;

enum class LineKind { kUndecided, kBlank, kFrom, kQuotedFrom, kOther };

// What the start of a line is; `lineEnded`: `line` is the whole line.
LineKind Classify(const std::string& line, bool lineEnded) {
  if (line == "\n" || line == "\r\n") return LineKind::kBlank;
  // Nothing yet, or a lone "\r", may still turn into an empty line, so the decision waits for more
  // bytes.
  if (!lineEnded && (line.empty() || line == "\r")) return LineKind::kUndecided;
  std::size_t quotes = 0;
  while (quotes < line.size() && line[quotes] == '>') ++quotes;
  const std::size_t rest = line.size() - quotes;
  if (rest >= kFromSize && line.compare(quotes, kFromSize, kFrom) == 0) {
    return quotes == 0 ? LineKind::kFrom : LineKind::kQuotedFrom;
  }
  // What follows the quotes is still a beginning of "From ": ">>Fr" waits, while ">>Fx" is already
  // kOther. The end of the line or kMaxPrefix forces a decision, which bounds what is held.
  if (!lineEnded && rest < kFromSize && line.size() < kMaxPrefix &&
      line.compare(quotes, rest, kFrom, rest) == 0) {
    return LineKind::kUndecided;
  }
  return LineKind::kOther;
}

}  // namespace

bool MboxSplitter::Emit(const char* data, std::size_t size) {
  if (size == 0) return true;
  return handler_.Bytes(data, size);
}

// Acts on line_ once its kind is known; false when undecided or on failure
// (error_ set then).
bool MboxSplitter::Decide(bool lineEnded) {
  const LineKind kind = Classify(line_, lineEnded);
  if (kind == LineKind::kUndecided) return false;
  // A "From " line separates messages only at the file's start or after an empty line; elsewhere
  // it falls through and is passed on as content. The held empty line is dropped, not emitted.
  if (kind == LineKind::kFrom && (fileStart_ || !pendingBlank_.empty())) {
    if (inMessage_ && !handler_.End()) {
      error_ = "cannot hand over a message";
      return false;
    }
    inMessage_ = false;
    pendingBlank_.clear();
    fromLine_ = line_;
    line_.clear();
    fileStart_ = false;
    // When only part of the "From " line has been read, Start waits in kFromLine until the line is
    // whole.
    mode_ = lineEnded ? Mode::kLineStart : Mode::kFromLine;
    if (lineEnded) {
      inMessage_ = true;
      if (!handler_.Start(fromLine_)) {
        error_ = "cannot hand over a message";
        return false;
      }
    }
    return true;
  }
  if (fileStart_) {
    error_ = "not an mbox: the file does not begin with a \"From \" line";
    return false;
  }
  // This line starts no message, so an empty line held before it was content and must go out
  // first. Of two empty lines in a row the first is emitted here and the second is held.
  bool ok = Emit(pendingBlank_.data(), pendingBlank_.size());
  pendingBlank_.clear();
  if (kind == LineKind::kBlank) {
    pendingBlank_ = line_;
  } else if (kind == LineKind::kQuotedFrom) {
    // One quote comes off: ">>From x" is handed over as ">From x".
    ok = ok && Emit(line_.data() + 1, line_.size() - 1);
  } else {
    ok = ok && Emit(line_.data(), line_.size());
  }
  line_.clear();
  if (!ok) {
    error_ = "cannot hand over a message";
    return false;
  }
  mode_ = lineEnded ? Mode::kLineStart : Mode::kPass;
  return true;
}

bool MboxSplitter::Feed(const char* data, std::size_t size) {
  if (!error_.empty()) return false;
  const char* end = data + size;
  while (data < end) {
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
    const char* stop = newline != nullptr ? newline + 1 : end;
    switch (mode_) {
      case Mode::kPass:
        if (!Emit(data, stop - data)) {
          error_ = "cannot hand over a message";
          return false;
        }
        data = stop;
        if (newline != nullptr) mode_ = Mode::kLineStart;
        break;
      case Mode::kFromLine:
        fromLine_.append(data, stop);
        data = stop;
        if (fromLine_.size() > kMaxFromLine) {
          error_ = "a \"From \" line longer than " + std::to_string(kMaxFromLine) + " bytes";
          return false;
        }
        if (newline != nullptr) {
          mode_ = Mode::kLineStart;
          inMessage_ = true;
          if (!handler_.Start(fromLine_)) {
            error_ = "cannot hand over a message";
            return false;
          }
        }
        break;
      case Mode::kLineStart: {
        // Take bytes one decision's worth at a time: the line's start is
        // short unless it is all '>'.
        const std::size_t room = kMaxPrefix + 1 - line_.size();
        // An undecided line is shorter than kMaxPrefix, so `room` is at least 2 and each turn
        // makes progress; at kMaxPrefix + 1 bytes Classify always decides.
        const std::size_t take = std::min<std::size_t>(stop - data, room);
        line_.append(data, take);
        data += take;
        const bool lineEnded = !line_.empty() && line_.back() == '\n';
        if (!Decide(lineEnded)) {
          if (!error_.empty()) return false;
          // Undecided: the piece ended inside the line's start.
        }
        break;
      }
    }
  }
  return true;
}

bool MboxSplitter::Finish() {
  if (!error_.empty()) return false;
  if (mode_ == Mode::kLineStart && !line_.empty()) {
    // The file ended inside a line's start, such as "Fro"; treated as a whole line, it can now be
    // decided.
    if (!Decide(true) && !error_.empty()) return false;
  }
  if (mode_ == Mode::kFromLine) {
    inMessage_ = true;
    if (!handler_.Start(fromLine_)) {
      error_ = "cannot hand over a message";
      return false;
    }
  }
  // The empty line before the end is the file's.
  pendingBlank_.clear();
  if (inMessage_ && !handler_.End()) {
    error_ = "cannot hand over a message";
    return false;
  }
  inMessage_ = false;
  return true;
}

MboxQuoter::MboxQuoter(Write write, const std::string& fromLine) : write_(std::move(write)) {
  const std::string line = fromLine.empty() ? DefaultFromLine() : fromLine;
  ok_ = write_(line.data(), line.size());
  // The line end is added when the caller's line lacks one, or the message's first bytes would run
  // into the "From " line.
  if (ok_ && line.back() != '\n') ok_ = write_("\n", 1);
}

bool MboxQuoter::Decide(bool lineEnded) {
  const LineKind kind = Classify(line_, lineEnded);
  // Being undecided is no failure here, unlike in the splitter's Decide: the bytes stay in line_
  // for the next call.
  if (kind == LineKind::kUndecided) return true;
  // Quoted wherever it stands, even with no empty line before it: "From x" becomes ">From x", and
  // ">From x" becomes ">>From x".
  if (kind == LineKind::kFrom || kind == LineKind::kQuotedFrom) ok_ = ok_ && write_(">", 1);
  ok_ = ok_ && write_(line_.data(), line_.size());
  last_ = line_.back();
  line_.clear();
  lineStart_ = lineEnded;
  return ok_;
}

bool MboxQuoter::Feed(const char* data, std::size_t size) {
  const char* end = data + size;
  while (ok_ && data < end) {
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
    const char* stop = newline != nullptr ? newline + 1 : end;
    if (!lineStart_) {
      ok_ = write_(data, stop - data);
      last_ = stop[-1];
      data = stop;
      if (newline != nullptr) lineStart_ = true;
      continue;
    }
    const std::size_t take = std::min<std::size_t>(stop - data, kMaxPrefix + 1 - line_.size());
    line_.append(data, take);
    data += take;
    if (!Decide(line_.back() == '\n')) break;
  }
  return ok_;
}

bool MboxQuoter::Finish() {
  if (!line_.empty() && !Decide(true)) return false;
  // last_ begins as a line end, so a message with no bytes gets just the closing empty line.
  if (ok_ && last_ != '\n') {
    ok_ = write_("\n", 1);
  }
  return ok_ && write_("\n", 1);
}

std::string DefaultFromLine() { return "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n"; }

}  // namespace zel::host
