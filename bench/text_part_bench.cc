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
// parts inside the text every 200 lines (each offered and kept), plain or
// base64 with "--" lines in its body; quoted header sections of a forward
// (not offered); and what a sender does to header sections as large as
// they may be: parts inside the text of duplicate Content-Type lines, and
// body parts of a Content-Type of many parameters or of duplicate lines.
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

// Header sections a sender makes as large as the limit allows (1 MiB).
constexpr std::size_t kSectionBytes = 900 << 10;

// A multipart whose parts each have a header section of `section(n)`
// (about kSectionBytes) and a short body, until the message holds `bytes`.
void WriteParts(const std::string& path, std::size_t bytes,
                const std::function<std::string(std::size_t)>& section) {
  std::ofstream out(path, std::ios::binary);
  out << "From: bench@example.com\r\nSubject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  std::size_t written = 0;
  for (std::size_t n = 0; written < bytes; ++n) {
    const std::string part = "--b\r\n" + section(n) + "\r\nQUJD\r\n";
    out << part;
    written += part.size();
  }
  out << "--b--\r\n";
}

// Header lines of `line(i)` up to about kSectionBytes.
std::string Section(const std::function<std::string(std::size_t)>& line) {
  std::string section;
  for (std::size_t i = 0; section.size() < kSectionBytes; ++i) section += line(i);
  return section;
}

// A Content-Type of as many parameters as fit, folded every ten.
std::string ManyParameters() {
  return "Content-Type: application/octet-stream" + Section([](std::size_t i) {
           return std::string(i % 10 == 9 ? ";\r\n " : "; ") + "p" + std::to_string(i) + "=v";
         }) + "\r\nContent-Transfer-Encoding: base64\r\n";
}

// The same Content-Type line again and again.
std::string DuplicateLines() {
  return Section([](std::size_t) { return std::string("Content-Type: application/octet-stream\r\n"); }) +
         "Content-Transfer-Encoding: base64\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  const std::size_t bytes = megabytes << 20;
  const std::string dir = zel::platform::TempDirectory();
  const std::string input = dir + "zelbench-text.eml";
  const std::string output = dir + "zelbench-text-out.eml";

  struct Kind {
    const char* name;
    std::function<std::string(std::size_t)> line;  // a text part of these lines,
    std::function<void(const std::string&, std::size_t)> message = nullptr;  // or this message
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
      {"a named base64 part every 200 lines", [](std::size_t n) {
         return n % 200 == 0 ? "\r\nContent-Type: application/x-a; name=\"a.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n"
                             : std::string("QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xt\r\n");
       }},
      {"quoted header sections every 20 lines, not offered", [](std::size_t n) {
         return n % 20 == 0 ? "> From: someone@example.com\r\nFrom: a@example.com\r\nSubject: re: " + std::to_string(n) +
                                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                            : "A quoted line of the forwarded letter, number " + std::to_string(n) + ".\r\n";
       }},
      {"a named base64 part with \"--\" lines every 200 lines", [](std::size_t n) {
         return n % 200 == 0 ? "\r\nContent-Type: application/x-a; name=\"a.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\n"
                             : std::string(n % 2 == 0 ? "--\r\n" : "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xt\r\n");
       }},
      {"duplicate Content-Type lines in a part inside the text", nullptr,
       [](const std::string& path, std::size_t bytes) {
         const std::string part = "\r\n" + DuplicateLines() + "\r\nQUJD\r\n";
         WriteText(path, bytes, [&](std::size_t) { return part; });
       }},
      {"parts of a Content-Type of many parameters", nullptr,
       [](const std::string& path, std::size_t bytes) {
         const std::string section = ManyParameters();
         WriteParts(path, bytes, [&](std::size_t) { return section; });
       }},
      {"parts of duplicate Content-Type lines", nullptr,
       [](const std::string& path, std::size_t bytes) {
         const std::string section = DuplicateLines();
         WriteParts(path, bytes, [&](std::size_t) { return section; });
       }},
  };

  const std::string heading = "text part, " + std::to_string(megabytes) + " MB";
  std::printf("%-56s %10s %10s %8s %10s\n", heading.c_str(), "seconds", "MB/s", "items",
              "peak MiB");
  double plainSeconds = 0;
  for (const Kind& kind : kinds) {
    if (kind.message) {
      kind.message(input, bytes);
    } else {
      WriteText(input, bytes, kind.line);
    }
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
    std::printf("%-56s %10.3f %10.1f %8ld %10.1f   (result %d, %.1fx plain text)\n", kind.name,
                seconds, megabytes / seconds, sink.items, usage.ru_maxrss / 1024.0, result,
                seconds / plainSeconds);
  }
  std::remove(input.c_str());
  std::remove(output.c_str());
  return 0;
}
