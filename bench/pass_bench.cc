// Throughput and peak memory of whole message passes.
//
//   pass_bench large [MB]     one generated message of about MB megabytes
//                             (nested multiparts, base64 attachments, text)
//   pass_bench small [COUNT]  COUNT small messages in one process, as a host
//                             calling the engine in a loop would
//   pass_bench files FILE...  the given message files, in one process
//
// Items are named files, as a host that hands them to a scanner gets them;
// with ZEL_BENCH_NAMED_ITEMS=0 they have no name.
//
// Every attachment is extracted and offered, the message is rewritten and
// certified; the output goes to a real file in TMPDIR.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/keep_sink.h"
#include "engine/mail_processor.h"
#include "platform/temp_file.h"

namespace {

using zel::bench::KeepEverythingSink;

// A deterministic base64 body of `bytes` encoded bytes in 76-column lines.
void WriteBase64(std::ofstream& out, std::size_t bytes, unsigned seed) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string line(76, 'A');
  std::size_t written = 0;
  while (written < bytes) {
    for (char& c : line) {
      seed = seed * 1103515245u + 12345u;
      c = kAlphabet[(seed >> 16) & 63];
    }
    out << line << "\r\n";
    written += line.size() + 2;
  }
}

void WriteLargeMessage(const std::string& path, std::size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  out << "From: bench@example.com\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"level0\"\r\n\r\n";
  const std::size_t perAttachment = 4u << 20;
  std::size_t remaining = megabytes << 20;
  unsigned seed = 1;
  // Three levels of nesting, so every attachment is copied once per level.
  while (remaining > 0) {
    out << "--level0\r\nContent-Type: multipart/mixed; boundary=\"level1\"\r\n\r\n"
           "--level1\r\nContent-Type: text/plain\r\n\r\nSome text at level one.\r\n"
           "--level1\r\nContent-Type: multipart/alternative; boundary=\"level2\"\r\n\r\n"
           "--level2\r\nContent-Type: text/plain\r\n\r\nplain alternative\r\n"
           "--level2\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n";
    std::size_t n = remaining < perAttachment ? remaining : perAttachment;
    WriteBase64(out, n, seed++);
    out << "--level2--\r\n--level1--\r\n";
    remaining -= n;
  }
  out << "--level0--\r\n";
}

void WriteSmallMessage(const std::string& path, unsigned index) {
  std::ofstream out(path, std::ios::binary);
  out << "From: bench@example.com\r\nSubject: small " << index
      << "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
         "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
         "--a\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  for (int i = 0; i < 40; ++i) out << "Line " << i << " of the text with an =C3=A9 in it.\r\n";
  out << "--a\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  for (int i = 0; i < 40; ++i) out << "<p>Line " << i << " =3D html</p>\r\n";
  out << "--a--\r\n--m\r\nContent-Type: application/pdf; name=\"doc.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
  WriteBase64(out, 5000 + (index * 7919u) % 55000u, index + 1);
  out << "--m--\r\n";
}

double PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "large";
  const std::string dir = zel::platform::TempDirectory();
  const std::string output = dir + "zelbench-out.eml";
  KeepEverythingSink sink;
  zel::MailProcessor engine;
  engine.sink = &sink;
  // ZEL_BENCH_NAMED_ITEMS=0: items without names, as zelmail makes them for a
  // host that opens none by name.
  const char* named = std::getenv("ZEL_BENCH_NAMED_ITEMS");
  engine.namedItems = named == nullptr || std::string(named) != "0";

  if (mode == "large") {
    std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;
    const std::string input = dir + "zelbench-large.eml";
    WriteLargeMessage(input, megabytes);
    double before = PeakMemoryMiB();
    auto start = std::chrono::steady_clock::now();
    int result = engine.Process(input.c_str(), output.c_str(), false);
    double seconds = Seconds(start);
    std::printf("large message: %zu MB, result %d, %ld items, %.2f s, %.1f MB/s, "
                "peak memory %.1f MiB (%.1f MiB before the pass)\n",
                megabytes, result, sink.items, seconds, megabytes / seconds, PeakMemoryMiB(),
                before);
    std::remove(input.c_str());
  } else if (mode == "small") {
    unsigned count = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 2000;
    std::vector<std::string> inputs;
    for (unsigned i = 0; i < count; ++i) {
      inputs.push_back(dir + "zelbench-small-" + std::to_string(i) + ".eml");
      WriteSmallMessage(inputs.back(), i);
    }
    auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (const std::string& input : inputs) {
      if (engine.Process(input.c_str(), output.c_str(), false) < 0) ++failures;
    }
    double seconds = Seconds(start);
    std::printf("small messages: %u, %d failed, %ld items, %.3f s, %.3f ms per message, "
                "peak memory %.1f MiB\n",
                count, failures, sink.items, seconds, seconds * 1000.0 / count, PeakMemoryMiB());
    for (const std::string& input : inputs) std::remove(input.c_str());
  } else if (mode == "files" && argc > 2) {
    // Each message gets an output file of its own, as a host keeping its
    // results would do; they are removed after the clock stops.
    const int count = argc - 2;
    std::vector<std::string> outputs;
    for (int i = 0; i < count; ++i) {
      outputs.push_back(dir + "zelbench-out-" + std::to_string(i) + ".eml");
    }
    auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (int i = 0; i < count; ++i) {
      if (engine.Process(argv[i + 2], outputs[i].c_str(), false) < 0) ++failures;
    }
    double seconds = Seconds(start);
    for (const std::string& path : outputs) std::remove(path.c_str());
    std::printf("messages: %d, %d failed, %ld items, %.3f s, %.3f ms per message, "
                "peak memory %.1f MiB\n",
                count, failures, sink.items, seconds, seconds * 1000.0 / count, PeakMemoryMiB());
    if (failures > 0) return 1;
  } else {
    std::fprintf(stderr, "usage: pass_bench large [MB] | small [COUNT] | files FILE...\n");
    return 64;
  }
  std::remove(output.c_str());
  return 0;
}
