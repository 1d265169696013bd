// A Launcher's share of the log, for the tests of several Launchers writing at
// once: appends COUNT lines "<TAG> <n> <padding>" to the log file at PATH,
// rotating at ROTATE_AT bytes.
//
// Usage: log_file_writer PATH TAG COUNT ROTATE_AT
#include <cstdio>
#include <string>

#include "ports/log_file.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  tidewick::platform::LogFile file(argv[1], std::stoull(argv[4]));
  const int count = std::stoi(argv[3]);
  for (int n = 0; n < count; ++n) {
    // Long enough that a torn line would show.
    const std::string line =
        std::string(argv[2]) + " " + std::to_string(n) + " " + std::string(300, 'x') + "\n";
    if (!file.append(line)) {
      std::fprintf(stderr, "line %d not written\n", n);
      return 1;
    }
  }
  return 0;
}
