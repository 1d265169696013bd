#include "platform/linux/browser_gio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_app.h"

namespace tidewick::platform {
namespace {

using tidewick::testing::ScopedEnv;
using tidewick::testing::TempDir;

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Comes first: GLib reads the XDG folders once per process.
TEST(GioBrowserOpener, HandsTheWholeUrlToTheDefaultHandlerAsOneArgument) {
  TempDir desktop;
  // A stand-in browser registered as the default for https: links; it writes
  // the one argument it was given to a file.
  write(desktop.file("record.py"), "import sys\nopen(sys.argv[1], 'w').write(sys.argv[2])\n");
  write(desktop.file("data/applications/tidewick-test-browser.desktop"),
        "[Desktop Entry]\nType=Application\nName=Test browser\nExec=/usr/bin/python3 " +
            desktop.file("record.py") + " " + desktop.file("opened.txt") +
            " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
  write(desktop.file("config/mimeapps.list"),
        "[Default Applications]\nx-scheme-handler/https=tidewick-test-browser.desktop\n");
  ScopedEnv data_home("XDG_DATA_HOME", desktop.file("data"));
  ScopedEnv data_dirs("XDG_DATA_DIRS", desktop.file("none"));
  ScopedEnv config_home("XDG_CONFIG_HOME", desktop.file("config"));
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", desktop.file("none"));

  const std::string url =
      "https://accounts.example.test/o/oauth2/v2/auth?client_id=a.b&redirect_uri=http%3A%2F%2F127."
      "0.0.1%3A5%2F&scope=openid%20email&x=$(id)&y=`id`;z='q'";
  GioBrowserOpener opener;
  const auto opened = opener.open(url);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(tidewick::testing::eventually(
      [&] { return std::filesystem::exists(desktop.file("opened.txt")); }));
  EXPECT_TRUE(tidewick::testing::eventually(
      [&] { return tidewick::testing::read_file(desktop.file("opened.txt")) == url; }));
}

// A machine without a desktop: no program opens web pages. Empty XDG
// folders, or, when the test above ran first in this process, its folders,
// which name a handler for https: links only.
TEST(GioBrowserOpener, ReportsNoBrowserWhenNothingOpensWebPages) {
  TempDir empty;
  ScopedEnv data_home("XDG_DATA_HOME", empty.file("data"));
  ScopedEnv data_dirs("XDG_DATA_DIRS", empty.file("none"));
  ScopedEnv config_home("XDG_CONFIG_HOME", empty.file("config"));
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", empty.file("none"));
  GioBrowserOpener opener;
  for (const char* url :
       {"http://127.0.0.1:9/o/oauth2/v2/auth?client_id=a", "tidewick-no-such-scheme://x"}) {
    const auto opened = opener.open(url);
    ASSERT_FALSE(opened.ok()) << url;
    EXPECT_TRUE(opened.no_browser()) << url << ": " << opened.error();
    EXPECT_FALSE(opened.error().empty());
  }
}

}  // namespace
}  // namespace tidewick::platform
