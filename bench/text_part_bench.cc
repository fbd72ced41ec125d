// Time of a pass over a large plain-text message, by what its lines hold.
// Every kind must take time of the same order as plain text: a line that
// begins like a uuencoded block costs at most a bounded look-ahead, never a
// rescan of the rest of the part.
//
//   text_part_bench [MB]    each kind at about MB megabytes (default 20)
//
// Kinds: plain text; every line "Begin ..." (capital B, which opens an
// attempt that fails at once); every line "begin 644 x" (each a block of its
// own, kept by the host); begin lines each followed by a long run of data
// lines and no end line (kept by the host); header field lines, every other
// line or all of them (each field line a header section to read, at most once);
// a part inside the text every 200 lines (each offered and kept).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "bench/keep_sink.h"
#include "engine/mail_processor.h"
#include "platform/temp_file.h"

namespace {

using zel::bench::KeepEverythingSink;

// Writes lines from `next(lineNumber)` until the body holds `bytes`.
void WriteText(const std::string& path, std::size_t bytes,
               const std::function<std::string(std::size_t)>& next) {
  std::ofstream out(path, std::ios::binary);
  out << "From: bench@example.com\r\nSubject: text\r\nContent-Type: text/plain\r\n\r\n";
  std::size_t written = 0;
  for (std::size_t n = 0; written < bytes; ++n) {
    std::string line = next(n);
    out << line;
    written += line.size();
  }
}

// A valid 61-byte uuencoded data line ("M" and 60 characters).
const std::string kDataLine = "M" + std::string(60, '0') + "\r\n";

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const std::size_t bytes = megabytes << 20;
  const std::string dir = zel::platform::TempDirectory();
  const std::string input = dir + "zelbench-text.eml";
  const std::string output = dir + "zelbench-text-out.eml";

  struct Kind {
    const char* name;
    std::function<std::string(std::size_t)> line;
  };
  const Kind kinds[] = {
      {"plain text", [](std::size_t n) {
         return "An ordinary line of text, number " + std::to_string(n) + ".\r\n";
       }},
      {"every line \"Begin ...\"", [](std::size_t n) {
         return "Begin forwarded message " + std::to_string(n) + ":\r\n";
       }},
      {"every line \"begin 644 x\"", [](std::size_t) { return std::string("begin 644 x\r\n"); }},
      {"begin lines, long runs of data, no end", [](std::size_t n) {
         return n % 2000 == 0 ? std::string("begin 644 data.bin\r\n") : kDataLine;
       }},
      {"every other line a header field", [](std::size_t n) {
         return n % 2 == 0 ? "Note: field " + std::to_string(n) + "\r\n" : std::string("and a line of text\r\n");
       }},
      {"every line a header field", [](std::size_t n) {
         return "X-Field: value " + std::to_string(n) + "\r\n";
       }},
      {"a named part every 200 lines", [](std::size_t n) {
         return n % 200 == 0 ? "\r\nContent-Type: application/x-a; name=\"a.bin\"\r\n\r\n"
                            : "A line of the part's body, number " + std::to_string(n) + ".\r\n";
       }},
  };

  const std::string heading = "text part, " + std::to_string(megabytes) + " MB";
  std::printf("%-42s %10s %10s %8s %10s\n", heading.c_str(), "seconds", "MB/s", "items",
              "peak MiB");
  double plainSeconds = 0;
  for (const Kind& kind : kinds) {
    WriteText(input, bytes, kind.line);
    KeepEverythingSink sink;
    zel::MailProcessor engine;
    engine.sink = &sink;
    auto start = std::chrono::steady_clock::now();
    int result = engine.Process(input.c_str(), output.c_str(), false);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (plainSeconds == 0) plainSeconds = seconds;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-42s %10.3f %10.1f %8ld %10.1f   (result %d, %.1fx plain text)\n", kind.name,
                seconds, megabytes / seconds, sink.items, usage.ru_maxrss / 1024.0, result,
                seconds / plainSeconds);
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
  return 0;
}
