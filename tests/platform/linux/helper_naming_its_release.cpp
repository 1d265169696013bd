// Stands in for the HTTPS helper where a test must know which copy ran: it
// takes a request's frames as the real helper does and answers 200 with a
// body naming its release (the last line of its own file, "release=<name>",
// appended to each copy) and the descriptors it holds.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Reads frames ("<name> <length>\n" and the payload) until "end".
bool read_request() {
  std::string in;
  char buffer[4096];
  for (;;) {
    const auto line_end = in.find('\n');
    if (line_end != std::string::npos) {
      const auto space = in.find(' ');
      if (space == std::string::npos || space > line_end) return false;
      const std::size_t length = std::strtoul(in.c_str() + space + 1, nullptr, 10);
      if (in.size() >= line_end + 1 + length) {
        if (in.compare(0, space, "end") == 0) return true;
        in.erase(0, line_end + 1 + length);
        continue;
      }
    }
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return false;
    in.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string release() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(self)), {});
  const auto at = bytes.rfind("\nrelease=");
  if (at == std::string::npos) return "none";
  std::string name = bytes.substr(at + 9);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string descriptors() {
  std::string found;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return "?";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir)) continue;
    found += (found.empty() ? "" : ",") + name;
  }
  ::closedir(dir);
  return found;
}

void write_frame(const std::string& name, const std::string& payload) {
  const std::string frame = name + " " + std::to_string(payload.size()) + "\n" + payload;
  (void)!::write(STDOUT_FILENO, frame.data(), frame.size());
}

}  // namespace

int main() {
  if (!read_request()) return 1;
  write_frame("body", "release=" + release() + " fds=" + descriptors());
  write_frame("done", "200");
  return 0;
}
