#include "Board/Storage/EcImages.h"

#include <algorithm>
#include <stdexcept>

#include <Platform/EmbeddedController.h>

namespace vboard::ec {

namespace {
void Fill(std::vector<std::uint8_t>& bytes, std::uint32_t seed) {
  std::uint32_t x = seed * 2654435761u + 0x9E3779B9u;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
}
}  // namespace

std::vector<std::uint8_t> Ec1Image(const std::string& version, std::uint32_t seed) {
  if (version.size() > EC_VERSION_MAX_CHARS) throw std::invalid_argument("an EC version text has at most 31 characters");
  std::vector<std::uint8_t> image(EC1_FLASH_END - EC1_FLASH_START);
  Fill(image, seed);
  std::fill_n(image.begin() + EC1_VERSION_OFFSET, EC_VERSION_READ_SIZE, 0);
  std::copy(version.begin(), version.end(), image.begin() + EC1_VERSION_OFFSET);
  return image;
}

std::vector<std::uint8_t> WinKeyImage(std::uint16_t version, std::uint32_t seed) {
  std::vector<std::uint8_t> image(EC_WINKEY_FLASH_END - EC_WINKEY_FLASH_START);
  Fill(image, seed ^ 0x5A5A5A5Au);
  image[EC_WINKEY_VERSION_OFFSET] = static_cast<std::uint8_t>(version);
  image[EC_WINKEY_VERSION_OFFSET + 1] = static_cast<std::uint8_t>(version >> 8);
  return image;
}

void PlaceEc1(std::span<std::uint8_t> flash, std::span<const std::uint8_t> image) {
  if (image.size() > EC1_FLASH_END - EC1_FLASH_START || flash.size() < EC1_FLASH_END) {
    throw std::invalid_argument("the EC firmware image does not fit its range");
  }
  std::copy(image.begin(), image.end(), flash.begin() + EC1_FLASH_START);
}

void PlaceWinKey(std::span<std::uint8_t> flash, std::span<const std::uint8_t> image) {
  if (image.size() > EC_WINKEY_FLASH_END - EC_WINKEY_FLASH_START || flash.size() < EC_WINKEY_FLASH_END) {
    throw std::invalid_argument("the key firmware image does not fit its range");
  }
  std::copy(image.begin(), image.end(), flash.begin() + EC_WINKEY_FLASH_START);
}

FirmwareVolumeConfig Volume(const std::string& ec1Version, std::uint16_t winKeyVersion) {
  const EFI_GUID ec1 = EC_FW_FILE_GUID;
  const EFI_GUID wintek = EC_WINKEY_WINTEK_FILE_GUID;
  const EFI_GUID cando = EC_WINKEY_CANDO_FILE_GUID;
  FirmwareVolumeConfig volume;
  volume.files.push_back({ec1, {}, Ec1Image(ec1Version, kVolumeImageSeed)});
  volume.files.push_back({wintek, {}, WinKeyImage(winKeyVersion, kVolumeImageSeed)});
  volume.files.push_back({cando, {}, WinKeyImage(winKeyVersion, kVolumeImageSeed + 1)});
  return volume;
}

}  // namespace vboard::ec
