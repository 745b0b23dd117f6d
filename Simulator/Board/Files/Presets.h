// Ready-made boards by name. Each preset is a function that builds its
// BoardConfig (most start from the stock board and change a few things) and
// a one-line description; adding a preset is one function and one row of
// the table in Presets.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Board/BoardConfig.h"

namespace vboard {

struct Preset {
  std::string name;
  std::string description;
  BoardConfig (*make)();
};

// Every preset, in the order `vboard presets` lists them.
const std::vector<Preset>& Presets();
const Preset* FindPreset(std::string_view name);
// The board a preset describes, with its name and description filled in.
BoardConfig PresetBoard(const Preset& preset);
// "stock, ...": the names, for messages.
std::string PresetNames();

// The preset a board starts from when nothing else is named.
inline constexpr std::string_view kDefaultPreset = "stock";

// The firmware version of the capsule that the capsule-on-esp preset leaves
// on the system partition: the version of the running firmware, so the
// resource table reports the update as a success.
inline constexpr std::uint32_t kCapsuleOnEspVersion = 0x601;

}  // namespace vboard
