// NVRAM store descriptions for boards whose setup choices a test picks: a
// "Setup" variable with the given bytes (the rest zero) and, if asked, an
// "RpmbData" variable.
#pragma once

#include <cstdint>
#include <Platform/SetupPolicy.h>
#include <Guid/StandardGuids.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <Uefi/UefiBaseType.h>

#include <nlohmann/json.hpp>

namespace vboard::test {

inline constexpr const char* kSetupGuid = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
inline constexpr const char* kGlobalGuid = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";
inline constexpr EFI_GUID kSetupVariableGuid = SETUP_VARIABLE_GUID;
inline constexpr EFI_GUID kGlobalVariableGuid = EFI_GLOBAL_VARIABLE_GUID;

struct SetupStore {
  std::map<std::size_t, std::uint8_t> bytes;
  std::size_t size = 112;
  std::optional<std::vector<std::uint8_t>> rpmbData;  // none: no variable

  // Setup bytes 0x59..0x6C: ten nonzero thermal thresholds (100, 101, ...).
  SetupStore& WithThresholds() {
    for (std::size_t i = 0; i < 10; ++i) {
      bytes[0x59 + 2 * i] = static_cast<std::uint8_t>(100 + i);
      bytes[0x5A + 2 * i] = 0;
    }
    return *this;
  }

  std::vector<std::uint8_t> SetupBytes() const {
    std::vector<std::uint8_t> data(size, 0);
    for (auto [offset, value] : bytes) {
      if (offset < size) data[offset] = value;
    }
    return data;
  }

  nlohmann::json Json() const {
    auto hex = [](const std::vector<std::uint8_t>& data) {
      static const char* digits = "0123456789abcdef";
      std::string s;
      for (auto b : data) {
        s += digits[b >> 4];
        s += digits[b & 15];
      }
      return s;
    };
    nlohmann::json variables = nlohmann::json::array();
    variables.push_back({{"name", "Setup"}, {"guid", kSetupGuid}, {"data", hex(SetupBytes())}});
    if (rpmbData) variables.push_back({{"name", "RpmbData"}, {"guid", kGlobalGuid}, {"data", hex(*rpmbData)}});
    return {{"variables", variables}};
  }
};

}  // namespace vboard::test
