#include "Board/Storage/Vbt.h"

#include <cstring>
#include <numeric>
#include <string>

#include "Devices/EdidEeprom.h"

#include <Platform/Vbt.h>

namespace vboard {

namespace {
using Json = nlohmann::json;

constexpr unsigned kPanelIndexes = 16;

void Put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) b.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t Number(const Json& object, const char* key, std::uint64_t fallback, std::uint64_t max,
                     const std::string& where) {
  if (!object.contains(key)) return fallback;
  const auto& v = object.at(key);
  if (!v.is_number_integer() || v.get<std::int64_t>() < 0 || v.get<std::uint64_t>() > max) {
    throw VbtError(where + "." + key + ": an unsigned number up to " + std::to_string(max) + " is expected");
  }
  return v.get<std::uint64_t>();
}

bool Flag(const Json& object, const char* key, bool fallback, const std::string& where) {
  if (!object.contains(key)) return fallback;
  if (!object.at(key).is_boolean()) throw VbtError(where + "." + key + ": true or false is expected");
  return object.at(key).get<bool>();
}

// A block's data bytes (offsets in the constants count from the ID byte).
struct Block {
  std::uint8_t id;
  std::vector<std::uint8_t> bytes;  // ID, size, data
  Block(std::uint8_t id, std::size_t dataSize) : id(id), bytes(VBT_BLOCK_HEADER_SIZE + dataSize, 0) {
    bytes[0] = id;
    Put(bytes, 1, dataSize, 2);
  }
};

std::vector<std::uint8_t> Assemble(const std::vector<std::vector<std::uint8_t>>& blocks) {
  std::vector<std::uint8_t> vbt(VBT_FIRST_BLOCK_OFFSET, 0);
  std::memcpy(vbt.data(), "$VBT KP630X         ", 20);
  Put(vbt, 20, 100, 2);  // version
  Put(vbt, VBT_HEADER_SIZE_OFFSET, VBT_HEADER_SIZE, 2);
  Put(vbt, VBT_BDB_OFFSET_OFFSET, VBT_HEADER_SIZE, 4);
  std::memcpy(vbt.data() + VBT_HEADER_SIZE, VBT_BDB_SIGNATURE, 16);
  Put(vbt, VBT_HEADER_SIZE + 16, 200, 2);  // data-block version
  Put(vbt, VBT_HEADER_SIZE + 18, VBT_BDB_HEADER_SIZE, 2);
  for (const auto& b : blocks) vbt.insert(vbt.end(), b.begin(), b.end());
  if (vbt.size() > 0xFFFF) throw VbtError("the VBT would be larger than 65535 bytes");
  Put(vbt, VBT_SIZE_OFFSET, vbt.size(), 2);
  Put(vbt, VBT_HEADER_SIZE + 20, vbt.size() - VBT_HEADER_SIZE, 2);
  unsigned sum = std::accumulate(vbt.begin(), vbt.end(), 0u);
  vbt[VBT_CHECKSUM_OFFSET] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  return vbt;
}
}  // namespace

std::vector<std::uint8_t> BuildVbtFromBlocks(const std::vector<VbtBlock>& blocks) {
  std::vector<std::vector<std::uint8_t>> raw;
  for (const auto& b : blocks) {
    Block block(b.id, b.data.size());
    std::copy(b.data.begin(), b.data.end(), block.bytes.begin() + VBT_BLOCK_HEADER_SIZE);
    raw.push_back(std::move(block.bytes));
  }
  return Assemble(raw);
}

std::vector<std::uint8_t> BuildVbt(const Json& description) {
  if (!description.is_object()) throw VbtError("vbt: an object is expected");
  Block children(VBT_BLOCK_CHILD_DEVICES, VBT_CHILD_TABLE_OFFSET + VBT_CHILD_ENTRY_COUNT * VBT_CHILD_ENTRY_SIZE -
                                              VBT_BLOCK_HEADER_SIZE);
  Block features(VBT_BLOCK_FEATURES, VBT_FEATURES_WORD_OFFSET + 2 - VBT_BLOCK_HEADER_SIZE);
  Block options(VBT_BLOCK_PANEL_OPTIONS, VBT_PANEL_BPP24_BITS_OFFSET + 2 - VBT_BLOCK_HEADER_SIZE);
  Block panels(VBT_BLOCK_PANEL_DATA, kPanelIndexes * VBT_PANEL_DATA_ENTRY_SIZE);
  Block backlight(VBT_BLOCK_BACKLIGHT, kPanelIndexes * VBT_BACKLIGHT_ENTRY_SIZE + VBT_BACKLIGHT_LEVEL_OFFSET);
  Block dsi(VBT_BLOCK_DSI, kPanelIndexes * VBT_DSI_ENTRY_SIZE + VBT_DSI_VALUES_OFFSET);
  Block combinations(VBT_BLOCK_COMBINATIONS, VBT_COMBINATION_COUNT_OFFSET + 2 - VBT_BLOCK_HEADER_SIZE);

  auto entry = [&](unsigned index) { return VBT_CHILD_TABLE_OFFSET + index * VBT_CHILD_ENTRY_SIZE; };

  if (description.contains("panel") && !description.at("panel").is_null()) {
    const Json& p = description.at("panel");
    const std::string where = "vbt.panel";
    if (!p.is_object()) throw VbtError(where + ": an object is expected");
    unsigned index = static_cast<unsigned>(Number(p, "index", 0, kPanelIndexes - 1, where));
    unsigned width = static_cast<unsigned>(Number(p, "width", 1366, 4095, where));
    unsigned height = static_cast<unsigned>(Number(p, "height", 768, 4095, where));
    Put(features.bytes, VBT_FEATURES_WORD_OFFSET, VBT_FEATURE_INTERNAL_PANEL, 2);
    Put(children.bytes, entry(0) + VBT_CHILD_HANDLE_OFFSET, VBT_HANDLE_PANEL, 2);
    Put(children.bytes, entry(0) + VBT_CHILD_DEVICE_TYPE_OFFSET, Number(p, "device_type", VBT_DEVICE_TYPE_MIPI_PANEL, 255, where), 1);
    Put(children.bytes, VBT_PANEL_INTERFACE_OFFSET, Number(p, "interface", 4, 255, where), 1);
    Put(options.bytes, VBT_PANEL_INDEX_OFFSET, index, 1);
    Put(options.bytes, VBT_PANEL_FLAGS_OFFSET, Flag(p, "own_edid", false, where) ? VBT_PANEL_FLAG_OWN_EDID : 0, 1);
    Put(options.bytes, VBT_PANEL_BPP24_BITS_OFFSET, Flag(p, "bpp24", true, where) ? 1u << index : 0, 2);
    std::size_t data = index * VBT_PANEL_DATA_ENTRY_SIZE;
    // The identification an EDID of the panel would carry: maker "VBD", product 0x0630.
    const std::uint8_t identification[10] = {0x58, 0x44, 0x30, 0x06, 0x01, 0, 0, 0, 1, 2024 - 1990};
    std::memcpy(panels.bytes.data() + data + 3, identification, sizeof identification);
    auto delay = [&](const char* key, std::size_t at) {
      Put(panels.bytes, data + at, Number(p, key, 0, VBT_PANEL_DELAY_MASK * VBT_PANEL_DELAY_UNIT_US, where) / VBT_PANEL_DELAY_UNIT_US, 2);
    };
    delay("power_on_delay_us", VBT_PANEL_POWER_ON_DELAY_OFFSET);
    delay("backlight_on_delay_us", VBT_PANEL_BACKLIGHT_ON_DELAY_OFFSET);
    delay("power_off_delay_us", VBT_PANEL_POWER_OFF_DELAY_OFFSET);
    delay("power_cycle_delay_us", VBT_PANEL_POWER_CYCLE_DELAY_OFFSET);
    auto dtd = DetailedTiming(width, height);
    std::copy(dtd.begin(), dtd.end(), panels.bytes.begin() + data + VBT_PANEL_DTD_OFFSET);
    std::size_t light = index * VBT_BACKLIGHT_ENTRY_SIZE;
    Put(backlight.bytes, light + VBT_BACKLIGHT_PWM_OFFSET, Number(p, "pwm_hz", 200, 0xFFFF, where), 2);
    Put(backlight.bytes, light + VBT_BACKLIGHT_LEVEL_OFFSET, Number(p, "level", 200, 255, where), 1);
    if (p.contains("dsi")) {
      const Json& values = p.at("dsi");
      if (!values.is_array() || values.size() != 4) throw VbtError(where + ".dsi: four numbers are expected");
      for (unsigned i = 0; i < 4; ++i) {
        if (!values[i].is_number_integer() || values[i].get<std::int64_t>() < 0 || values[i].get<std::uint64_t>() > 0xFFFFFFFFu) {
          throw VbtError(where + ".dsi: four 32-bit numbers are expected");
        }
        Put(dsi.bytes, index * VBT_DSI_ENTRY_SIZE + VBT_DSI_VALUES_OFFSET + 4 * i, values[i].get<std::uint64_t>(), 4);
      }
    }
  }

  if (description.contains("outputs")) {
    const Json& outputs = description.at("outputs");
    if (!outputs.is_array() || outputs.size() > VBT_CHILD_ENTRY_COUNT - 1) {
      throw VbtError("vbt.outputs: an array of at most " + std::to_string(VBT_CHILD_ENTRY_COUNT - 1) + " outputs is expected");
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const std::string where = "vbt.outputs[" + std::to_string(i) + "]";
      const Json& o = outputs[i];
      if (!o.is_object()) throw VbtError(where + ": an object is expected");
      std::size_t at = entry(static_cast<unsigned>(i + 1));
      Put(children.bytes, at + VBT_CHILD_HANDLE_OFFSET, Number(o, "handle", VBT_HANDLE_PORT0, 0xFFFF, where), 2);
      Put(children.bytes, at + VBT_CHILD_DEVICE_TYPE_OFFSET, Number(o, "device_type", VBT_DEVICE_TYPE_HDMI, 255, where), 1);
      Put(children.bytes, at + VBT_CHILD_PORT_OFFSET, Number(o, "port", VBT_PORT_EXTERNAL_A, 255, where), 1);
    }
  }

  const Json combos = description.value("combinations", Json::array());
  constexpr std::size_t kMaxTriples = (VBT_COMBINATION_COUNT_OFFSET - VBT_COMBINATION_TABLE_OFFSET) / VBT_COMBINATION_ENTRY_SIZE;
  if (!combos.is_array() || combos.size() > kMaxTriples) {
    throw VbtError("vbt.combinations: an array of at most " + std::to_string(kMaxTriples) + " triples is expected");
  }
  for (std::size_t i = 0; i < combos.size(); ++i) {
    const Json& t = combos[i];
    if (!t.is_array() || t.size() != 3) throw VbtError("vbt.combinations[" + std::to_string(i) + "]: three numbers are expected");
    for (unsigned k = 0; k < 3; ++k) {
      if (!t[k].is_number_integer() || t[k].get<std::int64_t>() < 0 || t[k].get<std::int64_t>() > 255) {
        throw VbtError("vbt.combinations[" + std::to_string(i) + "]: numbers from 0 to 255 are expected");
      }
      combinations.bytes[VBT_COMBINATION_TABLE_OFFSET + i * VBT_COMBINATION_ENTRY_SIZE + k] = t[k].get<std::uint8_t>();
    }
  }
  Put(combinations.bytes, VBT_COMBINATION_COUNT_OFFSET, combos.size(), 2);

  return Assemble({children.bytes, features.bytes, options.bytes, panels.bytes, backlight.bytes, dsi.bytes,
                   combinations.bytes});
}

}  // namespace vboard
