// The command line of a new process against the system's own parser.
#include "platform/windows/command_line.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include "platform/windows/installer_command.h"

namespace tidewick::platform {
namespace {

std::vector<std::wstring> parse(const std::wstring& command_line) {
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::wstring> argv(parsed, parsed + count);
  ::LocalFree(parsed);
  return argv;
}

TEST(CommandLine, CommandLineToArgvWGivesBackEveryArgument) {
  const std::vector<std::vector<std::wstring>> cases = {
      {L"C:\\Program Files\\tidewick\\tidewick-desk.exe", L"--headless"},
      {L"C:\\e.exe", L""},
      {L"C:\\e.exe", L"two words", L"tab\there"},
      {L"C:\\e.exe", L"say \"hi\"", L"\"", L"\"\""},
      {L"C:\\e.exe", L"C:\\dir\\", L"C:\\dir with space\\", L"a\\\\b", L"a\\\"b"},
      {L"C:\\e.exe", L"\\\\server\\share\\", L"trailing\\\\"},
      {L"C:\\작업 폴더\\e.exe", L"한글 인자", L"--x=\"y z\""},
      {L"C:\\e.exe", L"& del *", L"| calc", L"%PATH%", L"^"},
  };
  for (const auto& argv : cases) {
    const std::wstring line = quote_command_line(argv);
    EXPECT_EQ(parse(line), argv) << std::string(line.begin(), line.end());
  }
}

// Neither kind of installer is asked to start the Launcher again when it is
// done: the waiter that follows it starts the new release on trial.
TEST(CommandLine, InstallersRunWithAProgressWindowOnly) {
  const std::wstring dir = L"C:\\Users\\한글 이름\\AppData\\Local\\Programs\\tidewick";
  const std::wstring temp = L"C:\\Users\\한글 이름\\AppData\\Local\\Temp\\";
  struct Case {
    update::InstallerKind kind;
    InstallTarget target;
    std::wstring installer;
    std::wstring program;
    std::vector<std::wstring> argv;
  };
  const std::vector<Case> cases = {
      {update::InstallerKind::kExecutable,
       InstallTarget::kRegisteredInstall,
       temp + L"tidewick-setup-1.exe",
       temp + L"tidewick-setup-1.exe",
       // "/D=" is the rest of the line; the parser splits it at the space.
       {temp + L"tidewick-setup-1.exe", L"/PASSIVE", L"/D=C:\\Users\\한글",
        L"이름\\AppData\\Local\\Programs\\tidewick"}},
      // A copy elsewhere is installed into without taking over the registration.
      {update::InstallerKind::kExecutable,
       InstallTarget::kCopy,
       temp + L"tidewick-setup-1.exe",
       temp + L"tidewick-setup-1.exe",
       {temp + L"tidewick-setup-1.exe", L"/PASSIVE", L"/NOREGISTER", L"/D=C:\\Users\\한글",
        L"이름\\AppData\\Local\\Programs\\tidewick"}},
      {update::InstallerKind::kWindowsInstaller,
       InstallTarget::kRegisteredInstall,
       temp + L"tidewick-setup-2.msi",
       L"C:\\windows\\system32\\msiexec.exe",
       {L"C:\\windows\\system32\\msiexec.exe", L"/i", temp + L"tidewick-setup-2.msi", L"/passive",
        L"/norestart"}},
  };
  for (const auto& c : cases) {
    const auto command =
        installer_command(c.kind, c.installer, dir, L"C:\\windows\\system32", c.target);
    EXPECT_EQ(command.program, c.program);
    EXPECT_EQ(parse(command.command_line), c.argv);
    if (c.kind == update::InstallerKind::kExecutable) {
      EXPECT_TRUE(command.command_line.ends_with(L" /D=" + dir));
    }
  }
}

}  // namespace
}  // namespace tidewick::platform
