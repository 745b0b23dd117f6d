/*
 * Checks PCD token values against a fixed field table and packs them into the bytes of the
 * settings record. The table drives both jobs: a field's token picks the value, its width picks
 * the expected type and the way of copying, and its offset says where the bytes go.
 */
#include "Board/Storage/SettingsRecord.h"

#include <algorithm>

namespace vboard {

// The table is built on the first call and lives until the program ends, so pointers from
// SettingsFieldOf stay good.
const std::vector<SettingsField>& SettingsRecordFields() {
  static const std::vector<SettingsField> fields = {PLATFORM_SETTINGS_FIELDS};
  return fields;
}

const SettingsField* SettingsFieldOf(std::uint64_t token) {
  for (const auto& field : SettingsRecordFields()) {
    if (field.token == token) return &field;
  }
  return nullptr;
}

std::optional<std::string> SettingsTokenProblem(std::uint64_t token, const PcdToken& value) {
  const SettingsField* field = SettingsFieldOf(token);
  if (!field) return std::nullopt;
  std::string what = "token " + std::to_string(token) + " fills " + std::to_string(field->width) +
                     (field->width == 1 ? " byte" : " bytes") + " of the platform settings record";
  switch (field->width) {
    case 1:
      if (value.type != PcdType::U8) return what + ": it must be a u8";
      break;
    case 4:
      if (value.type != PcdType::U32) return what + ": it must be a u32";
      break;
    default:
      // A longer buffer passes; SettingsRecordOf takes just the first 32 bytes of it.
      if (value.type != PcdType::Pointer || value.buffer.size() < field->width) {
        return what + ": it must be a ptr of at least " + std::to_string(field->width) + " bytes";
      }
      break;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> SettingsRecordOf(const std::map<std::uint64_t, PcdToken>& tokens) {
  std::vector<std::uint8_t> record(kSettingsRecordSize, 0);
  for (const auto& field : SettingsRecordFields()) {
    auto it = tokens.find(field.token);
    if (it == tokens.end()) continue;
    if (field.width == 32) {
      // A shorter buffer leaves the rest of the field zero.
      std::copy_n(it->second.buffer.begin(), std::min<std::size_t>(32, it->second.buffer.size()),
                  record.begin() + field.offset);
    } else {
      // Low byte first: a u32 of 0x11223344 is stored as 44 33 22 11.
      for (unsigned i = 0; i < field.width; ++i) record[field.offset + i] = static_cast<std::uint8_t>(it->second.value >> (8 * i));
    }
  }
  return record;
}

}  // namespace vboard
