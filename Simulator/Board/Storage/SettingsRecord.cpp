#include "Board/Storage/SettingsRecord.h"

#include <algorithm>

namespace vboard {

const std::vector<SettingsField>& SettingsRecordFields() {
  static const std::vector<SettingsField> fields = {
      {0x00, 1, 12}, {0x01, 1, 24}, {0x04, 4, 9},  {0x08, 4, 3},  {0x0C, 4, 11}, {0x10, 1, 21},
      {0x14, 4, 17}, {0x18, 4, 10}, {0x1C, 4, 16}, {0x20, 1, 13}, {0x21, 1, 23}, {0x22, 1, 8},
      {0x23, 1, 26}, {0x24, 1, 32}, {0x28, 4, 29}, {0x2C, 4, 22}, {0x30, 4, 31}, {0x34, 1, 15},
      {0x38, 4, 7},  {0x3C, 4, 28}, {0x40, 4, 14}, {0x44, 1, 20}, {0x45, 1, 4},  {0x48, 4, 27},
      {0x4C, 4, 30}, {0x50, 4, 6},  {0x54, 4, 5},  {0x58, 4, 19}, {0x5C, 4, 18}, {0x60, 32, 25},
  };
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
      std::copy_n(it->second.buffer.begin(), std::min<std::size_t>(32, it->second.buffer.size()),
                  record.begin() + field.offset);
    } else {
      for (unsigned i = 0; i < field.width; ++i) record[field.offset + i] = static_cast<std::uint8_t>(it->second.value >> (8 * i));
    }
  }
  return record;
}

}  // namespace vboard
