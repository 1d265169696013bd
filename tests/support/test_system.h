// What the test support needs from the system the tests run on.
#pragma once

#include <cstdint>
#include <string>

namespace tidewick::testing {

// Sets `name` for this process and the programs it starts; nullptr removes it.
void set_env(const char* name, const char* value);

// A new, empty folder in the system's temporary folder; its path.
std::string make_temp_dir(const char* prefix);

// The most memory this process has held so far (peak resident set).
std::uint64_t peak_memory_bytes();

// Ends the process `pid` at once, as a crash or a kill by the user would.
void kill_process(long pid);

// Something a started program could inherit by mistake, held for the probe's
// lifetime: a descriptor opened without close-on-exec, or an inheritable
// handle (whose value SCRIPTED_ENGINE_PROBE_HANDLE names). The scripted
// Engine's "fds" mode reports it if it got through.
class InheritableProbe {
 public:
  InheritableProbe();
  ~InheritableProbe();
  InheritableProbe(const InheritableProbe&) = delete;
  InheritableProbe& operator=(const InheritableProbe&) = delete;

 private:
  std::intptr_t handle_;
};

// Whether a pipe shows the writer that a reader which still runs has closed
// its end. Windows does; Wine does not until the reader ends (its pipe to the
// child stays connected: peeks and writes go on succeeding).
bool pipe_shows_a_live_reader_closing();

// The system's text for a program in a folder that does not exist.
std::string missing_program_text();

// Whether `text` is the system's text for writing to a pipe whose reader has
// gone (Windows has two: for a write begun before, or after, it went).
bool is_closed_pipe_text(const std::string& text);

}  // namespace tidewick::testing
