// Restarts itself once in place, then writes the arguments it was started
// with, each ended by a zero byte, to the file its first names.
// Usage: probe <out file> [arguments...]
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "fw/platform/this_process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path out = argv[1];
  if (!std::filesystem::exists(out)) {
    std::FILE* f = std::fopen(argv[1], "w");  // the mark that the restart is done
    if (!f) return 3;
    std::fclose(f);
    fw::platform::replace_this_process({});
    return 4;
  }
  std::FILE* f = std::fopen(argv[1], "w");
  if (!f) return 5;
  for (int i = 1; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
  std::fclose(f);
  return 0;
}
