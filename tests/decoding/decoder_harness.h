// Drivers that feed the decoders whole inputs or chunked ones, for tests
// that compare the two, and a tiny uuencoder for building inputs.
#ifndef ZEL_TESTS_DECODING_DECODER_HARNESS_H_
#define ZEL_TESTS_DECODING_DECODER_HARNESS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoding/base64.h"
#include "decoding/quoted_printable.h"
#include "decoding/uudecode.h"

namespace zel::test {

struct Decoded {
  std::string bytes;
  int errors = 0;  // all calls, the end-of-data call included
  bool operator==(const Decoded& o) const { return bytes == o.bytes && errors == o.errors; }
};

// `cuts` are the offsets, in increasing order, at which a new call starts.
// Every call gets an output buffer of exactly its bound, so an overrun shows
// under AddressSanitizer, and each call's count is checked against it.
inline Decoded RunBase64(const std::string& in, const std::vector<size_t>& cuts = {}) {
  Base64State s;
  InitBase64State(&s);
  Decoded d;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : in.size();
    std::vector<char> out(Base64DecodedBound(to - from));
    int errors = -7;  // replaced by every call
    const size_t n = DecodeBase64(in.data() + from, to - from, out.data(), &s, &errors);
    EXPECT_LE(n, Base64DecodedBound(to - from));
    d.bytes.append(out.data(), n);
    d.errors += errors;
    from = to;
  }
  int errors = -7;
  EXPECT_EQ(DecodeBase64(nullptr, 0, nullptr, &s, &errors), 0u);
  d.errors += errors;
  EXPECT_EQ(s.totalErrors, d.errors);
  return d;
}

inline Decoded RunQuotedPrintable(const std::string& in, const std::vector<size_t>& cuts = {}) {
  QuotedPrintableState s;
  InitQuotedPrintableState(&s);
  Decoded d;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : in.size();
    std::vector<char> out(QuotedPrintableDecodedBound(to - from));
    const size_t n = DecodeQuotedPrintable(in.data() + from, static_cast<long>(to - from),
                                           out.data(), &s, &d.errors);
    EXPECT_LE(n, QuotedPrintableDecodedBound(to - from));
    d.bytes.append(out.data(), n);
    from = to;
  }
  char held[kQuotedPrintableHeldBytes];
  const size_t n = DecodeQuotedPrintable(nullptr, 0, held, &s, &d.errors);
  EXPECT_LE(n, kQuotedPrintableHeldBytes);
  d.bytes.append(held, n);
  EXPECT_LE(d.bytes.size(), in.size());  // never longer than the input
  return d;
}

struct UuDecoded {
  std::string bytes;
  int32_t stage = UuSeekBegin;
  std::string name;
  bool failed = false;  // some call returned -1
};

// Feeds `chunks` one call each, with the given output capacity.
inline UuDecoded RunUudecode(const std::vector<std::string>& chunks, int capacity = 8192) {
  UudecodeState s;
  InitUudecodeState(&s);
  UuDecoded d;
  for (const std::string& chunk : chunks) {
    std::vector<char> out(static_cast<size_t>(capacity));
    const int n = DecodeUuencode(chunk.data(), chunk.size(), out.data(), capacity, &s);
    EXPECT_LE(n, static_cast<int>(UudecodedBound(chunk.size())));
    if (n < 0) {
      d.failed = true;
    } else {
      d.bytes.append(out.data(), static_cast<size_t>(n));
    }
  }
  d.stage = s.stage;
  d.name = s.name;
  return d;
}

// The input split after every LF, as a line-at-a-time reader hands it over.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t lf = text.find('\n', from);
    size_t to = lf == std::string::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(from, to - from));
    from = to;
  }
  return lines;
}

// Calls `f` with every way of cutting a string of length n into calls: all
// 2^(n-1) sets of cut offsets. Past 16 bytes that is too many to run, so a
// longer string gets no cut, every single cut, every pair of cuts and one
// byte a call, which still puts a call boundary at every place and between
// every two places a decoder could hold state across.
inline void ForEachCutSet(size_t n, const std::function<void(const std::vector<size_t>&)>& f) {
  if (n < 2) {
    f({});
    return;
  }
  if (n > 16) {
    f({});
    std::vector<size_t> every;
    for (size_t a = 1; a < n; ++a) {
      every.push_back(a);
      f({a});
      for (size_t b = a + 1; b < n; ++b) f({a, b});
    }
    f(every);
    return;
  }
  std::vector<size_t> cuts;
  for (unsigned long mask = 0; mask < (1ul << (n - 1)); ++mask) {
    cuts.clear();
    for (size_t bit = 0; bit + 1 < n; ++bit) {
      if (mask & (1ul << bit)) cuts.push_back(bit + 1);
    }
    f(cuts);
  }
}

// Calls `f` with every string of length 0 to max_length over `alphabet`.
inline void ForEachString(const std::string& alphabet, size_t maxLength,
                          const std::function<void(const std::string&)>& f) {
  std::string s;
  std::function<void()> grow = [&]() {
    f(s);
    if (s.size() == maxLength) return;
    for (char c : alphabet) {
      s.push_back(c);
      grow();
      s.pop_back();
    }
  };
  grow();
}

// Data lines of the classic encoding: 45 bytes a line, "`" for the value 0.
inline std::string UuencodeLines(const std::string& data, const std::string& eol) {
  auto enc = [](unsigned v) { return static_cast<char>(v == 0 ? '`' : v + 32); };
  std::string out;
  for (size_t at = 0; at < data.size(); at += 45) {
    const size_t n = std::min<size_t>(45, data.size() - at);
    out += enc(static_cast<unsigned>(n));
    for (size_t i = 0; i < n; i += 3) {
      unsigned char b[3] = {0, 0, 0};
      for (size_t k = 0; k < 3 && i + k < n; ++k) b[k] = static_cast<unsigned char>(data[at + i + k]);
      out += enc(b[0] >> 2);
      out += enc(((b[0] & 3) << 4) | (b[1] >> 4));
      out += enc(((b[1] & 15) << 2) | (b[2] >> 6));
      out += enc(b[2] & 63);
    }
    out += eol;
  }
  return out;
}

// Deterministic bytes for generated inputs.
inline std::string PseudoRandomBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 3);
  }
  return s;
}

}  // namespace zel::test

#endif  // ZEL_TESTS_DECODING_DECODER_HARNESS_H_
