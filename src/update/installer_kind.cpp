/*
 * Tells the kind of an installer from its leading bytes, checking lengths before reading, so that
 * short or empty input comes out as unknown.
 */
#include "update/installer_kind.h"

#include <cstdint>

namespace tidewick::update {
namespace {

std::uint32_t little_endian_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Through unsigned char, or a byte from 0x80 up could be sign-extended over the higher bits.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

// An MS-DOS header ("MZ") whose e_lfanew points at the "PE\0\0" signature.
bool is_pe_image(std::string_view bytes) {
  constexpr std::size_t kDosHeaderSize = 64;
  constexpr std::size_t kNewHeaderOffset = 0x3C;
  if (bytes.size() < kDosHeaderSize || bytes.substr(0, 2) != "MZ") return false;
  const std::uint32_t pe = little_endian_u32(bytes, kNewHeaderOffset);
  // The size is at least 64 here, so the subtraction cannot wrap; it leaves room for the four
  // signature bytes.
  if (pe < kDosHeaderSize || pe > bytes.size() - 4) return false;
  return bytes.substr(pe, 4) == std::string_view("PE\0\0", 4);
}

}  // namespace

InstallerKind recognise_installer(std::string_view bytes) {
  constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (bytes.substr(0, kCompoundFile.size()) == kCompoundFile)
    return InstallerKind::kWindowsInstaller;
  if (is_pe_image(bytes)) return InstallerKind::kExecutable;
  return InstallerKind::kUnknown;
}

}  // namespace tidewick::update
