// The hand-off of a checked installer: from the moment it is checked until it
// has started, the file that will run cannot change, it waits in a folder that
// only the user may write, and it is that very file which runs. A Windows
// Installer package is followed by a Launcher whatever its outcome.
#include <gtest/gtest.h>

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <sddl.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/file_log.h"
#include "platform/windows/current_user_only.h"
#include "platform/windows/earlier_release.h"
#include "platform/windows/folder_programs.h"
#include "platform/windows/installer_programs.h"
#include "platform/windows/text.h"
#include "ports/installer.h"
#include "ports/log_file.h"
#include "support/test_app.h"
#include "update/refused_versions.h"

namespace tidewick::platform {
namespace {

using testing::eventually;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

std::vector<std::filesystem::path> files_in(const std::string& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry);
  return files;
}

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the stand-ins recorded in their shared record, in order: each
// program's start and end, as "start" or "end" and its program file.
struct Event {
  std::string what;
  std::filesystem::path program;
};

std::vector<Event> events_in(const std::string& record) {
  std::vector<Event> events;
  std::istringstream lines(read_file(record));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) {
      events.push_back({line, {}});
    } else {
      events.push_back({line.substr(0, space), widen(line.substr(space + 1))});
    }
  }
  return events;
}

// The events as "start" or "end" of one of the programs named.
std::vector<std::string> sequence(
    const std::vector<Event>& events,
    const std::vector<std::pair<std::string, std::filesystem::path>>& names) {
  std::vector<std::string> out;
  for (const Event& event : events) {
    std::string name = "another program";
    for (const auto& [label, program] : names) {
      std::error_code error;
      if (std::filesystem::equivalent(event.program, program, error)) name = label;
    }
    out.push_back(event.what + " " + name);
  }
  return out;
}

// Every entry of `folder`, as name and contents ("<folder>" for a folder).
std::map<std::string, std::string> folder_contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    contents[entry.path().filename().string()] =
        entry.is_directory() ? "<folder>" : file_contents(entry.path().string());
  }
  return contents;
}

void write_folder(const std::string& folder, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream((std::filesystem::path(folder) / name), std::ios::binary) << bytes;
  }
}

// Starts `program` from its folder with this process's environment and
// `changes` ("NAME=value") over it, inheriting nothing.
PROCESS_INFORMATION start_with(const std::wstring& program,
                               const std::vector<std::wstring>& changes) {
  std::vector<std::wstring> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
    const std::wstring entry(p);
    bool changed = false;
    for (const auto& change : changes) {
      changed |= entry.starts_with(change.substr(0, change.find(L'=') + 1));
    }
    if (!changed) entries.push_back(entry);
  }
  ::FreeEnvironmentStringsW(block);
  entries.insert(entries.end(), changes.begin(), changes.end());
  std::wstring environment;
  for (const auto& entry : entries) environment += entry + L'\0';
  environment += L'\0';
  std::wstring command_line = L"\"" + program + L"\"";
  const std::wstring folder = program.substr(0, program.find_last_of(L'\\'));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  EXPECT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, environment.data(), folder.c_str(),
                               &startup, &info));
  return info;
}

// An uninstall entry of the test's own that names `folder` as the install
// Windows knows of, gone with the object.
class Registration {
 public:
  explicit Registration(const std::string& folder)
      : key_(L"Software\\tidewick-tests\\handoff-" + std::to_wstring(::GetCurrentProcessId()) +
             L"-" + std::to_wstring(next_++)) {
    const std::wstring value = widen(folder);
    EXPECT_EQ(
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"InstallLocation", REG_SZ,
                          value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }
  ~Registration() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  const std::wstring& key() const { return key_; }

 private:
  static inline int next_ = 0;
  std::wstring key_;
};

// A package file's first bytes: an OLE compound file, as a Windows Installer
// package is.
std::string package_bytes() {
  std::string msi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  msi.resize(4096, '\0');
  return msi;
}

// A downloaded package of `bytes` whose signature has been checked (its
// download ended), for the installer programs `programs`; nullptr, with the
// test failed, when it cannot be made.
std::unique_ptr<DownloadedPackage> checked_package(const std::string& downloads,
                                                   const InstallerPrograms& programs,
                                                   const std::string& bytes) {
  auto package = create_package_file(downloads, programs);
  if (!package) {
    ADD_FAILURE() << package.error();
    return nullptr;
  }
  if (auto appended = (*package)->append(bytes); !appended) {
    ADD_FAILURE() << appended.error();
    return nullptr;
  }
  if (auto contents = (*package)->contents(); !contents) {
    ADD_FAILURE() << contents.error();
    return nullptr;
  }
  return std::move(*package);
}

// A Windows Installer package, downloaded and checked, that the waiter hands
// to the msiexec in `system` for the install `registered` names.
std::unique_ptr<DownloadedPackage> checked_msi_package(const std::string& downloads,
                                                       const std::string& system,
                                                       const Registration& registered) {
  return checked_package(
      downloads,
      InstallerPrograms{widen(system), widen(TIDEWICK_LAUNCHER_PROGRAM), registered.key()},
      package_bytes());
}

// The accounts that an allowing entry of `descriptor`'s access list lets
// change a folder or what is in it, and whether the list ignores its parent's.
struct Writers {
  std::set<std::wstring> sids;
  bool protected_list = false;
};

Writers writers_of(PSECURITY_DESCRIPTOR descriptor) {
  constexpr ACCESS_MASK kWrites = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                  FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  Writers writers;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  writers.protected_list = (control & SE_DACL_PROTECTED) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl) {
    writers.sids.insert(L"everyone: no access list");
    return writers;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if ((ace->Mask & kWrites) == 0) continue;
    wchar_t* sid = nullptr;
    if (::ConvertSidToStringSidW(&ace->SidStart, &sid)) {
      writers.sids.insert(sid);
      ::LocalFree(sid);
    }
  }
  return writers;
}

// The folder a download waits in is made with this access list: only the
// user may change it or what it holds, and nothing is taken from the
// temporary folder's list. (Wine keeps no access lists on files, so the list
// is read from the descriptor the folder is made with.)
TEST(InstallerHandoff, TheDownloadsFolderAdmitsWritesByTheUserAlone) {
  auto security = CurrentUserOnly::make_for_folder();
  ASSERT_TRUE(security) << security.error();
  const auto user = current_user_sid();
  ASSERT_TRUE(user) << user.error();
  const Writers writers = writers_of(security->attributes()->lpSecurityDescriptor);
  EXPECT_TRUE(writers.protected_list);
  EXPECT_EQ(writers.sids, std::set<std::wstring>{*user});
}

TEST(InstallerHandoff, TheCheckedFileIsHeldAgainstChangeAndIsTheOneThatRuns) {
  TempDir downloads, install, record;
  // A PE image stands in for the installer: it writes where it runs from.
  std::ifstream engine(TIDEWICK_SCRIPTED_ENGINE, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(engine)),
                          std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());

  auto package = create_package_file(downloads.path(),
                                     InstallerPrograms{L"", widen(TIDEWICK_LAUNCHER_PROGRAM)});
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE((*package)->append(image));
  auto checked = (*package)->contents();  // what the signature check reads
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_EQ(*checked, image);

  // The download has a fresh folder of its own.
  const auto folders = files_in(downloads.path());
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_TRUE(std::filesystem::is_directory(folders[0]));

  const auto held = files_in(folders[0].string());
  ASSERT_EQ(held.size(), 1u);
  const std::wstring path = held[0].wstring();
  // Nobody else may write, rename or delete it now.
  const HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  EXPECT_FALSE(::MoveFileExW(path.c_str(), (path + L".moved").c_str(), 0));
  EXPECT_FALSE(::DeleteFileW(path.c_str()));

  ScopedEnv mode("SCRIPTED_ENGINE_MODE", "where");
  ScopedEnv out("SCRIPTED_ENGINE_RECORD", record.file("where"));
  ScopedEnv failed("SCRIPTED_ENGINE_EXIT_CODE", "2");  // no release to try follows
  ASSERT_TRUE((*package)->install(install.path(), "1.2.3"));
  ASSERT_TRUE(eventually([&] { return events_in(record.file("where")).size() >= 2; },
                         std::chrono::seconds(60)));
  EXPECT_EQ(sequence(events_in(record.file("where")), {{"the checked file", held[0]}}),
            (std::vector<std::string>{"start the checked file", "end the checked file"}))
      << read_file(record.file("where"));
}

TEST(InstallerHandoff, AFileThatIsNoInstallerIsDeletedWithItsPackage) {
  TempDir downloads;
  {
    auto package = create_package_file(downloads.path());
    ASSERT_TRUE(package) << package.error();
    ASSERT_TRUE((*package)->append("not an installer"));
    ASSERT_TRUE((*package)->contents());
    EXPECT_FALSE((*package)->install(downloads.path(), "1.2.3"));
  }
  EXPECT_TRUE(files_in(downloads.path()).empty());
}

// msiexec (a stand-in that waits for the test's word, then succeeds or fails)
// is followed by a Launcher started from the install folder once it has ended,
// by a waiter that runs from a copy outside that folder: the new release on
// trial when it installed (this one ends at once, so the earlier one is put
// back and starts), or the earlier one again when it failed.
TEST(InstallerHandoff, APackageIsFollowedByTheLauncherWhetherItInstallsOrNot) {
  const std::string engine = file_contents(TIDEWICK_SCRIPTED_ENGINE);
  ASSERT_FALSE(engine.empty());
  const std::vector<std::string> failed = {"start msiexec", "end msiexec", "start Launcher",
                                           "end Launcher"};
  std::vector<std::string> tried = failed;
  tried.insert(tried.end(), {"start Launcher", "end Launcher"});
  for (const auto& [exit_code, expected] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{{"0", tried},
                                                                     {"1603", failed}}) {
    SCOPED_TRACE("msiexec ends with " + exit_code);
    TempDir downloads, install, system, control;
    std::ofstream(system.file("msiexec.exe"), std::ios::binary) << engine;
    std::ofstream(install.file("tidewick.exe"), std::ios::binary) << engine;
    ScopedEnv mode("SCRIPTED_ENGINE_MODE", "where");
    ScopedEnv out("SCRIPTED_ENGINE_RECORD", control.file("where"));
    ScopedEnv gate("SCRIPTED_ENGINE_WAIT_FOR", control.file("go"));
    ScopedEnv code("SCRIPTED_ENGINE_EXIT_CODE", exit_code);

    const Registration registered(install.path());
    auto package = checked_msi_package(downloads.path(), system.path(), registered);
    ASSERT_TRUE(package);
    const Status installed = package->install(install.path(), "1.2.3");
    ASSERT_TRUE(installed) << installed.error();
    package.reset();  // the Launcher ends

    // While msiexec runs, no Launcher is started. The stand-ins record
    // their starts and ends in one file, in the order they happen.
    const std::vector<std::pair<std::string, std::filesystem::path>> names = {
        {"msiexec", std::filesystem::path(system.path()) / "msiexec.exe"},
        {"Launcher", std::filesystem::path(install.path()) / "tidewick.exe"}};
    ASSERT_TRUE(eventually([&] { return !events_in(control.file("where")).empty(); },
                           std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(sequence(events_in(control.file("where")), names),
              std::vector<std::string>{"start msiexec"});
    const auto folders = files_in(downloads.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folders[0] / "tidewick-after-install.exe"));

    // Let go, msiexec ends; only then does the Launcher start.
    std::ofstream(control.file("go")) << "go";
    EXPECT_TRUE(
        eventually([&] { return events_in(control.file("where")).size() >= expected.size(); },
                   std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(sequence(events_in(control.file("where")), names), expected)
        << read_file(control.file("where"));
    // Either way the folder holds the earlier release, and nothing else.
    EXPECT_EQ(folder_contents(install.path()),
              (std::map<std::string, std::string>{{"tidewick.exe", engine}}));
  }
}

// msiexec is told never to restart the computer, and it runs only once the
// programs of the install folder have ended (the Launcher that handed over,
// its Engine, another Launcher there): until then no file it replaces is in
// use. A program that does not end holds it up for a bounded time only.
TEST(InstallerHandoff, APackageRunsOnlyOnceTheProgramsOfTheFolderHaveEnded) {
  const std::string engine = file_contents(TIDEWICK_SCRIPTED_ENGINE);
  ASSERT_FALSE(engine.empty());
  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "the folder's program ends" : "the folder's program runs on");
    TempDir downloads, install, system, control;
    std::ofstream(system.file("msiexec.exe"), std::ios::binary) << engine;
    std::ofstream(install.file("tidewick.exe"), std::ios::binary) << engine;
    std::filesystem::create_directory(std::filesystem::path(install.path()) / "engine");
    const std::string busy = install.file("engine\\tidewick-desk.exe");
    std::ofstream(busy, std::ios::binary) << engine;
    ScopedEnv mode("SCRIPTED_ENGINE_MODE", "where");
    ScopedEnv out("SCRIPTED_ENGINE_RECORD", control.file("where"));
    ScopedEnv wait("TIDEWICK_TEST_FOLDER_FREE_MS", "4000");
    ScopedEnv code("SCRIPTED_ENGINE_EXIT_CODE", "1603");  // no release to try follows

    // A program in a folder below the install's runs until its word.
    PROCESS_INFORMATION running =
        start_with(widen(busy), {L"SCRIPTED_ENGINE_WAIT_FOR=" + widen(control.file("free"))});
    ASSERT_TRUE(running.hProcess);
    ASSERT_TRUE(eventually([&] { return events_in(control.file("where")).size() == 1; },
                           std::chrono::seconds(60)));

    const Registration registered(install.path());
    auto package = checked_msi_package(downloads.path(), system.path(), registered);
    ASSERT_TRUE(package);
    const Status installed = package->install(install.path(), "1.2.3");
    ASSERT_TRUE(installed) << installed.error();
    package.reset();

    const std::vector<std::pair<std::string, std::filesystem::path>> names = {
        {"msiexec", std::filesystem::path(system.path()) / "msiexec.exe"},
        {"the folder's program", busy},
        {"Launcher", std::filesystem::path(install.path()) / "tidewick.exe"}};
    std::vector<std::string> expected;
    if (ends) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      EXPECT_EQ(sequence(events_in(control.file("where")), names),
                std::vector<std::string>{"start the folder's program"});
      std::ofstream(control.file("free")) << "free";
      expected = {"start the folder's program",
                  "end the folder's program",
                  "start msiexec",
                  "end msiexec",
                  "start Launcher",
                  "end Launcher"};
    } else {
      // Past the wait msiexec runs beside it, and the log says so.
      expected = {"start the folder's program", "start msiexec", "end msiexec", "start Launcher",
                  "end Launcher"};
    }
    EXPECT_TRUE(
        eventually([&] { return events_in(control.file("where")).size() >= expected.size(); },
                   std::chrono::seconds(60)));
    EXPECT_EQ(sequence(events_in(control.file("where")), names), expected)
        << read_file(control.file("where"));
    if (!ends) {
      const auto log = default_log_path();
      ASSERT_TRUE(log) << log.error();
      EXPECT_NE(read_file(log->string())
                    .find("these still run from " + install.path() + ": " + install.path() +
                          "\\engine\\tidewick-desk.exe (process "),
                std::string::npos);
      ::TerminateProcess(running.hProcess, 0);
      ::WaitForSingleObject(running.hProcess, 10000);
    }
    ::WaitForSingleObject(running.hProcess, 10000);
    ::CloseHandle(running.hThread);
    ::CloseHandle(running.hProcess);
  }
}

// A package updates the install Windows knows of, wherever that is, and
// cannot be told another folder: a copy elsewhere is not updated by one. It
// says so, and nothing runs, is installed or is left behind.
TEST(InstallerHandoff, APackageDoesNotUpdateACopy) {
  const std::string engine = file_contents(TIDEWICK_SCRIPTED_ENGINE);
  ASSERT_FALSE(engine.empty());
  TempDir downloads, installed, copy, system, control;
  std::ofstream(system.file("msiexec.exe"), std::ios::binary) << engine;
  std::ofstream(copy.file("tidewick.exe"), std::ios::binary) << engine;
  ScopedEnv mode("SCRIPTED_ENGINE_MODE", "where");
  ScopedEnv out("SCRIPTED_ENGINE_RECORD", control.file("where"));
  const Registration registered(installed.path());
  {
    auto package = checked_msi_package(downloads.path(), system.path(), registered);
    ASSERT_TRUE(package);
    const Status installed_copy = package->install(copy.path(), "1.2.3");
    ASSERT_FALSE(installed_copy);
    EXPECT_EQ(installed_copy.error(),
              "this copy of the Launcher in " + copy.path() +
                  " is not the install Windows knows of, and a Windows Installer package updates "
                  "only that install; nothing was installed");
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(std::filesystem::exists(control.file("where")));
  EXPECT_TRUE(files_in(downloads.path()).empty());
  EXPECT_TRUE(files_in(installed.path()).empty());
  EXPECT_EQ(file_contents(copy.file("tidewick.exe")), engine);
}

// The waiter follows the executable installer too and starts the new
// release on trial. A release that does not start (ends, crashes, hangs with
// no window, cannot be loaded, or shows its window but loses its Engine) is
// ended with all it started, the earlier release is put back whole (a file
// only the new one had goes, the user's own file stays), the failure is
// logged with what was seen, its version is refused from then on, and the
// earlier Launcher starts. A release that starts is kept, and what was kept
// of the earlier one goes. (Test builds shorten the trial: the Engine must
// run 1.5 s, the whole may take 6 s.)
TEST(InstallerHandoff, AReleaseThatDoesNotStartIsTakenBack) {
  const std::string scripted = file_contents(TIDEWICK_SCRIPTED_ENGINE);
  const std::string stand_in = file_contents(TIDEWICK_RELEASE_STAND_IN);
  ASSERT_FALSE(scripted.empty());
  ASSERT_FALSE(stand_in.empty());
  struct Case {
    std::string what;
    std::string behaviour;  // the stand-in's, or "" for a file that is no program
    bool starts;
    std::string seen;  // part of what the log says was seen
  };
  const std::vector<Case> cases = {
      {"it exits at once", "exit", false, "the Launcher ended with exit code 0 after"},
      {"it crashes", "crash", false, "the Launcher crashed (exception 0xC0000005)"},
      {"it hangs with no window", "hang", false, "not started in time: the page had not shown"},
      {"it cannot be loaded", "", false, "the Launcher could not be started: "},
      {"it shows its window but its Engine dies", "engine-dies", false,
       "its Engine ended with exit code 3"},
      {"it starts", "good", true, ""},
  };
  const std::map<std::string, std::string> earlier = {{"tidewick.exe", scripted},
                                                      {"tidewick-desk.exe", "the earlier Engine"},
                                                      {"WebView2Loader.dll", "the earlier loader"},
                                                      {"notes.txt", "the user's own"}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir downloads, install, release, control;
    const std::string version =
        "7." + std::to_string(::GetCurrentProcessId()) + "." + std::to_string(index++);
    write_folder(install.path(), earlier);
    const std::map<std::string, std::string> next = {
        {"tidewick.exe",
         c.behaviour.empty() ? std::string("MZ and nothing of a program") : stand_in},
        {"tidewick-desk.exe", scripted},
        {"WebView2Loader.dll", "the new loader"},
        {"tidewick.ico", c.behaviour}};
    write_folder(release.path(), next);
    ScopedEnv mode("SCRIPTED_ENGINE_MODE", "where");
    ScopedEnv out("SCRIPTED_ENGINE_RECORD", control.file("where"));
    ScopedEnv files("TIDEWICK_TEST_RELEASE_FILES", release.path());
    ScopedEnv limits("TIDEWICK_TEST_TRIAL_LIMITS_MS", "6000,1500");
    ScopedEnv pid("TIDEWICK_TEST_ENGINE_PID_FILE", control.file("engine-pid"));

    // The stand-in is the installer.
    auto package = checked_package(
        downloads.path(), InstallerPrograms{L"", widen(TIDEWICK_LAUNCHER_PROGRAM)}, stand_in);
    ASSERT_TRUE(package);
    const Status installed = package->install(install.path(), version);
    ASSERT_TRUE(installed) << installed.error();
    package.reset();  // the Launcher ends

    const auto log_path = default_log_path();
    ASSERT_TRUE(log_path) << log_path.error();
    const std::string verdict =
        c.starts ? version + " has started in " + install.path() + ": "
                 : version + " did not start in " + install.path() + ", so it is taken back: ";
    std::string line;
    ASSERT_TRUE(eventually(
        [&] {
          const std::string log = read_file(log_path->string());
          const std::size_t at = log.find(verdict);
          if (at == std::string::npos) return false;
          line = log.substr(at, log.find('\n', at) - at);
          return true;
        },
        std::chrono::seconds(60)));
    EXPECT_NE(line.find(c.seen), std::string::npos) << line;
    const auto refused = diagnostics::state_file_path(update::kRefusedVersionsFile);
    ASSERT_TRUE(refused) << refused.error();
    const auto engine_pid =
        static_cast<DWORD>(std::atol(read_file(control.file("engine-pid")).c_str()));
    const HANDLE engine =
        engine_pid ? ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, engine_pid) : nullptr;
    const std::vector<std::pair<std::string, std::filesystem::path>> names = {
        {"Launcher", std::filesystem::path(install.path()) / "tidewick.exe"}};
    if (!c.starts) {
      // The earlier Launcher starts, from the earlier release put back.
      EXPECT_TRUE(eventually([&] { return events_in(control.file("where")).size() >= 2; },
                             std::chrono::seconds(30)));
      EXPECT_EQ(sequence(events_in(control.file("where")), names),
                (std::vector<std::string>{"start Launcher", "end Launcher"}));
      EXPECT_EQ(folder_contents(install.path()), earlier);
      EXPECT_NE(read_file(refused->string()).find(version + "\n"), std::string::npos);
      // Its Engine was ended with it.
      if (engine) {
        EXPECT_EQ(::WaitForSingleObject(engine, 10000), WAIT_OBJECT_0);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_TRUE(events_in(control.file("where")).empty());
      auto kept = next;
      kept["notes.txt"] = "the user's own";
      EXPECT_EQ(folder_contents(install.path()), kept);
      EXPECT_EQ(read_file(refused->string()).find(version + "\n"), std::string::npos);
      ASSERT_TRUE(engine);
      EXPECT_EQ(::WaitForSingleObject(engine, 0), static_cast<DWORD>(WAIT_TIMEOUT));
      for (const auto& program : programs_running_from(widen(install.path()))) {
        ::TerminateProcess(program.handle(), 0);
        ::WaitForSingleObject(program.handle(), 10000);
      }
    }
    if (engine) ::CloseHandle(engine);
    // What was kept of the earlier release is gone.
    const auto folders = files_in(downloads.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(folders[0] / "earlier"); },
                           std::chrono::seconds(10)));
  }
}

// A take-back that could not finish (here a file of the new release is held
// open; a kill or a power cut leaves the same) keeps its journal, and the
// next start of the Launcher in that folder finishes it before anything
// else, then starts again from its path: the earlier release runs, whole.
TEST(InstallerHandoff, ATakeBackCutShortIsFinishedByTheNextStart) {
  const std::string scripted = file_contents(TIDEWICK_SCRIPTED_ENGINE);
  const std::filesystem::path launcher(TIDEWICK_LAUNCHER_PROGRAM);
  const std::string loader =
      file_contents((launcher.parent_path() / "WebView2Loader.dll").string());
  ASSERT_FALSE(loader.empty());
  TempDir downloads, install, control;
  const std::map<std::string, std::string> earlier = {{"tidewick.exe", scripted},
                                                      {"tidewick-desk.exe", "the earlier Engine"}};
  write_folder(install.path(), earlier);
  const std::wstring dir = widen(install.path());
  const std::wstring kept = widen(downloads.path()) + L"\\earlier";
  ASSERT_TRUE(keep_earlier_release(dir, update::InstallerKind::kExecutable, kept));
  // The new release: a Launcher that cannot start, as far as the test goes.
  write_folder(install.path(), {{"tidewick.exe", file_contents(launcher.string())},
                                {"tidewick-desk.exe", "the new Engine"},
                                {"WebView2Loader.dll", loader}});
  {
    const HANDLE held = ::CreateFileW((dir + L"\\tidewick.exe").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Status back = take_back(dir, kept, "7.0.0");
    ::CloseHandle(held);
    ASSERT_FALSE(back);
    EXPECT_NE(back.error().find("tidewick.exe (the new file cannot be removed)"), std::string::npos)
        << back.error();
  }
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(install.path()) / ".take-back"));

  ScopedEnv mode("SCRIPTED_ENGINE_MODE", "where");
  ScopedEnv out("SCRIPTED_ENGINE_RECORD", control.file("where"));
  PROCESS_INFORMATION started = start_with(dir + L"\\tidewick.exe", {});
  ASSERT_TRUE(started.hProcess);
  EXPECT_EQ(::WaitForSingleObject(started.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(started.hProcess, &code);
  EXPECT_EQ(code, 0u);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  ASSERT_TRUE(eventually([&] { return events_in(control.file("where")).size() >= 2; },
                         std::chrono::seconds(30)));
  EXPECT_EQ(
      sequence(events_in(control.file("where")),
               {{"the earlier Launcher", std::filesystem::path(install.path()) / "tidewick.exe"}}),
      (std::vector<std::string>{"start the earlier Launcher", "end the earlier Launcher"}));
  // What ran while it was put back was set aside, and goes with a later
  // start or install.
  auto contents = folder_contents(install.path());
  contents.erase(".replaced-taken-back");
  EXPECT_EQ(contents, earlier);
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace tidewick::platform
