// Files for the touch controller model, as the firmware volume carries them
// for the board's touch updater:
//  - firmware files: the image's frames (TouchController.h gives the frame
//    format the model's bootloader checks) as text of hexadecimal digit
//    pairs;
//  - raw configuration files: four header lines, then one line per
//    configuration object instance, "TYPE INSTANCE SIZE BYTE...", all hex;
//  - serial-data files: opaque bytes the firmware streams into the
//    controller's serial data command object;
// and the controller states those files bring it to, so a board can start
// up to date or with something due.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Board/Services/FirmwareVolumes.h"
#include "Devices/TouchController.h"

namespace vboard::touchfiles {

struct FirmwareLayout {
  std::uint8_t family = TOUCH_FAMILY_ID;
  std::uint8_t variant = 0x01;
  std::uint8_t version = TOUCH_TARGET_VERSION;
  std::uint8_t build = TOUCH_TARGET_BUILD;
  std::size_t imageBytes = 4 * 276;  // frames of frameBytes, the last one shorter when it does not divide
  std::size_t frameBytes = 276;      // length field + payload + CRC; at least 2 + 3 + the header
};

// The firmware the board's volume carries: the target version, 32 frames.
FirmwareLayout DefaultFirmware();

// The binary image: frames, the first one carrying the firmware header.
std::vector<std::uint8_t> FirmwareImage(const FirmwareLayout& layout);
// The image as a firmware file: two upper-case (or lower-case) hex digits per byte.
std::string FirmwareText(std::span<const std::uint8_t> image, bool lowerCase = false);

// Configuration memory (TouchController::ConfigSize() bytes) made from
// `seed` whose checksum is `checksum`: the user-data object's first three
// bytes are chosen to reach it.
std::vector<std::uint8_t> ConfigMemory(std::uint32_t checksum, std::uint32_t seed);
// The raw configuration file that writes `config` object by object.
std::string RawConfigFile(std::span<const std::uint8_t> config, const std::string& lineEnd = "\r\n");
// One line of a raw configuration file for any object (also one the
// controller lacks), with its tokens as given.
std::string RawConfigLine(std::uint8_t type, unsigned instance, std::span<const std::uint8_t> data,
                          const std::string& lineEnd = "\r\n");
std::string RawConfigHeader(const std::string& lineEnd = "\r\n");

std::vector<std::uint8_t> SerialDataFile(std::size_t size, std::uint32_t seed);
// The stream the controller keeps after the firmware sent `file` with `productId`.
std::vector<std::uint8_t> SerialStream(std::uint16_t productId, std::span<const std::uint8_t> file);

enum class Panel { Wintek, Cando };

struct PanelFiles {
  std::uint32_t checksum = 0;
  std::uint16_t productId = 0;
  std::vector<std::uint8_t> config;      // configuration memory
  std::string rawConfig;                 // its raw configuration file
  std::vector<std::uint8_t> serialData;  // the serial-data file
};

// The files that bring the controller to the panel's expected checksum and
// product ID.
PanelFiles ForPanel(Panel panel);

// A controller state: running `firmware`, holding the panel's configuration
// and serial data (up to date for that panel when the firmware is the
// target one).
TouchControllerState UpToDateState(Panel panel);
// The state a controller leaves the factory with: target-less firmware
// fields as given, a blank configuration, no serial data.
TouchControllerState FactoryState(std::uint8_t variant, std::uint8_t version, std::uint8_t build);

// The firmware volume the touch updater reads: the firmware file (an image of
// `layout`) and both panels' configuration and serial-data files.
FirmwareVolumeConfig TouchFirmwareVolume(const FirmwareLayout& layout = DefaultFirmware());
// Replaces the file `name` in the first volume that holds it (or adds it to
// the last volume, or to a new one).
void PutVolumeFile(std::vector<FirmwareVolumeConfig>& volumes, const EFI_GUID& name, std::vector<std::uint8_t> bytes);

}  // namespace vboard::touchfiles
