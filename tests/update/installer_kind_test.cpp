/*
 * Feeds byte strings to recognise_installer and compares the kind it reports, with no files
 * involved. pe_image builds the smallest accepted executable, and the table derives most
 * executable flaws from it.
 */
#include "update/installer_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace tidewick::update {
namespace {

// The smallest PE layout: an MS-DOS header whose e_lfanew (at 0x3C) points
// at "PE\0\0".
std::string pe_image(std::uint32_t signature_at = 0x80, std::size_t size = 0x200) {
  std::string image(size, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  // The offset is stored lowest byte first: 0x1FE becomes FE 01 00 00.
  for (int i = 0; i < 4; ++i) image[0x3C + i] = static_cast<char>((signature_at >> (8 * i)) & 0xFF);
  // A signature that would not fit is left out: 0x1FE + 4 is 0x202, past the 0x200 bytes of the
  // image.
  if (signature_at + 4 <= size) image.replace(signature_at, 4, std::string("PE\0\0", 4));
  return image;
}

TEST(InstallerKind, ToldByContentNeverByName) {
  // The length is 8 signature bytes plus 19 of text.
  const std::string compound(
      "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
      "rest of the package",
      27);
  struct Case {
    const char* what;
    std::string bytes;
    InstallerKind expected;
  };
  std::string wrong_signature = pe_image();
  // Offset 0x81 holds the E of the signature at 0x80.
  wrong_signature[0x81] = 'X';
  const Case cases[] = {
      {"an executable", pe_image(), InstallerKind::kExecutable},
      {"a Windows Installer package", compound, InstallerKind::kWindowsInstaller},
      {"nothing", "", InstallerKind::kUnknown},
      {"an MS-DOS program without a PE header", wrong_signature, InstallerKind::kUnknown},
      {"a header pointing past the end", pe_image(0x1FE), InstallerKind::kUnknown},
      {"a header pointing into itself", pe_image(0x10), InstallerKind::kUnknown},
      {"a truncated executable", pe_image().substr(0, 40), InstallerKind::kUnknown},
      {"a truncated compound file", compound.substr(0, 7), InstallerKind::kUnknown},
      {"a gzip archive", std::string("\x1F\x8B\x08\x00", 4) + std::string(100, 'x'),
       InstallerKind::kUnknown},
      {"a script", "#!/bin/sh\necho hello\n", InstallerKind::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recognise_installer(c.bytes), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tidewick::update
