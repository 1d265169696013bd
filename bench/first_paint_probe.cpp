// Time from exec to two moments on the screen, as the X server has it: the
// window's first frame and the page's first content. Starts a program and
// polls a few pixels of the screen.
//
//   first_paint_probe --frame X,Y [X,Y …] --content RRGGBB@X,Y [RRGGBB@X,Y …]
//                     -- program [arguments…]
//
// The window's first frame: the first poll in which every --frame point
// shows something other than the bare screen there before the exec, whatever
// its colour. The page's first content: the first poll in which every
// --content point shows its colour (a pixel of each of the page's buttons,
// say). Prints one JSON line once the content is there:
//   {"pid":<the program's process id>,"first_frame_ms":<exec → first frame>,
//    "first_content_ms":<exec → content>,"colours":["f6f5f4","0915ff",…]}
// where "colours" are the colours the first --frame point showed from the
// first frame up to the content, in order, each once. Then waits for the
// program to end (stop it through its process group: it runs in a session of
// its own) and exits with its status. Gives up with status 3 when the content
// has not shown after 30 s. Needs DISPLAY; made for a private Xvfb screen the
// size of the window, which then sits at (0, 0).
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
#include <vector>

namespace {

struct Point {
  int x;
  int y;
  unsigned long colour;  // for --content points
};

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

bool content_shows(Display* display, Window root, const std::vector<Point>& content) {
  for (const auto& p : content) {
    if (pixel_at(display, root, p.x, p.y) != p.colour) return false;
  }
  return true;
}

// The colour every --frame point shows, or nothing when they differ.
bool one_colour(Display* display, Window root, const std::vector<Point>& frame,
                unsigned long& colour) {
  colour = pixel_at(display, root, frame[0].x, frame[0].y);
  for (const auto& p : frame) {
    if (pixel_at(display, root, p.x, p.y) != colour) return false;
  }
  return true;
}

bool frame_drawn(Display* display, Window root, const std::vector<Point>& frame,
                 const std::vector<unsigned long>& bare) {
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (pixel_at(display, root, frame[i].x, frame[i].y) == bare[i]) return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: first_paint_probe --frame X,Y [X,Y ...] --content RRGGBB@X,Y "
               "[RRGGBB@X,Y ...] -- program [args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Point> frame, content;
  std::vector<Point>* list = nullptr;
  int i = 1;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) {
    const std::string word = argv[i];
    if (word == "--frame") {
      list = &frame;
    } else if (word == "--content") {
      list = &content;
    } else if (list == &frame) {
      Point p{};
      if (std::sscanf(argv[i], "%d,%d", &p.x, &p.y) != 2) return usage();
      frame.push_back(p);
    } else if (list == &content) {
      Point p{};
      if (std::sscanf(argv[i], "%lx@%d,%d", &p.colour, &p.x, &p.y) != 3) return usage();
      content.push_back(p);
    } else {
      return usage();
    }
  }
  if (frame.empty() || content.empty() || i + 1 >= argc) return usage();
  char** program = argv + i + 1;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first_paint_probe: no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  // What an earlier run left must be gone first: a bare screen, one colour
  // at every frame point and no content.
  unsigned long bare_colour = 0;
  for (int waited = 0;
       !one_colour(display, root, frame, bare_colour) || content_shows(display, root, content);
       ++waited) {
    if (waited > 5000) {
      std::fprintf(stderr, "first_paint_probe: the screen is not bare\n");
      return 2;
    }
    usleep(1000);
  }
  const std::vector<unsigned long> bare(frame.size(), bare_colour);

  const double start = monotonic_ms();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    setsid();
    execvp(program[0], program);
    _exit(127);
  }
  double first_frame = 0;
  std::vector<unsigned long> colours;
  while (!first_frame || !content_shows(display, root, content)) {
    if (!first_frame && frame_drawn(display, root, frame, bare)) first_frame = monotonic_ms();
    if (first_frame) {
      const unsigned long now = pixel_at(display, root, frame[0].x, frame[0].y);
      if (colours.empty() || colours.back() != now) colours.push_back(now);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "first_paint_probe: the program ended before its page showed\n");
      return 3;
    }
    if (monotonic_ms() - start > 30000) {
      std::fprintf(stderr, "first_paint_probe: no page after 30 s\n");
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return 3;
    }
    usleep(200);
  }
  const double shown = monotonic_ms();
  std::string listed;
  for (const unsigned long colour : colours) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\"%06lx\"", colour);
    listed += (listed.empty() ? "" : ",") + std::string(hex);
  }
  std::printf("{\"pid\":%d,\"first_frame_ms\":%.1f,\"first_content_ms\":%.1f,\"colours\":[%s]}\n",
              static_cast<int>(pid), first_frame - start, shown - start, listed.c_str());
  std::fflush(stdout);
  XCloseDisplay(display);

  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
