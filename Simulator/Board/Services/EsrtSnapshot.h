// What the firmware left for the operating system's firmware-update
// service at the end of a boot: the EFI System Resource Table, decoded from
// simulated RAM, and whether the image-check protocol is installed.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Core/Trace.h"

namespace vboard {

class Platform;

struct EsrtEntryInfo {
  EFI_GUID fwClass{};
  std::uint32_t fwType = 0;
  std::uint32_t fwVersion = 0;
  std::uint32_t lowestSupportedFwVersion = 0;
  std::uint32_t capsuleFlags = 0;
  std::uint32_t lastAttemptVersion = 0;
  std::uint32_t lastAttemptStatus = 0;
};

struct EsrtInfo {
  std::uint64_t address = 0;  // physical
  std::uint32_t fwResourceCount = 0;
  std::uint32_t fwResourceCountMax = 0;
  std::uint64_t fwResourceVersion = 0;
  std::vector<EsrtEntryInfo> entries;  // the first FwResourceCount entries
  std::string problem;                 // why entries are missing (empty: none are)
};

// The ESRT installed as a configuration table of this boot, if any. Entries
// are read only as far as the table claims them and RAM holds them.
std::optional<EsrtInfo> ReadEsrt(Platform& platform);
bool HasRomImageCheck(Platform& platform);

// {"address", "fw_resource_count", "fw_resource_count_max",
//  "fw_resource_version", "entries": [{"fw_class", "fw_type", "fw_version",
//  "lowest_supported_fw_version", "capsule_flags", "last_attempt_version",
//  "last_attempt_status"}], "problem" (when there is one)}
Json EsrtJson(const EsrtInfo& esrt);

}  // namespace vboard
