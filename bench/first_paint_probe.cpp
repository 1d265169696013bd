// Time from exec to the first frame of a page on the screen, as the X server
// has it: starts a program and polls a few pixels of the screen until every
// one shows the page's colour.
//
//   first_paint_probe RRGGBB X,Y [X,Y …] -- program [arguments…]
//
// Prints one JSON line once the colour is there:
//   {"pid":<the program's process id>,"first_paint_ms":<exec → colour>}
// then waits for the program to end (stop it through its process group: it
// runs in a session of its own) and exits with its status. Gives up with
// status 3 when the colour has not shown after 30 s. Needs DISPLAY; made for a
// private Xvfb screen the size of the window, which then sits at (0, 0).
//
// The polling sleeps 0.2 ms between rounds of reads: fine-grained enough for
// a benchmark, and it leaves the programs under test most of the machine.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

double monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

unsigned long pixel_at(Display* display, Window root, int x, int y) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return ~0UL;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffffUL;
  XDestroyImage(image);
  return pixel;
}

bool all_show(Display* display, Window root, const std::vector<std::pair<int, int>>& points,
              unsigned long colour) {
  for (const auto& [x, y] : points) {
    if (pixel_at(display, root, x, y) != colour) return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: first_paint_probe RRGGBB X,Y [X,Y ...] -- program [args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  char* end = nullptr;
  const unsigned long colour = std::strtoul(argv[1], &end, 16);
  if (*end != '\0') return usage();
  std::vector<std::pair<int, int>> points;
  int i = 2;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    int x = 0, y = 0;
    if (std::sscanf(argv[i], "%d,%d", &x, &y) != 2) return usage();
    points.emplace_back(x, y);
  }
  if (points.empty() || i + 1 >= argc) return usage();
  char** program = argv + i + 1;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first_paint_probe: no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  // What an earlier run left must be gone first.
  for (int waited = 0; all_show(display, root, points, colour); ++waited) {
    if (waited > 5000) {
      std::fprintf(stderr, "first_paint_probe: the screen already shows the colour\n");
      return 2;
    }
    usleep(1000);
  }

  const double start = monotonic_ms();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    setsid();
    execvp(program[0], program);
    _exit(127);
  }
  double shown = 0;
  while (!all_show(display, root, points, colour)) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "first_paint_probe: the program ended before its first paint\n");
      return 3;
    }
    if (monotonic_ms() - start > 30000) {
      std::fprintf(stderr, "first_paint_probe: no paint after 30 s\n");
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return 3;
    }
    usleep(200);
  }
  shown = monotonic_ms();
  std::printf("{\"pid\":%d,\"first_paint_ms\":%.1f}\n", static_cast<int>(pid), shown - start);
  std::fflush(stdout);
  XCloseDisplay(display);

  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
