/*
 * Reads the ESRT the firmware published out of simulated RAM into an EsrtInfo and renders that as
 * JSON. ReadEsrt checks the table's address and the range of its entries against RAM before
 * loading them, and cuts the claimed count down before the loop uses it. A failed check leaves a
 * text in problem, while header values already read stay in the result.
 */
#include "Board/Services/EsrtSnapshot.h"

#include <Uefi/Esrt.h>
#include <Platform/RomImageCheck.h>

#include "Core/ConfigTables.h"
#include "Core/Events.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
const EFI_GUID kEsrtGuid = EFI_SYSTEM_RESOURCE_TABLE_GUID;
const EFI_GUID kRomImageCheckGuid = ROM_IMAGE_CHECK_PROTOCOL_GUID;
// More entries than any firmware publishes: a count above it is garbage.
constexpr std::uint32_t kMaxEntries = 256;
}  // namespace

std::optional<EsrtInfo> ReadEsrt(Platform& platform) {
  void* table = platform.ConfigTables().Find(kEsrtGuid);
  // No table at all gives nullopt, while a table that cannot be read gives an EsrtInfo with a
  // problem, so callers can tell the two apart.
  if (!table) return std::nullopt;
  auto& memory = platform.Memory();
  EsrtInfo info;
  auto phys = memory.PhysicalOfPointer(table);
  if (!phys || !memory.IsRam(*phys, sizeof(EFI_SYSTEM_RESOURCE_TABLE))) {
    info.problem = "the table is not in RAM";
    return info;
  }
  info.address = *phys;
  auto header = memory.Load<EFI_SYSTEM_RESOURCE_TABLE>(*phys);
  info.fwResourceCount = header.FwResourceCount;
  info.fwResourceCountMax = header.FwResourceCountMax;
  info.fwResourceVersion = header.FwResourceVersion;
  // The working count is cut down while info keeps the claimed one: 5 claimed with a maximum of 2
  // loads 2 entries. A later failed check replaces the problem text.
  std::uint32_t count = header.FwResourceCount;
  if (count > header.FwResourceCountMax) {
    info.problem = "FwResourceCount is above FwResourceCountMax";
    count = header.FwResourceCountMax;
  }
  if (count > kMaxEntries) {
    // The message gives the claimed count, not the cut one: a claim of 1000 with a maximum of 300
    // is cut to 300, still above 256, and ends as 0 entries.
    info.problem = "FwResourceCount of " + std::to_string(header.FwResourceCount) + " is not believable";
    count = 0;
  }
  PhysAddr first = *phys + sizeof(EFI_SYSTEM_RESOURCE_TABLE);
  if (!memory.IsRam(first, std::uint64_t{count} * sizeof(EFI_SYSTEM_RESOURCE_ENTRY))) {
    info.problem = "the entries run past RAM";
    count = 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    auto e = memory.Load<EFI_SYSTEM_RESOURCE_ENTRY>(first + i * sizeof(EFI_SYSTEM_RESOURCE_ENTRY));
    info.entries.push_back({e.FwClass, e.FwType, e.FwVersion, e.LowestSupportedFwVersion, e.CapsuleFlags,
                            e.LastAttemptVersion, e.LastAttemptStatus});
  }
  return info;
}

bool HasRomImageCheck(Platform& platform) { return platform.Protocols().Find(kRomImageCheckGuid) != nullptr; }

Json EsrtJson(const EsrtInfo& esrt) {
  Json j = {{"address", esrt.address},
                      {"fw_resource_count", esrt.fwResourceCount},
                      {"fw_resource_count_max", esrt.fwResourceCountMax},
                      {"fw_resource_version", esrt.fwResourceVersion},
                      {"entries", Json::array()}};
  for (const auto& e : esrt.entries) {
    j["entries"].push_back({{"fw_class", GuidToString(e.fwClass)},
                            {"fw_type", e.fwType},
                            {"fw_version", e.fwVersion},
                            {"lowest_supported_fw_version", e.lowestSupportedFwVersion},
                            {"capsule_flags", e.capsuleFlags},
                            {"last_attempt_version", e.lastAttemptVersion},
                            {"last_attempt_status", e.lastAttemptStatus}});
  }
  if (!esrt.problem.empty()) j["problem"] = esrt.problem;
  return j;
}

}  // namespace vboard
