// The board configuration driver's entry: the platform policy record byte
// for byte (without and with a setup policy), the silicon revision from
// CPUID and the message bus, the PCI subsystem IDs, the PCD values, the
// RPMB clear request it stores, the memory range it adds, and its log.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>

#include <Pi/PiDxeCis.h>

#include <cstdio>
#include <cstring>

#include "../Images/BoardAddonProbe/BoardAddonProbe.h"
#include "AddonRig.h"
#include "Core/Pcd.h"
#include "Devices/PciExpress.h"

namespace vboard {
namespace {

using test::AddonBoard;
using test::AddonRig;
using test::SetupStore;
using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// What every record holds whatever the setup policy says (stock silicon:
// stepping 0, message-bus revision code 3).
Bytes CommonRecord() {
  Bytes r(88, 0);
  r[0x00] = 1;
  Put32(r, 0x18, 1);
  Put32(r, 0x1C, 8);
  Put32(r, 0x20, 25);
  Put32(r, 0x24, 1);
  Put32(r, 0x28, 1);
  r[0x2C] = 1;
  r[0x42] = 0x0F;  // CameraType0
  r[0x46] = 0x0F;  // Tbad
  r[0x4E] = 0x0F;
  r[0x51] = 1;     // AudioCodec
  Put16(r, 0x54, 0x0300);
  r[0x56] = 0x0F;
  return r;
}

// The PCD tokens the driver writes, set to values it must change (or keep).
BoardConfig WithMarkedPcds(BoardConfig c) {
  for (std::uint64_t token : {PCD_TOKEN_BOOT_FLAG_A, PCD_TOKEN_BOOT_FLAG_B, PCD_TOKEN_BOOT_FLAG_C, PCD_TOKEN_BOOT_FLAG_D}) c.pcds[token] = PcdToken{PcdType::U8, 0x5A, {}};
  for (std::uint64_t token : {PCD_TOKEN_SETUP_BYTE_4B, PCD_TOKEN_SETUP_BYTE_25}) c.pcds[token] = PcdToken{PcdType::U32, 0xA5A5A5A5, {}};
  return c;
}

std::uint64_t Pcd(AddonRig& rig, UINTN token) { return rig.platform().Pcd().Get(token)->value; }

TEST(PlatformPolicy, WithoutASetupPolicyTheRecordHoldsTheBoardDefaults) {
  AddonRig rig(WithMarkedPcds(AddonBoard(SetupStore{}, /*setupPolicy=*/false)));
  Bytes expected = CommonRecord();
  expected[0x01] = 1;
  const std::uint16_t thresholds[] = {110, 85, 70, 60, 75, 63, 80, 65, 75, 51};
  for (std::size_t i = 0; i < 10; ++i) Put16(expected, 0x02 + 2 * i, thresholds[i]);
  expected[0x16] = 3;
  expected[0x38] = 1;  // only the USB SPH port is disabled; so SphEnable stays 0
  EXPECT_EQ(rig.PolicyBytes(), expected);

  for (UINTN token : {48, 2, 46, 38}) EXPECT_EQ(Pcd(rig, token), 0u) << "token " << token;
  for (UINTN token : {34, 1}) EXPECT_EQ(Pcd(rig, token), 0xA5A5A5A5u) << "token " << token;
  auto* rpmb = rig.Find(u"RpmbData", test::kGlobalVariableGuid);
  ASSERT_NE(rpmb, nullptr);
  EXPECT_EQ(rpmb->data, Bytes{0});
  EXPECT_EQ(rpmb->attributes, 7u);

  const std::vector<std::string> log = {
      "[BoardAddonDxe] Report 14~16MB to GCD",
      "LocateProtocol MrrSetupPolicy:0 ",
      "[BoardAddonDxe] Installing Platform Policy",
      "[BoardAddonDxe] Update KMTZ default setting",
      "[BoardAddonDxe] Update Ftpm default setting",
      "[BoardAddonDxe] Update Lss default setting",
      "  Check the settings for corresponding boards",
      "  mPlatformPolicy.TouchType: 0",
      "  mPlatformPolicy.CameraType.CameraType0: F",
      "  mPlatformPolicy.CameraType.CameraType1: 0",
      "  mPlatformPolicy.CameraType.CameraType2: 0",
      "  mPlatformPolicy.CameraType.CameraType3: 0",
      "  mPlatformPolicy.ButnArrType.Tbad: F",
      "  mPlatformPolicy.ButnArrType.Pbad: 0",
      "  mPlatformPolicy.Acc.Acc0 : 0",
      "  mPlatformPolicy.Acc.Acc1 : 0",
      "  mPlatformPolicy.SphEnable: 0",
      "  mPlatformPolicy.Nfc.Nfc1: 0",
      "  mPlatformPolicy.Nfc.Nfc2: 0",
      "  mPlatformPolicy.Nfc.Nfc1_crs: 0",
      "  mPlatformPolicy.CameraDsm: 0",
      "  mPlatformPolicy.AudioCodec: 1",
      "  mPlatformPolicy.DsdtSettings.MFGMode: 0",
      "  mPlatformPolicy.DsdtSettings.Sprq: 0",
      "[BoardAddonDxe] Installing Platform Policy Done!!",
  };
  EXPECT_EQ(rig.DebugOf("BoardAddonDxe"), log);
  for (const auto& line : rig.DebugLinesOf("BoardAddonDxe")) EXPECT_EQ(line.level, kDebugInfo) << line.text;
}

class WithSetupPolicy : public ::testing::TestWithParam<std::uint8_t> {};

// The setup policy's bytes land at their record offsets; its USB SPH
// disable byte (setup policy byte 0x07, Setup byte 0x4E) also decides
// SphEnable.
TEST_P(WithSetupPolicy, TheRecordCarriesTheSetupPolicyBytes) {
  const std::uint8_t sph = GetParam();
  SetupStore store;
  store.WithThresholds();
  // Setup byte -> platform policy offset, through the setup policy.
  const std::vector<std::pair<std::size_t, std::size_t>> lss = {
      {0x48, 0x33}, {0x49, 0x34}, {0x47, 0x35}, {0x4A, 0x36}, {0x4D, 0x37}, {0x4E, 0x38}, {0x4F, 0x39},
      {0x50, 0x3A}, {0x51, 0x3B}, {0x52, 0x3C}, {0x53, 0x3D}, {0x54, 0x3E}, {0x55, 0x3F}};
  for (auto [setup, record] : lss) store.bytes[setup] = static_cast<std::uint8_t>(0x30 + record);
  store.bytes[0x4E] = sph;
  store.bytes[0x58] = 0x77;  // KmtzEnable
  store.bytes[0x4C] = 0x4C;  // KMTZ setting
  store.bytes[0x56] = 0xF0;  // FtpmSetting0
  store.bytes[0x57] = 0xF1;  // FtpmSetting1
  store.bytes[0x4B] = 0x34;  // PCD token 34
  store.bytes[0x25] = 0x01;  // PCD token 1
  store.bytes[0x6F] = 2;     // a clear request the latch passes along
  AddonRig rig(WithMarkedPcds(AddonBoard(store)));

  Bytes expected = CommonRecord();
  expected[0x01] = 0x77;
  for (std::size_t i = 0; i < 10; ++i) Put16(expected, 0x02 + 2 * i, static_cast<std::uint16_t>(100 + i));
  expected[0x16] = 3;
  expected[0x17] = 0x4C;
  expected[0x2D] = 0xF0;
  expected[0x2E] = 0xF1;
  auto* setupPolicy = rig.Protocol<MRR_SETUP_POLICY>(MRR_SETUP_POLICY_PROTOCOL_GUID);
  ASSERT_NE(setupPolicy, nullptr);
  // The update function's address, 32 bits wide (its low half on this host).
  Put32(expected, 0x2F, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(setupPolicy->FtpmSettingUpdate)));
  for (auto [setup, record] : lss) expected[record] = store.bytes[setup];
  expected[0x4A] = sph == 0 ? 0x0F : 0;
  EXPECT_EQ(rig.PolicyBytes(), expected);

  EXPECT_EQ(Pcd(rig, 34), 0x34u);
  EXPECT_EQ(Pcd(rig, 1), 0x01u);
  for (UINTN token : {48, 2, 46, 38}) EXPECT_EQ(Pcd(rig, token), 0u) << "token " << token;
  EXPECT_EQ(rig.Find(u"RpmbData", test::kGlobalVariableGuid)->data, Bytes{2});
}

INSTANTIATE_TEST_SUITE_P(UsbSph, WithSetupPolicy, ::testing::Values(0, 1, 9),
                         [](const auto& info) { return "SphDisable" + std::to_string(info.param); });

struct SiliconCase {
  std::uint32_t stepping;
  std::uint32_t messageBus;  // revision code on port 0x07, register 0x02
  std::uint8_t siliconStepping;
  std::uint16_t revision;
};

class SiliconRevision : public ::testing::TestWithParam<SiliconCase> {};

TEST_P(SiliconRevision, FollowsTheSteppingUnlessTheMessageBusNamesTheThirdOne) {
  const auto& k = GetParam();
  BoardConfig c = AddonBoard();
  c.platform.cpu.stepping = k.stepping;
  c.pcie.messageBus[{0x07, 0x02}] = k.messageBus;
  AddonRig rig(c);
  Bytes r = rig.PolicyBytes();
  ASSERT_EQ(r.size(), 88u);
  EXPECT_EQ(r[0x53], k.siliconStepping);
  EXPECT_EQ(r[0x54] | r[0x55] << 8, k.revision);
  const auto& log = rig.board().Pcie().MessageLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].opcode, 0x10);
  EXPECT_EQ(log[0].port, 0x07);
  EXPECT_EQ(log[0].reg, 0x02);
}

INSTANTIATE_TEST_SUITE_P(Table, SiliconRevision,
                         ::testing::Values(SiliconCase{1, 5, 2, 0x0302}, SiliconCase{1, 3, 1, 0x0301},
                                           SiliconCase{0, 3, 0, 0x0300}, SiliconCase{2, 4, 0, 0x0300},
                                           SiliconCase{0, 5, 2, 0x0302},
                                           // Only the low byte of the data register counts.
                                           SiliconCase{1, 0x105, 2, 0x0302}),
                         [](const auto& info) {
                           char name[40];
                           std::snprintf(name, sizeof name, "Stepping%u_MessageBus0x%X", info.param.stepping,
                                         info.param.messageBus);
                           return std::string(name);
                         });

TEST(PlatformPolicy, EntryProgramsTheSubsystemIdsAndAddsTheMemoryRange) {
  AddonRig rig(AddonBoard());
  auto& pcie = rig.board().Pcie();
  EXPECT_EQ(pcie.ConfigRead32(0, 2, 0, 0x2C), 0x8562u << 16 | BOARD_PCI_VENDOR_ID);
  EXPECT_EQ(pcie.ConfigRead32(0, 3, 0, 0x2C), 0x08D0u << 16 | (pcie.ConfigRead32(0, 3, 0, 0) & 0xFFFF));
  EXPECT_EQ(pcie.ConfigRead32(0, 0, 0, 0x2C), 0u);  // the host bridge is not in the table

  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  ASSERT_EQ(rig.platform().DxeServices()->GetMemorySpaceDescriptor(0x00E00000, &d), EFI_SUCCESS);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_LE(d.BaseAddress, 0x00E00000u);
  EXPECT_GE(d.BaseAddress + d.Length, 0x01000000u);
  EXPECT_EQ(d.Capabilities & EFI_MEMORY_UC, EFI_MEMORY_UC);
}

TEST(PlatformPolicy, SubsystemRowsCopyTheIdentityWhenTheirValueIsAllOnes) {
  test::BoardRig rig(std::vector<std::string>{"BoardAddonProbe"});
  auto* probe = rig.Protocol<BOARD_ADDON_PROBE_PROTOCOL>(BOARD_ADDON_PROBE_PROTOCOL_GUID);
  ASSERT_NE(probe, nullptr);
  const SUBSYSTEM_ID_ROW table[] = {
      {PCI_EXPRESS_ADDRESS(0, 2, 0, 0), 0xFFFFFFFF},
      {PCI_EXPRESS_ADDRESS(0, 3, 0, 0), 0x12345678},
      {SUBSYSTEM_TABLE_END, 0xFFFFFFFF},
      {PCI_EXPRESS_ADDRESS(0, 0, 0, 0), 0x11111111},  // after the end: never written
  };
  probe->ProgramSubsystemIds(table);
  auto& pcie = rig.board().Pcie();
  EXPECT_EQ(pcie.ConfigRead32(0, 2, 0, 0x2C), pcie.ConfigRead32(0, 2, 0, 0x00));
  EXPECT_EQ(pcie.ConfigRead32(0, 3, 0, 0x2C), 0x12345678u);
  EXPECT_EQ(pcie.ConfigRead32(0, 0, 0, 0x2C), 0u);
}

TEST(PlatformPolicy, EntrySetsTheHostReadyBitOnlyWhenItIsClear) {
  for (bool alreadySet : {false, true}) {
    Board board(AddonBoard());
    board.PowerOn();
    board.RunPei();
    // Set, with a reserved bit that a write of 1 would clear.
    if (alreadySet) board.HostControlPage().Poke(HOST_READY_OFFSET, 0x3);
    board.RunDxe();
    EXPECT_EQ(board.HostControlPage().Peek(HOST_READY_OFFSET), alreadySet ? 0x3u : 0x1u);
    EXPECT_EQ(board.HostControlPage().ReadyBoots(), alreadySet ? std::vector<unsigned>{} : std::vector<unsigned>{1});
  }
}

TEST(PlatformPolicy, AloneTheDriverStillSucceedsAndSaysTheStoreIsMissing) {
  AddonRig rig(test::StockWith({"BoardAddonDxe"}));
  auto log = rig.DebugOf("BoardAddonDxe");
  EXPECT_NE(std::find(log.begin(), log.end(), "Locate SpiNvStoreProtocol failed!!"), log.end());
  EXPECT_EQ(rig.PolicyBytes().size(), 88u);
  AddonRig withStore(AddonBoard());
  log = withStore.DebugOf("BoardAddonDxe");
  EXPECT_EQ(std::find(log.begin(), log.end(), "Locate SpiNvStoreProtocol failed!!"), log.end());
}

}  // namespace
}  // namespace vboard
