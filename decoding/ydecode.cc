#include "decoding/ydecode.h"

#include <cstring>

#include "decoding/name_limit.h"

namespace zel {

namespace {

// Room for a control line's keywords beside a name at its limit.
constexpr std::size_t kControlExtraBytes = 1024;

// CRC-32 (IEEE 802.3, reflected), the one yEnc writes, a byte at a time from
// a table built at compile time.
struct CrcTable {
  std::uint32_t entry[256];
  constexpr CrcTable() : entry() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

// The value of keyword `key` ("size=") on a control line: from after it to
// the next blank, or to the line's end for the last keyword. Keywords follow
// a blank.
bool Keyword(const std::string& line, const char* key, std::string& value, bool toEnd = false) {
  const std::size_t keyLength = std::strlen(key);
  for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
    if (at == 0 || (line[at - 1] != ' ' && line[at - 1] != '\t')) continue;
    std::size_t start = at + keyLength;
    std::size_t end = toEnd ? line.size() : line.find_first_of(" \t", start);
    if (end == std::string::npos) end = line.size();
    value = line.substr(start, end - start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
      value.pop_back();
    }
    return true;
  }
  return false;
}

std::int64_t Number(const std::string& line, const char* key, int base) {
  std::string value;
  if (!Keyword(line, key, value) || value.empty() || value.size() > 16) return -1;
  std::int64_t n = 0;
  for (char c : value) {
    int digit = c >= '0' && c <= '9' ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0) return -1;
    n = n * base + digit;
  }
  return n;
}

void ControlLine(YencState* s) {
  const std::string& line = s->control;
  if (s->stage == YencSeekBegin) {
    std::string name;
    if (line.compare(0, 8, "=ybegin ") != 0 || !Keyword(line, "name=", name, true)) {
      s->rejected = true;
      return;
    }
    s->name = name;
    s->nameShortened = ShortenName(s->name, s->maxNameBytes) || s->nameShortened;
    s->beginSize = Number(line, "size=", 10);
    s->stage = YencDecodeLines;
  } else if (line.compare(0, 7, "=ypart ") == 0) {
    s->multipart = true;
  } else if (line.compare(0, 5, "=yend") == 0 &&
             (line.size() == 5 || line[5] == ' ' || line[5] == '\t' || line[5] == '\r')) {
    s->endSize = Number(line, "size=", 10);
    s->endCrc = Number(line, s->multipart ? "pcrc32=" : "crc32=", 16);
    s->stage = YencDone;
    s->ended = true;
  }
  // Any other control line is passed over.
}

}  // namespace

void InitYencState(YencState* s) {
  s->stage = YencSeekBegin;
  s->atLineStart = true;
  s->inControl = false;
  s->escape = false;
  s->lineEquals = false;
  s->rejected = false;
  s->ended = false;
  s->control.clear();
  s->name.clear();
  s->maxNameBytes = 4096;
  s->nameShortened = false;
  s->multipart = false;
  s->size = 0;
  s->crc = 0xFFFFFFFFu;
  s->beginSize = -1;
  s->endSize = -1;
  s->endCrc = -1;
}

std::size_t DecodeYenc(const char* in, std::size_t length, char* out, YencState* s) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < length && s->stage != YencDone && !s->rejected; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (s->atLineStart) {
      s->atLineStart = false;
      s->inControl = s->stage == YencSeekBegin;
      s->control.clear();
      if (c == '=' && !s->inControl) {
        // "=y" starts a control line; "=" and anything else is an escape.
        s->lineEquals = true;
        continue;
      }
    }
    if (s->lineEquals) {
      s->lineEquals = false;
      if (c == 'y') {
        s->inControl = true;
        s->control = "=";
      } else {
        s->escape = true;
      }
    }
    if (c == '\n') {
      if (s->inControl) ControlLine(s);
      s->inControl = false;
      s->atLineStart = true;
      s->escape = false;  // an escape does not reach over a line end
      continue;
    }
    if (s->inControl) {
      s->control += static_cast<char>(c);
      // Bounded: the start and the end (where the name's extension is) stay.
      ShortenName(s->control, s->maxNameBytes + kControlExtraBytes);
      continue;
    }
    if (c == '\r') continue;
    if (c == '=' && !s->escape) {
      s->escape = true;
      continue;
    }
    const unsigned char byte = static_cast<unsigned char>(c - 42 - (s->escape ? 64 : 0));
    s->escape = false;
    out[written++] = static_cast<char>(byte);
    s->crc = kCrc.entry[(s->crc ^ byte) & 0xFF] ^ (s->crc >> 8);
  }
  s->size += written;
  return written;
}

bool YencChecksOut(const YencState& s) {
  if (!s.ended) return false;
  const std::uint32_t crc = s.crc ^ 0xFFFFFFFFu;
  if (s.endSize >= 0 && static_cast<std::uint64_t>(s.endSize) != s.size) return false;
  if (s.endCrc >= 0 && static_cast<std::uint32_t>(s.endCrc) != crc) return false;
  // A part's begin line gives the whole file's size.
  if (!s.multipart && s.beginSize >= 0 && static_cast<std::uint64_t>(s.beginSize) != s.size) {
    return false;
  }
  return true;
}

}  // namespace zel
