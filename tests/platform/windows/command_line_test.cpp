// The command line of a new process against the system's own parser.
#include "platform/windows/command_line.h"

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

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

}  // namespace
}  // namespace tidewick::platform
