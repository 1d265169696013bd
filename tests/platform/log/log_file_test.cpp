// The diagnostic log's file on the system the tests run on: rotation, several
// Launchers writing at once, who may read it, and a file that cannot be
// written.
#include "ports/log_file.h"
#include "diagnostics/file_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"
#include "ports/child_process.h"
#include "support/test_app.h"

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include "platform/windows/current_user_only.h"
#include "platform/windows/text.h"
#else
#include <sys/stat.h>
#endif

namespace tidewick::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string line_of(int n, std::size_t length) {
  std::string line = "line " + std::to_string(n) + " ";
  line.resize(length - 1, '.');
  return line + "\n";
}

TEST(LogFile, RotatesAtItsSizeKeepingTheTwoFilesBefore) {
  const TempDir dir;
  const fs::path path = fs::path(dir.path()) / "logs" / "launcher.log";
  LogFile file(path, 1000);
  // A line longer than the limit is still written whole, alone in its file.
  ASSERT_TRUE(file.append(line_of(-1, 2500)).ok());
  // Ten lines of 100 bytes fill a file; the eleventh starts the next.
  for (int n = 0; n < 35; ++n) ASSERT_TRUE(file.append(line_of(n, 100)).ok()) << n;

  const auto numbers = [](const fs::path& p) {
    std::vector<int> found;
    for (const auto& line : lines_of(p)) found.push_back(std::stoi(line.substr(5)));
    return found;
  };
  EXPECT_EQ(numbers(path), (std::vector<int>{30, 31, 32, 33, 34}));
  EXPECT_EQ(numbers(diagnostics::rotated_log_path(path, 1)),
            (std::vector<int>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29}));
  EXPECT_EQ(numbers(diagnostics::rotated_log_path(path, 2)),
            (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  EXPECT_FALSE(fs::exists(diagnostics::rotated_log_path(path, 3)));
  EXPECT_EQ(fs::file_size(diagnostics::rotated_log_path(path, 1)), 1000u);
  // The folder holds the three files and nothing else (no lock file).
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 3);
}

// Runs two writer programs at once, each appending `count` lines tagged A or
// B; returns once both have ended, with their exit codes.
std::vector<int> write_at_once(const fs::path& path, int count, std::uintmax_t rotate_at) {
  std::vector<std::promise<int>> ended(2);
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int i = 0; i < 2; ++i) {
    auto exit_code = std::make_shared<int>(-1);
    ChildOutputEvents events;
    events.terminated = [exit_code](int code) { *exit_code = code; };
    events.end_of_stream = [exit_code, &done = ended[static_cast<std::size_t>(i)]] {
      done.set_value(*exit_code);
    };
    auto writer = spawn_child(
        {TIDEWICK_LOG_FILE_WRITER,
         {path.string(), i == 0 ? "A" : "B", std::to_string(count), std::to_string(rotate_at)},
         std::move(events)});
    if (!writer) {
      ADD_FAILURE() << writer.error();
      ended[static_cast<std::size_t>(i)].set_value(-1);
      continue;
    }
    writers.push_back(std::move(*writer));
  }
  std::vector<int> codes;
  for (auto& done : ended) codes.push_back(done.get_future().get());
  return codes;
}

// A line a writer wrote whole: "A 17 " or "B 17 " and then 300 x; the writer
// and its count, or nothing for a line torn or run together.
std::optional<std::pair<std::string, int>> whole_line(const std::string& line) {
  const auto space = line.find(' ', 2);
  if (line.size() < 4 || (line[0] != 'A' && line[0] != 'B') || line[1] != ' ' ||
      space == std::string::npos || space == 2 ||
      !std::all_of(line.begin() + 2, line.begin() + static_cast<std::ptrdiff_t>(space),
                   [](char c) { return c >= '0' && c <= '9'; }) ||
      line.compare(space + 1, std::string::npos, std::string(300, 'x')) != 0) {
    return std::nullopt;
  }
  return std::pair{line.substr(0, 1), std::stoi(line.substr(2, space - 2))};
}

TEST(LogFile, TwoLaunchersWritingAtOnceTearNoLine) {
  {
    SCOPED_TRACE("no rotation: every line of both is there, whole and in its writer's order");
    const TempDir dir;
    const fs::path path = fs::path(dir.path()) / "launcher.log";
    EXPECT_EQ(write_at_once(path, 2000, kLogRotateBytes * 64), (std::vector<int>{0, 0}));
    std::map<std::string, int> next{{"A", 0}, {"B", 0}};
    const auto lines = lines_of(path);
    EXPECT_EQ(lines.size(), 4000u);
    for (const auto& line : lines) {
      const auto written = whole_line(line);
      ASSERT_TRUE(written) << line;
      EXPECT_EQ(written->second, next[written->first]++);
    }
  }
  {
    SCOPED_TRACE("rotating as they write: three files at most, every line whole");
    const TempDir dir;
    const fs::path path = fs::path(dir.path()) / "launcher.log";
    EXPECT_EQ(write_at_once(path, 2000, 64 * 1024), (std::vector<int>{0, 0}));
    for (const fs::path& p :
         {path, diagnostics::rotated_log_path(path, 1), diagnostics::rotated_log_path(path, 2)}) {
      SCOPED_TRACE(p.string());
      EXPECT_LE(fs::file_size(p), 64u * 1024u);
      const auto lines = lines_of(p);
      EXPECT_FALSE(lines.empty());
      for (const auto& line : lines) ASSERT_TRUE(whole_line(line)) << line;
    }
    EXPECT_FALSE(fs::exists(diagnostics::rotated_log_path(path, 3)));
  }
}

TEST(LogFile, IsMadeForItsUserAlone) {
  const TempDir dir;
  const fs::path folder = fs::path(dir.path()) / "state" / "tidewick";
  const fs::path path = folder / "launcher.log";
  ASSERT_TRUE(LogFile(path).append("one\n").ok());
#ifdef _WIN32
  // Every entry of its list admits the user the tests run as, or the system
  // itself; no group (Administrators, Users, Everyone) and no other account.
  // (Windows shows the one entry the Launcher asks for; Wine shows its own
  // default list, which admits the system as well.)
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &acl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(acl, nullptr);
  const std::wstring user = current_user_sid().value();
  bool user_admitted = false;
  for (WORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, &ace));
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text));
    const std::wstring sid(text);
    ::LocalFree(text);
    EXPECT_TRUE(sid == user || sid == L"S-1-5-18") << narrow(sid);
    user_admitted = user_admitted || sid == user;
  }
  EXPECT_TRUE(user_admitted);
  ::LocalFree(descriptor);
#else
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Rotation keeps the file's mode.
  LogFile small(path, 4);
  ASSERT_TRUE(small.append("two\n").ok());
  ASSERT_EQ(::stat(diagnostics::rotated_log_path(path, 1).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
}

TEST(FileLog, EveryRecordGoesToTheFileAsOneLine) {
  const TempDir dir;
  const fs::path path = fs::path(dir.path()) / "launcher.log";
  auto previous = diagnostics::start_file_log(path);
  log::info("start", "tidewick 0.1.2");
  log::error("engine", "ended\nwith exit code 3");
  log::set_sink(std::move(previous));

  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 2u);
  // The time, UTC with milliseconds (each 0 a digit), then the record.
  const auto stamped = [](const std::string& line, std::string_view record) {
    constexpr std::string_view form = "0000-00-00T00:00:00.000Z ";
    if (line.size() != form.size() + record.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
      if (form[i] == '0' ? line[i] < '0' || line[i] > '9' : line[i] != form[i]) return false;
    }
    return line.compare(form.size(), std::string::npos, record) == 0;
  };
  EXPECT_TRUE(stamped(lines[0], "INFO start: tidewick 0.1.2")) << lines[0];
  EXPECT_TRUE(stamped(lines[1], "ERROR engine: ended\\nwith exit code 3")) << lines[1];
}

TEST(FileLog, AFileThatCannotBeWrittenChangesNothingForTheLauncher) {
  const TempDir dir;
  const fs::path not_a_folder = fs::path(dir.path()) / "a-file";
  std::ofstream(not_a_folder, std::ios::binary) << "the user's\n";
  const fs::path a_folder = fs::path(dir.path()) / "launcher.log";
  fs::create_directory(a_folder);
  struct Case {
    const char* name;
    fs::path path;
  };
  std::vector<Case> cases = {
      {"its folder is a file", not_a_folder / "tidewick" / "launcher.log"},
      {"the log's name is a folder's", a_folder},
  };
#ifndef _WIN32
  cases.push_back({"the disk is full", "/dev/full"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto appended = LogFile(c.path).append("one\n");
    ASSERT_FALSE(appended.ok());
    EXPECT_FALSE(appended.error().empty());

    auto previous = diagnostics::start_file_log(c.path);
    for (int i = 0; i < 3; ++i) {
      log::error("engine", "the record goes on to standard error");
      log::info("update", "and the Launcher goes on");
    }
    log::set_sink(std::move(previous));
  }
  // Nothing of the user's was touched.
  EXPECT_EQ(lines_of(not_a_folder), (std::vector<std::string>{"the user's"}));
  EXPECT_TRUE(fs::is_empty(a_folder));
}

}  // namespace
}  // namespace tidewick::platform
