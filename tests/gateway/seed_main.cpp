// qvgate_seed: seeds files from a loopback libtorrent session for the end-to-end test.
//   qvgate_seed DIR NAME LIMIT SOURCE=PATH-IN-TORRENT...
// Prints "port <p>" and "hash <hex>", then seeds until standard input closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "seeder.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: qvgate_seed DIR NAME LIMIT SOURCE=PATH...\n");
    return 2;
  }
  std::vector<qvgate_test::SeedFile> files;
  for (int i = 4; i < argc; ++i) {
    std::string arg = argv[i];
    std::size_t eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    std::string bytes = qvgate_test::ReadFileBytes(arg.substr(0, eq));
    if (bytes.empty()) {
      std::fprintf(stderr, "cannot read %s\n", arg.substr(0, eq).c_str());
      return 1;
    }
    files.push_back({arg.substr(eq + 1), bytes});
  }
  qvgate_test::Seeder seeder(argv[1], argv[2], files, 16 * 1024);
  int limit = std::atoi(argv[3]);
  if (limit > 0) seeder.SetUploadLimit(limit);
  std::printf("port %d\nhash %s\n", seeder.Port(), seeder.InfoHashHex().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
