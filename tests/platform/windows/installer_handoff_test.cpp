// The hand-off of a checked installer: from the moment it is checked until it
// has started, the file that will run cannot change, and it is that very file
// which runs.
#include <gtest/gtest.h>

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/installer.h"
#include "platform/windows/text.h"
#include "support/test_app.h"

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

TEST(InstallerHandoff, TheCheckedFileIsHeldAgainstChangeAndIsTheOneThatRuns) {
  TempDir downloads, install, record;
  // A PE image stands in for the installer: it writes where it runs from.
  std::ifstream engine(TIDEWICK_SCRIPTED_ENGINE, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(engine)),
                          std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());

  auto package = create_package_file(downloads.path());
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE((*package)->append(image));
  auto checked = (*package)->contents();  // what the signature check reads
  ASSERT_TRUE(checked) << checked.error();
  ASSERT_EQ(*checked, image);

  const auto held = files_in(downloads.path());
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
  ASSERT_TRUE((*package)->install(install.path()));
  ASSERT_TRUE(eventually([&] { return !read_file(record.file("where")).empty(); },
                         std::chrono::seconds(60)));
  std::error_code error;
  EXPECT_TRUE(std::filesystem::equivalent(widen(read_file(record.file("where"))), held[0], error))
      << read_file(record.file("where")) << " is not " << held[0].string();
}

TEST(InstallerHandoff, AFileThatIsNoInstallerIsDeletedWithItsPackage) {
  TempDir downloads;
  {
    auto package = create_package_file(downloads.path());
    ASSERT_TRUE(package) << package.error();
    ASSERT_TRUE((*package)->append("not an installer"));
    ASSERT_TRUE((*package)->contents());
    EXPECT_FALSE((*package)->install(downloads.path()));
  }
  EXPECT_TRUE(files_in(downloads.path()).empty());
}

}  // namespace
}  // namespace tidewick::platform
