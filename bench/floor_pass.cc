// The floor under a pass over small messages, for bench/compare.py: the
// system's work alone, with none of the engine's. For each message it reads
// the file once, creates, writes and deletes two named files in TMPDIR as
// zelmail does for the two items of compare.py's small messages (together
// three quarters of the message, what base64 decodes to; a tenth in the
// first, the HTML, the rest in the second), and writes the message once to
// an output file of its own, with no sync; the outputs are removed at the
// end, as pass_bench's are.
//
//   floor_pass [--sync] [--items K --item-bytes N] FILE...
//
// --items and --item-bytes give the items of a single message instead (K files
// holding N bytes between them, as zelmail's trace counts them); --sync syncs
// each output before it is closed, the floor under zelmail's durable -o.
//
// Prints "messages: N, S s, M ms per message".
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One named item: made exclusively (as mkostemp makes the engine's), written
// whole, closed and deleted.
bool Item(const std::string& dir, const char* data, std::size_t size) {
  std::string path = dir + "zelfloor-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, data, size);
  ::close(fd);
  ::unlink(path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool sync = false;
  long long itemCount = 2;
  long long itemBytes = -1;  // -1: three quarters of each message
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    const std::string option = argv[first];
    if (option == "--sync") {
      sync = true;
    } else if (option == "--items" && first + 1 < argc) {
      itemCount = std::atoll(argv[++first]);
    } else if (option == "--item-bytes" && first + 1 < argc) {
      itemBytes = std::atoll(argv[++first]);
    } else {
      std::fprintf(stderr, "usage: floor_pass [--sync] [--items K --item-bytes N] FILE...\n");
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (dir.back() != '/') dir += '/';
  std::vector<std::string> outputs;
  std::vector<char> buffer;
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  std::vector<char> fill;
  for (int i = first; i < argc; ++i) {
    const int in = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      ++failed;
      continue;
    }
    const off_t size = ::lseek(in, 0, SEEK_END);
    buffer.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    const bool read = size >= 0 && ::pread(in, buffer.data(), buffer.size(), 0) == size;
    ::close(in);
    outputs.push_back(dir + "zelfloor-out-" + std::to_string(i) + ".eml");
    const int out = ::open(outputs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = read && out >= 0;
    if (itemBytes < 0) {
      // Two items: the HTML a tenth, the attachment the rest.
      const std::size_t items = buffer.size() * 3 / 4;
      ok = ok && Item(dir, buffer.data(), items / 10) && Item(dir, buffer.data(), items - items / 10);
    } else {
      // K items of N bytes between them, written from the message's bytes.
      const std::size_t each = static_cast<std::size_t>(itemBytes / (itemCount > 0 ? itemCount : 1));
      if (fill.size() < each) fill.assign(buffer.begin(), buffer.begin() + std::min(each, buffer.size()));
      if (fill.size() < each) fill.resize(each, 'x');
      for (long long k = 0; ok && k < itemCount; ++k) ok = Item(dir, fill.data(), each);
    }
    ok = ok && WriteAll(out, buffer.data(), buffer.size()) && (!sync || ::fsync(out) == 0);
    if (!ok) ++failed;
    if (out >= 0) ::close(out);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& path : outputs) ::unlink(path.c_str());
  const int messages = argc - first;
  std::printf("messages: %d, %d failed, %.3f s, %.3f ms per message\n", messages, failed, seconds,
              messages > 0 ? seconds * 1000 / messages : 0.0);
  return failed == 0 ? 0 : 1;
}
