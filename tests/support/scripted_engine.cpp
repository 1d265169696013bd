// A test Engine. SCRIPTED_ENGINE_MODE picks what it does:
//   record  append every input line to $SCRIPTED_ENGINE_RECORD; ends at end
//           of input or after a "quit" line
//   emit    write the chunks of $SCRIPTED_ENGINE_OUTPUT (separated by NUL bytes)
//           with a pause between them, then end
//   flood   write $SCRIPTED_ENGINE_FLOOD_BYTES bytes without a line feed, then
//           a line feed and one status line, then end
//   count   write $SCRIPTED_ENGINE_COUNT status lines as fast as possible, then end
//   stall   never read, never end on its own
//   close   close its standard input, write "closed" to $SCRIPTED_ENGINE_RECORD,
//           then never end on its own
//   exit    end at once with code 3
//   fds     write the numbers of the open descriptors above 2 to $SCRIPTED_ENGINE_RECORD, then end
//   access  write who may open its standard input to $SCRIPTED_ENGINE_RECORD, then end
//   where   append the line "start <path of its own program file>" to
//           $SCRIPTED_ENGINE_RECORD as it starts (before any wait below) and
//           "end <path>" as it ends, with $SCRIPTED_ENGINE_EXIT_CODE (0 when
//           unset): programs sharing the record show in which order they ran
// With SCRIPTED_ENGINE_WAIT_FOR set it does nothing (reads nothing) until that
// file exists.
// With SCRIPTED_ENGINE_HOLD set it first opens that file sharing it for reading
// only, and keeps it open (ends with 6 when it cannot).
// With SCRIPTED_ENGINE_PID_FILE set it first writes its process id there.
// It never outlives the test that started it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support/scripted_engine_system.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Each piece reaches the pipe at once, as one write.
void write_all(const std::string& bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    std::exit(1);
  }
}

// One line at the end of a file that other programs may append to too: one
// write, so that lines of programs running together do not mix.
bool append_line(const std::string& path, const std::string& line) {
  std::FILE* out = std::fopen(path.c_str(), "ab");
  if (!out) return false;
  const std::string whole = line + "\n";
  const bool written = std::fwrite(whole.data(), 1, whole.size(), out) == whole.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main() {
  end_with_parent();
  use_binary_streams();
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  if (const std::string held = env("SCRIPTED_ENGINE_HOLD"); !held.empty() && !hold_file(held)) {
    return 6;
  }
  if (const std::string pid_file = env("SCRIPTED_ENGINE_PID_FILE"); !pid_file.empty()) {
    std::ofstream(pid_file) << process_id();
  }
  const std::string mode = env("SCRIPTED_ENGINE_MODE");
  if (mode == "where" && !append_line(env("SCRIPTED_ENGINE_RECORD"), "start " + own_program())) {
    return 4;
  }
  if (const std::string gate = env("SCRIPTED_ENGINE_WAIT_FOR"); !gate.empty()) {
    while (!std::ifstream(gate)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (mode == "exit") return 3;
  if (mode == "where") {
    if (!append_line(env("SCRIPTED_ENGINE_RECORD"), "end " + own_program())) return 4;
    const std::string code = env("SCRIPTED_ENGINE_EXIT_CODE");
    return code.empty() ? 0 : std::stoi(code);
  }
  if (mode == "fds" || mode == "access") {
    std::string report = mode == "fds" ? inherited_handles() : input_access();
    if (report.empty()) report = "none";
    std::FILE* out = std::fopen(env("SCRIPTED_ENGINE_RECORD").c_str(), "wb");
    if (!out) return 4;
    std::fputs(report.c_str(), out);
    std::fclose(out);
    const std::string code = env("SCRIPTED_ENGINE_EXIT_CODE");
    return code.empty() ? 0 : std::stoi(code);
  }
  if (mode == "close") {
    close_input();
    std::FILE* out = std::fopen(env("SCRIPTED_ENGINE_RECORD").c_str(), "wb");
    if (!out) return 4;
    std::fputs("closed", out);
    std::fclose(out);
  }
  if (mode == "stall" || mode == "close") {
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (mode == "emit") {
    std::ifstream in(env("SCRIPTED_ENGINE_OUTPUT"), std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start <= all.size()) {
      const std::size_t end = std::min(all.find('\0', start), all.size());
      write_all(all.substr(start, end - start));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      start = end + 1;
    }
    return 0;
  }
  if (mode == "flood") {
    const std::size_t total = std::stoul(env("SCRIPTED_ENGINE_FLOOD_BYTES"));
    const std::string block(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < total; sent += block.size()) write_all(block);
    write_all("\n{\"evt\":\"status\",\"after\":\"flood\"}\n");
    return 0;
  }
  if (mode == "count") {
    const long count = std::stol(env("SCRIPTED_ENGINE_COUNT"));
    const std::string line =
        "{\"evt\":\"status\",\"loggedIn\":true,\"rejected\":false,\"email\":\"a@b.c\",\"version\":"
        "\"1.0.0\",\"root\":\"/home/u/tidewick\"}\n";
    std::string block;
    for (int i = 0; i < 512; ++i) block += line;
    long written = 0;
    for (; written + 512 <= count; written += 512) write_all(block);
    for (; written < count; ++written) write_all(line);
    return 0;
  }

  // record
  std::FILE* record = std::fopen(env("SCRIPTED_ENGINE_RECORD").c_str(), "ab");
  if (!record) return 4;
  std::string line;
  for (int c; (c = std::getc(stdin)) != EOF;) {
    line.push_back(static_cast<char>(c));
    if (c != '\n') continue;
    std::fwrite(line.data(), 1, line.size(), record);
    std::fflush(record);
    if (line == "{\"cmd\":\"quit\"}\n") break;
    line.clear();
  }
  std::fclose(record);
  return 0;
}
