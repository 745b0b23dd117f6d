// The video BIOS table the platform hands the graphics driver, built from a
// JSON description (docs/board-file.md, "display"):
//
//   {
//     "panel": {                     // absent or null: no built-in panel
//       "device_type": 20,           // VBT device type of the panel's child entry
//       "interface": 4,              // panel interface type
//       "index": 0,                  // panel index (0-15)
//       "width": 1366, "height": 768,// the panel's detailed timing
//       "own_edid": false,           // the panel has an EDID of its own
//       "bpp24": true,               // 24 bits per pixel (else 18)
//       "pwm_hz": 200, "level": 200, // backlight PWM frequency and default level
//       "power_on_delay_us": 0, "backlight_on_delay_us": 0, "power_off_delay_us": 0, "power_cycle_delay_us": 0,
//       "dsi": [0, 0, 0, 0]          // D-PHY, max return packet, LP byte clock, clock-lane switching
//     },
//     "outputs": [                   // child entries 1-7
//       {"handle": 4, "device_type": 11, "port": 2}
//     ],
//     "combinations": [[8, 0, 0], [4, 0, 0], [8, 4, 0]]  // block 253 triples
//   }
//
// Fields left out take the values shown. The table has the signature
// header, the data-block header, and blocks 2, 12, 40, 42, 43, 51 and 253.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

namespace vboard {

struct VbtError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Throws VbtError for a description it cannot build (with the field's name).
std::vector<std::uint8_t> BuildVbt(const nlohmann::json& description);

// A raw data block appended to a VBT built from blocks (tests of odd tables).
struct VbtBlock {
  std::uint8_t id = 0;
  std::vector<std::uint8_t> data;
};
// A table with the headers and exactly these blocks.
std::vector<std::uint8_t> BuildVbtFromBlocks(const std::vector<VbtBlock>& blocks);

}  // namespace vboard
