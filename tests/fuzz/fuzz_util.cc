/*
 * Gives the fuzz targets one scratch directory per process, made by the first call to
 * WorkDirectory and removed by an exit handler. That first call also points TMPDIR at the tmp
 * subfolder, so it has to come before the code under test asks for a temporary file;
 * LeftoverTempFile later searches that subfolder. Fail ends in abort, which skips exit handlers,
 * so a failed check leaves the directory in place.
 */
#include "tests/fuzz/fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::fuzz {

namespace {

// A second copy for the exit handler. The static in WorkDirectory finishes construction after
// atexit is called, so it is destroyed before the handler runs; this string outlives it.
std::string workDirectory;

void RemoveDirectory(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string full = dir + "/" + name;
      struct stat st;
      // lstat does not follow links, so a symbolic link to a directory is unlinked and its
      // target's contents stay.
      if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveDirectory(full);
      } else {
        ::unlink(full.c_str());
      }
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

void RemoveWorkDirectory() { RemoveDirectory(workDirectory); }

}  // namespace

const std::string& WorkDirectory() {
  static const std::string dir = [] {
    // /dev/shm keeps the thousands of small files per second off the disk.
    struct stat st;
    std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/zelfuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make the work directory");
    std::string tmp = pattern + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    workDirectory = pattern;
    std::atexit(RemoveWorkDirectory);
    return pattern;
  }();
  return dir;
}

void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) Fail("cannot write an input file");
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string LeftoverTempFile() {
  const std::string tmp = WorkDirectory() + "/tmp";
  DIR* d = ::opendir(tmp.c_str());
  if (d == nullptr) Fail("the temporary directory is gone");
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (std::string(e->d_name).compare(0, 3, "zel") == 0) {
      found = e->d_name;
      ::unlink((tmp + "/" + found).c_str());  // so one leftover is reported once
      break;
    }
  }
  ::closedir(d);
  return found;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace zel::fuzz
