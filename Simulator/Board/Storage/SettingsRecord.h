// The platform settings record that the early NVRAM selection sends to the
// system controller: 128 bytes, each field the value of one PCD token
// (tokens 3 to 32). The board uses the table to check a board file's values
// of those tokens and to say what record a board's tokens make.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Core/Pcd.h"

#include <Platform/PlatformPcds.h>

namespace vboard {

struct SettingsField {
  std::uint8_t offset;
  std::uint8_t width;  // 1 and 4: a u8 and a u32 token; 32: the first bytes of a pointer token
  std::uint8_t token;
};

inline constexpr std::size_t kSettingsRecordSize = PLATFORM_SETTINGS_RECORD_SIZE;

const std::vector<SettingsField>& SettingsRecordFields();
// The field a token fills, if it is one of the record's.
const SettingsField* SettingsFieldOf(std::uint64_t token);
// Why a value cannot be that token's (its type does not fit the field);
// nothing when it can, or when the token is not in the record.
std::optional<std::string> SettingsTokenProblem(std::uint64_t token, const PcdToken& value);
// The record these tokens make (padding and absent tokens zero).
std::vector<std::uint8_t> SettingsRecordOf(const std::map<std::uint64_t, PcdToken>& tokens);

}  // namespace vboard
