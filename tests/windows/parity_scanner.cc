// A stand-in scanner for zelhost.exe's --scan: drops items of odd size
// (exit 1), keeps the others (exit 0); with "fail" before the path it fails
// (exit 2). parity_scanner.sh is the same judge for the native host.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "fail") == 0) return 2;
  if (argc != 2) return 64;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 66;
  long size = 0;
  while (std::fgetc(file) != EOF) ++size;
  std::fclose(file);
  return size % 2 == 0 ? 0 : 1;
}
