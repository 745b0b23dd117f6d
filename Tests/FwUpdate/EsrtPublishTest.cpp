// The ESRT the firmware publishes for the OS: its bytes for each state of
// the last-attempt variable, the memory it lives in, the stub protocol, the
// failures, and what the boot summary reports.
#include <gtest/gtest.h>

#include <Uefi/Esrt.h>
#include <Platform/EsrtPublish.h>
#include <Platform/RomImageCheck.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "Core/StatusNames.h"
#include "Core/ConfigTables.h"
#include "Core/Events.h"
#include "Core/ImageLoader.h"
#include "Core/Memory.h"
#include "Tool/Report.h"
#include "Support/BoardRig.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

const EFI_GUID kEsrtGuid = EFI_SYSTEM_RESOURCE_TABLE_GUID;
const EFI_GUID kStubGuid = DIGITIZER_FW_CLASS_GUID;
const char* kLastAttemptGuid = "3E898D20-AEDA-40E3-AA7B-2A369217810D";

// The stock board with only the ESRT driver and, when given, the
// last-attempt variable holding these bytes.
BoardConfig EsrtBoard(std::optional<std::string> lastAttempt) {
  BoardConfig config = test::StockWith({"EsrtPublishDxe"});
  if (lastAttempt) {
    config.spiFlash.nvramStore = {
        {"variables", {{{"name", "KovaLastAttemptVersion"}, {"guid", kLastAttemptGuid}, {"data", *lastAttempt}}}}};
  }
  return config;
}

// What the OS must find: one system-firmware resource with room for two.
std::vector<std::uint8_t> ExpectedTable(std::uint32_t lastAttemptVersion, std::uint32_t lastAttemptStatus) {
  std::vector<std::uint8_t> table = {
      0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      // FwClass 9C70F6C0-1D0B-404D-8543-090AA86B3409
      0xC0, 0xF6, 0x70, 0x9C, 0x0B, 0x1D, 0x4D, 0x40, 0x85, 0x43, 0x09, 0x0A, 0xA8, 0x6B, 0x34, 0x09,
      0x01, 0x00, 0x00, 0x00,  // system firmware
      0x01, 0x06, 0x00, 0x00,  // version 0x601
      0x00, 0x00, 0x00, 0x00,  // lowest supported
      0x00, 0x00, 0x05, 0x00,  // persist across reset, initiate reset
  };
  for (std::uint32_t value : {lastAttemptVersion, lastAttemptStatus}) {
    for (int i = 0; i < 4; ++i) table.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  table.resize(96, 0);  // the second entry stays empty
  return table;
}

struct LastAttemptCase {
  const char* what;
  std::optional<std::string> variable;
  std::uint32_t lastAttemptVersion;
  std::uint32_t lastAttemptStatus;
  bool logged;  // "ESRT LastAttempVersion" printed
};
void PrintTo(const LastAttemptCase& c, std::ostream* os) { *os << c.what; }

class EsrtTable : public ::testing::TestWithParam<LastAttemptCase> {};

TEST_P(EsrtTable, HoldsTheSystemFirmwareWithTheLastAttempt) {
  const auto& c = GetParam();
  test::BoardRig rig(EsrtBoard(c.variable));
  auto& p = rig.platform();
  ASSERT_EQ(p.Images().Find("EsrtPublishDxe")->entryStatus, EFI_SUCCESS);
  void* table = p.ConfigTables().Find(kEsrtGuid);
  ASSERT_NE(table, nullptr);
  auto phys = p.Memory().PhysicalOfPointer(table);
  ASSERT_TRUE(phys);
  EXPECT_EQ(p.Memory().ReadBytes(*phys, 96), ExpectedTable(c.lastAttemptVersion, c.lastAttemptStatus));

  // The OS reads it after boot services are gone: runtime-services data.
  bool found = false;
  for (const auto& d : p.Mem().MemoryMap()) {
    if (*phys >= d.PhysicalStart && *phys + 96 <= d.PhysicalStart + d.NumberOfPages * 4096) {
      EXPECT_EQ(d.Type, EfiRuntimeServicesData);
      found = true;
    }
  }
  EXPECT_TRUE(found);

  auto text = p.Debug().TextOf("EsrtPublishDxe");
  char line[64];
  std::snprintf(line, sizeof line, "ESRT LastAttempVersion %X", c.lastAttemptVersion);
  EXPECT_EQ(text.find(line) != std::string::npos, c.logged) << text;
  // The address lines give the table's physical address, which is also the
  // pointer the image holds.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table), *phys);
  for (const char* format : {"UefiSystemResourceTable address %X\n", "Install UefiSystemResourceTable address %X\n"}) {
    std::snprintf(line, sizeof line, format, static_cast<unsigned>(*phys));
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("InstallEsrtTable"), std::string::npos);
  EXPECT_TRUE(p.FaultReports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    LastAttempt, EsrtTable,
    ::testing::Values(LastAttemptCase{"absent", std::nullopt, 0x601, 0, false},
                      LastAttemptCase{"older", "00060000", 0x600, 1, true},
                      LastAttemptCase{"current", "01060000", 0x601, 0, true},
                      LastAttemptCase{"newer", "02060000", 0x602, 1, true},
                      // Not a 32-bit version: the running version counts as attempted.
                      LastAttemptCase{"too large", "0006000000000000", 0x601, 0, false},
                      LastAttemptCase{"too short", "0006", 0x601, 0, false}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (auto& ch : name) ch = ch == ' ' ? '_' : ch;
      return name;
    });

TEST(EsrtPublish, StubProtocolSitsOnTheImageHandleAndDoesNothing) {
  test::BoardRig rig(EsrtBoard(std::nullopt));
  auto& p = rig.platform();
  auto* image = p.Images().Find("EsrtPublishDxe");
  ASSERT_NE(image, nullptr);
  auto guids = p.Protocols().ProtocolsOn(image->handle);
  EXPECT_TRUE(std::any_of(guids.begin(), guids.end(), [](const EFI_GUID& g) { return g == kStubGuid; }));
  auto* stub = rig.Protocol<ESRT_STUB_PROTOCOL>(kStubGuid);
  ASSERT_NE(stub, nullptr);
  auto before = p.Memory().ReadBytes(*p.Memory().PhysicalOfPointer(p.ConfigTables().Find(kEsrtGuid)), 96);
  EXPECT_EQ(stub->Function0(), EFI_SUCCESS);
  EXPECT_EQ(stub->Function1(), EFI_SUCCESS);
  EXPECT_EQ(stub->Function2(), EFI_SUCCESS);
  EXPECT_EQ(p.Memory().ReadBytes(*p.Memory().PhysicalOfPointer(p.ConfigTables().Find(kEsrtGuid)), 96), before);
}

struct FailureCase {
  const char* point;
  EFI_STATUS entryStatus;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.point; }

class EsrtFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EsrtFailure, LeavesNoTableAndNoStub) {
  BoardConfig config = EsrtBoard(std::nullopt);
  config.faults.push_back(FaultPlan::FromJson({{"point", GetParam().point}, {"status", EFI_OUT_OF_RESOURCES}}));
  test::BoardRig rig(config);
  auto& p = rig.platform();
  EXPECT_EQ(p.Images().Find("EsrtPublishDxe")->entryStatus, GetParam().entryStatus);
  EXPECT_EQ(p.ConfigTables().Find(kEsrtGuid), nullptr);
  EXPECT_EQ(p.Protocols().Find(kStubGuid), nullptr);
  EXPECT_NE(p.Debug().TextOf("EsrtPublishDxe").find("InstallEsrtTable: " + StatusText(GetParam().entryStatus)),
            std::string::npos)
      << p.Debug().TextOf("EsrtPublishDxe");
  // A refused table is not left behind in runtime memory.
  EXPECT_EQ(p.Mem().LivePoolAllocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Points, EsrtFailure,
                         ::testing::Values(FailureCase{"AllocatePool", EFI_OUT_OF_RESOURCES},
                                           FailureCase{"InstallConfigurationTable", EFI_ABORTED}),
                         [](const auto& info) { return std::string(info.param.point); });

TEST(EsrtPublish, BootSummaryReportsTheTableAndTheImageCheck) {
  BoardConfig config = PresetBoard(*FindPreset("stock"));
  // Beside the stock store's own variables, so that it still agrees with the
  // eMMC default and the boot keeps it.
  config.spiFlash.nvramStore["variables"].push_back(
      {{"name", "KovaLastAttemptVersion"}, {"guid", kLastAttemptGuid}, {"data", "00060000"}});
  Board board(config);
  auto boots = board.Run();
  ASSERT_EQ(boots.size(), 1u);
  ASSERT_EQ(boots[0].end, EndKind::Handoff);
  // Read back after the OS took over: the table is still there.
  auto json = tool::BootJson(boots[0]);
  const auto& esrt = json["esrt"];
  ASSERT_TRUE(esrt.is_object()) << json.dump();
  EXPECT_EQ(esrt["fw_resource_count"], 1);
  EXPECT_EQ(esrt["fw_resource_count_max"], 2);
  EXPECT_EQ(esrt["fw_resource_version"], 1);
  ASSERT_EQ(esrt["entries"].size(), 1u);
  EXPECT_EQ(esrt["entries"][0],
            Json({{"fw_class", "9C70F6C0-1D0B-404D-8543-090AA86B3409"},
                  {"fw_type", 1},
                  {"fw_version", 0x601},
                  {"lowest_supported_fw_version", 0},
                  {"capsule_flags", 0x50000},
                  {"last_attempt_version", 0x600},
                  {"last_attempt_status", 1}}));
  EXPECT_EQ(json["rom_image_check"], true);

  Board bare(test::StockWith({"SpiNvStore"}));
  auto json2 = tool::BootJson(bare.Run().at(0));
  EXPECT_TRUE(json2["esrt"].is_null());
  EXPECT_EQ(json2["rom_image_check"], false);
}

}  // namespace
}  // namespace vboard
