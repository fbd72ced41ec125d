// Decoder throughput, in bytes of encoded input per second.
//
// Base64 is measured on 76-column CRLF lines of random data, the shape of
// every mailer's attachments; quoted-printable on mostly plain text with an
// escape now and then and soft line breaks at 76 columns, and on text dense
// with escapes (8-bit text), its worst everyday case. Inputs (64 MiB each) are
// fed in the chunk size the decode driver uses; a plain memory copy of the
// same input in the same chunks is the floor they are measured against.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decoding/base64.h"
#include "decoding/decode_stream.h"
#include "decoding/quoted_printable.h"
#include "decoding/uudecode.h"

namespace {

constexpr std::size_t kInputSize = 64u << 20;

uint32_t Next(uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

std::string MakeBase64(std::size_t size) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve(size + 80);
  uint32_t seed = 7;
  while (text.size() < size) {
    for (int i = 0; i < 76; ++i) text += kAlphabet[Next(seed) & 63];
    text += "\r\n";
  }
  return text;
}

// `escapeEvery`: on average one byte in that many is written as "=XX".
std::string MakeQuotedPrintable(std::size_t size, unsigned escapeEvery) {
  static const char kWords[] = "the quick brown fox jumps over a lazy dog while mail flows";
  std::string text;
  text.reserve(size + 80);
  uint32_t seed = 11;
  std::size_t column = 0;
  while (text.size() < size) {
    if (Next(seed) % escapeEvery == 0) {
      static const char kHex[] = "0123456789ABCDEF";
      const unsigned byte = 0x80 + Next(seed) % 0x80;
      text += '=';
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
      column += 3;
    } else {
      text += kWords[Next(seed) % (sizeof kWords - 1)];
      ++column;
    }
    if (column >= 73) {
      text += (Next(seed) & 1) ? "=\r\n" : "\r\n";
      column = 0;
    }
  }
  return text;
}

void RunBase64(benchmark::State& state, const std::string& input) {
  std::vector<char> out(zel::kDecodeChunkSize);
  for (auto _ : state) {
    zel::Base64State s;
    zel::InitBase64State(&s);
    int errors = 0;
    for (std::size_t at = 0; at < input.size(); at += zel::kDecodeChunkSize) {
      const std::size_t n = std::min(zel::kDecodeChunkSize, input.size() - at);
      benchmark::DoNotOptimize(zel::DecodeBase64(input.data() + at, n, out.data(), &s, &errors));
    }
    zel::DecodeBase64(nullptr, 0, out.data(), &s, &errors);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void RunQuotedPrintable(benchmark::State& state, const std::string& input) {
  std::vector<char> out(zel::kDecodeChunkSize);
  for (auto _ : state) {
    zel::QuotedPrintableState s;
    zel::InitQuotedPrintableState(&s);
    int errors = 0;
    for (std::size_t at = 0; at < input.size(); at += zel::kDecodeChunkSize) {
      const std::size_t n = std::min(zel::kDecodeChunkSize, input.size() - at);
      benchmark::DoNotOptimize(zel::DecodeQuotedPrintable(input.data() + at, static_cast<long>(n),
                                                          out.data(), &s, &errors));
    }
    zel::DecodeQuotedPrintable(nullptr, 0, out.data(), &s, &errors);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_MemoryCopy(benchmark::State& state) {
  static const std::string input = MakeBase64(kInputSize);
  std::vector<char> out(zel::kDecodeChunkSize);
  for (auto _ : state) {
    for (std::size_t at = 0; at < input.size(); at += zel::kDecodeChunkSize) {
      const std::size_t n = std::min(zel::kDecodeChunkSize, input.size() - at);
      std::memcpy(out.data(), input.data() + at, n);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Base64Lines(benchmark::State& state) {
  static const std::string input = MakeBase64(kInputSize);
  RunBase64(state, input);
}

void BM_QuotedPrintableText(benchmark::State& state) {
  static const std::string input = MakeQuotedPrintable(kInputSize, 60);
  RunQuotedPrintable(state, input);
}

void BM_QuotedPrintableEightBit(benchmark::State& state) {
  static const std::string input = MakeQuotedPrintable(kInputSize, 3);
  RunQuotedPrintable(state, input);
}

// Every byte escaped: binary written as quoted-printable.
void BM_QuotedPrintableEveryByte(benchmark::State& state) {
  static const std::string input = MakeQuotedPrintable(kInputSize, 1);
  RunQuotedPrintable(state, input);
}

// Full 61-character uuencoded lines with LF ends, after a begin line.
void BM_UudecodeLines(benchmark::State& state) {
  static const std::string input = [] {
    std::string text = "begin 644 data.bin\n";
    uint32_t seed = 5;
    while (text.size() < kInputSize) {
      text += 'M';
      for (int i = 0; i < 60; ++i) text += static_cast<char>(0x21 + Next(seed) % 64);
      text += '\n';
    }
    return text;
  }();
  std::vector<char> out(zel::kDecodeChunkSize);
  for (auto _ : state) {
    zel::UudecodeState s;
    zel::InitUudecodeState(&s);
    // Whole lines per call, as the text path hands them over.
    std::size_t at = 0;
    while (at < input.size()) {
      std::size_t n = std::min(zel::kDecodeChunkSize - 128, input.size() - at);
      const std::size_t lineEnd = input.rfind('\n', at + n - 1);
      if (lineEnd != std::string::npos && lineEnd >= at) n = lineEnd + 1 - at;
      benchmark::DoNotOptimize(zel::DecodeUuencode(input.data() + at, n, out.data(),
                                                   static_cast<int>(out.size()), &s));
      at += n;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_MemoryCopy);
BENCHMARK(BM_Base64Lines);
BENCHMARK(BM_QuotedPrintableText);
BENCHMARK(BM_QuotedPrintableEightBit);
BENCHMARK(BM_QuotedPrintableEveryByte);
BENCHMARK(BM_UudecodeLines);

}  // namespace

BENCHMARK_MAIN();
