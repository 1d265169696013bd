// Telling the registered install from a copy of the Launcher elsewhere: the
// uninstall entry's folder, and folders compared as the file system sees them.
#include "platform/windows/registered_install.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "platform/windows/text.h"
#include "support/test_app.h"

namespace tidewick::platform {
namespace {

using testing::TempDir;

std::wstring upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

TEST(RegisteredInstall, TheUninstallEntryNamesTheFolderOrNothing) {
  // A key of the test's own, not the real entry that other tests install.
  const std::wstring key =
      L"Software\\tidewick-test-registered-" + std::to_wstring(::GetCurrentProcessId());
  EXPECT_EQ(registered_install_folder(HKEY_CURRENT_USER, key), std::nullopt);

  const std::wstring folder = L"C:\\Users\\한글 이름\\AppData\\Local\\Programs\\tidewick";
  for (const std::wstring& value : {std::wstring(), folder}) {
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", REG_SZ, value.c_str(),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    const auto found = registered_install_folder(HKEY_CURRENT_USER, key);
    if (value.empty()) {
      EXPECT_EQ(found, std::nullopt);
    } else {
      EXPECT_EQ(found, value);
    }
  }
  ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(RegisteredInstall, FoldersAreTheSameByIdentityNotBySpelling) {
  TempDir install, copy;
  const std::wstring dir = widen(install.path());
  const std::wstring missing = dir + L"\\gone";
  struct Case {
    std::wstring a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {dir, dir, true},
      {dir, dir + L"\\", true},
      {dir, upper(dir), true},
      {dir, dir + L"\\.", true},
      {dir, dir + L"\\gone\\..", true},
      {dir, widen(copy.path()), false},
      {missing, upper(missing) + L"\\", true},  // by path, when it cannot be opened
      {missing, dir, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_folder(c.a, c.b), c.same) << narrow(c.a) << " / " << narrow(c.b);
  }
}

}  // namespace
}  // namespace tidewick::platform
