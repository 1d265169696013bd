// Installs a release archive into a folder and ends the process without any
// clean-up just before a chosen step, as a kill there would: the state that a
// test then starts the real Launcher from. Test builds only (the install
// step's seams).
//
// Usage: install_cut_short <archive> <folder> <step> [refuse-exchange]
// Writes the name of each step it reaches, one a line. <step> counts from 1;
// 0 runs the whole update. The update's release is taken to start: once
// installed, its trial ends with the earlier release removed. With "refuse-exchange" the
// file system is taken to be one that cannot exchange two folders in one rename. Exits 0 once ended
// at that step (or, for 0, once installed), 3 when the install never reached it, 1 when it failed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/archive_install.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "refuse-exchange")) {
    std::fputs("usage: install_cut_short <archive> <folder> <step> [refuse-exchange]\n", stderr);
    return 2;
  }
  tidewick::platform::install_seams().refuse_exchange = argc == 5;
  const int end_at = std::atoi(argv[3]);
  int steps = 0;
  tidewick::platform::install_seams().at_step = [&](std::string_view step) {
    if (++steps == end_at) ::_exit(0);
    std::printf("%.*s\n", static_cast<int>(step.size()), step.data());
    std::fflush(stdout);
    return true;
  };
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 2;
  }
  auto installed = tidewick::platform::install_archive(fd, argv[2]);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  // The rest of an update whose release starts: the earlier one goes.
  if (auto ended =
          tidewick::platform::end_trial(argv[2], tidewick::platform::TrialOutcome::kStarted);
      !ended) {
    std::fprintf(stderr, "%s\n", ended.error().c_str());
    return 1;
  }
  return end_at == 0 ? 0 : 3;
}
