// Images of the embedded controller's flash for boards and tests: an EC
// firmware image (the range EC1_FLASH_START..EC1_FLASH_END, with its version
// text at EC1_VERSION_OFFSET) and a key-firmware image (one block at
// EC_WINKEY_FLASH_START, its 16-bit version at EC_WINKEY_VERSION_OFFSET).
// The other bytes are a pseudo-random fill chosen by `seed`, so that two
// images of different seeds differ in every block and sums tell them apart.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Board/Services/FirmwareVolumes.h"

namespace vboard::ec {

std::vector<std::uint8_t> Ec1Image(const std::string& version, std::uint32_t seed);
std::vector<std::uint8_t> WinKeyImage(std::uint16_t version, std::uint32_t seed);

// Writes an image into a flash array at its place (`flash` is the EC's whole
// flash).
void PlaceEc1(std::span<std::uint8_t> flash, std::span<const std::uint8_t> image);
void PlaceWinKey(std::span<std::uint8_t> flash, std::span<const std::uint8_t> image);

// A firmware volume with the EC firmware of `ec1Version` and the key
// firmware of `winKeyVersion` for both panels, as the firmware carries them
// (a fill of their own, so that every block differs from a provisioned EC's).
inline constexpr std::uint32_t kVolumeImageSeed = 2;
FirmwareVolumeConfig Volume(const std::string& ec1Version, std::uint16_t winKeyVersion);

}  // namespace vboard::ec
