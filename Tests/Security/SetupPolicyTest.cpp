// The setup policy driver: the record it builds from "Setup" (both columns,
// the thermal-threshold rule), the one-shot RPMB clear request, and the
// update of the second Ftpm byte in the stored "Setup". A "Setup" that is
// too short to hold the choices is never read or written past its end.
#include <gtest/gtest.h>

#include <Platform/SetupPolicy.h>

#include <cstring>
#include <vector>

#include "Core/Variables.h"
#include "Support/BoardRig.h"
#include "Support/SetupStore.h"

namespace vboard {
namespace {

using test::SetupStore;
using Bytes = std::vector<std::uint8_t>;

const EFI_GUID kPolicyGuid = MRR_SETUP_POLICY_PROTOCOL_GUID;

struct Rig : test::BoardRig {
  explicit Rig(const SetupStore& store) : BoardRig(Config(store)) {}
  static BoardConfig Config(const SetupStore& store) {
    BoardConfig c = test::StockWith({"SpiNvStore", "RpmbDataDxe"});
    c.spiFlash.nvramStore = store.Json();
    return c;
  }
  MRR_SETUP_POLICY* policy() { return Protocol<MRR_SETUP_POLICY>(kPolicyGuid); }
  const std::uint8_t* record() { return reinterpret_cast<const std::uint8_t*>(policy()); }
  const Variable* Find(const char16_t* name, const EFI_GUID& guid) { return platform().Variables().Find(name, guid); }
  Bytes Setup() {
    auto* v = Find(u"Setup", test::kSetupVariableGuid);
    return v ? v->data : Bytes{};
  }
  std::optional<Bytes> RpmbData() {
    auto* v = Find(u"RpmbData", test::kGlobalVariableGuid);
    return v ? std::optional<Bytes>(v->data) : std::nullopt;
  }
};

std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// Setup offset -> record offset of every byte copied as it is.
const std::vector<std::pair<std::size_t, std::size_t>> kCopied = {
    {0x48, 0x02}, {0x49, 0x03}, {0x47, 0x04}, {0x4A, 0x05}, {0x4D, 0x06}, {0x4E, 0x07}, {0x4F, 0x08},
    {0x50, 0x09}, {0x51, 0x0A}, {0x52, 0x0B}, {0x53, 0x0C}, {0x54, 0x0D}, {0x55, 0x0E}, {0x4B, 0x0F},
    {0x25, 0x10}, {0x4C, 0x11}, {0x56, 0x12}, {0x57, 0x14}, {0x58, 0x15}, {0x2B, 0x2B},
};

TEST(SetupPolicy, ReadableSetupFillsEveryFieldFromItsByte) {
  SetupStore store;
  store.WithThresholds();
  for (auto [from, to] : kCopied) store.bytes[from] = static_cast<std::uint8_t>(0xA0 + to);
  Rig rig(store);
  ASSERT_NE(rig.policy(), nullptr);
  const std::uint8_t* r = rig.record();
  for (auto [from, to] : kCopied) EXPECT_EQ(r[to], 0xA0 + to) << "record offset " << to;
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(Word(r + 0x16 + 2 * i), 100 + i) << "threshold " << i;
  EXPECT_EQ(r[0x2A], 3);
  EXPECT_EQ(r[0x2C], 0);  // no clear requested
  for (std::size_t zero : {0x00, 0x01, 0x13, 0x2D, 0x2E, 0x2F}) EXPECT_EQ(r[zero], 0) << "offset " << zero;
  EXPECT_NE(rig.policy()->FtpmSettingUpdate, nullptr);
}

TEST(SetupPolicy, OneZeroThresholdTurnsThermalControlOffWithNoThresholds) {
  for (std::size_t zero : {0u, 9u}) {
    SetupStore store;
    store.WithThresholds();
    store.bytes[0x58] = 1;
    store.bytes[0x59 + 2 * zero] = 0;
    Rig rig(store);
    const std::uint8_t* r = rig.record();
    EXPECT_EQ(r[0x15], 0) << "zero threshold " << zero;
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(r[0x16 + i], 0) << "zero threshold " << zero;
  }
}

struct UnreadableCase {
  const char* name;
  std::optional<std::size_t> setupSize;  // none: no "Setup" at all
};

class UnreadableSetup : public ::testing::TestWithParam<UnreadableCase> {};

// Missing, or too short to hold the choices (one byte short of the request
// byte at 0x6F, or of odd size): the defaults, no request, nothing written.
TEST_P(UnreadableSetup, GivesTheDefaultsAndLeavesTheVariablesAlone) {
  BoardConfig c = Rig::Config({});
  if (GetParam().setupSize) {
    SetupStore store;
    store.size = *GetParam().setupSize;
    for (std::size_t i = 0; i < store.size; ++i) store.bytes[i] = 0xFF;  // every choice and the clear request set
    store.rpmbData = Bytes{1};
    c.spiFlash.nvramStore = store.Json();
  } else {
    c.spiFlash.nvramStore = nlohmann::json::object();
  }
  test::BoardRig rig(c);
  auto* p = rig.Protocol<MRR_SETUP_POLICY>(kPolicyGuid);
  ASSERT_NE(p, nullptr);
  const auto* r = reinterpret_cast<const std::uint8_t*>(p);
  for (std::size_t i = 0; i < 0x30; ++i) {
    std::uint8_t expected = 0;
    if (i == 0x07 || i == 0x15) expected = 1;
    if (i == 0x2A) expected = 3;
    if (i >= 0x16 && i < 0x2A) continue;
    EXPECT_EQ(r[i], expected) << "offset " << i;
  }
  const std::uint16_t thresholds[] = {110, 85, 70, 60, 70, 60, 70, 60, 70, 60};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(Word(r + 0x16 + 2 * i), thresholds[i]);
  if (GetParam().setupSize) {
    auto* setup = rig.platform().Variables().Find(u"Setup", test::kSetupVariableGuid);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->data, Bytes(*GetParam().setupSize, 0xFF));
    EXPECT_EQ(rig.platform().Variables().Find(u"RpmbData", test::kGlobalVariableGuid)->data, Bytes{1});
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, UnreadableSetup,
                         ::testing::Values(UnreadableCase{"Missing", std::nullopt}, UnreadableCase{"Short", 111},
                                           UnreadableCase{"Odd", 57}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LatchCase {
  const char* name;
  std::uint8_t option;                 // Setup 0x6F
  std::optional<Bytes> rpmbData;       // before the boot
  std::uint8_t request;                // record 0x2C
  std::uint8_t optionAfter;            // stored Setup 0x6F
};

class RpmbLatch : public ::testing::TestWithParam<LatchCase> {};

TEST_P(RpmbLatch, PresentsARequestOnceAndWithdrawsItAtTheNextBoot) {
  const auto& k = GetParam();
  SetupStore store;
  store.bytes[0x6F] = k.option;
  store.bytes[0x30] = 0x5A;  // a byte the withdrawal must keep
  store.rpmbData = k.rpmbData;
  Rig rig(store);
  EXPECT_EQ(rig.record()[0x2C], k.request);
  Bytes setup = rig.Setup();
  ASSERT_EQ(setup.size(), 112u);
  EXPECT_EQ(setup[0x6F], k.optionAfter);
  EXPECT_EQ(setup[0x30], 0x5A);
  // "RpmbData" keeps its attributes: the withdrawal's write with other
  // attributes is refused, and the board driver writes the value later.
  EXPECT_EQ(rig.RpmbData(), k.rpmbData);
}

INSTANTIATE_TEST_SUITE_P(
    Boots, RpmbLatch,
    ::testing::Values(LatchCase{"OptionOff", 0, Bytes{1}, 0, 0},
                      LatchCase{"FirstBoot", 1, Bytes{0}, 1, 1},
                      LatchCase{"FirstBootNoVariable", 1, std::nullopt, 1, 1},
                      LatchCase{"SecondBoot", 1, Bytes{1}, 0, 0},
                      LatchCase{"OtherValueStays", 2, Bytes{2}, 2, 2},
                      LatchCase{"WrongSizeCountsAsNoRequest", 1, Bytes{1, 1}, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupPolicy, WithdrawalWritesALongerSetupBackWhole) {
  SetupStore store;
  store.size = 120;
  store.bytes[0x6F] = 1;
  store.bytes[119] = 0x77;
  store.rpmbData = Bytes{1};
  Rig rig(store);
  EXPECT_EQ(rig.record()[0x2C], 0);
  Bytes setup = rig.Setup();
  ASSERT_EQ(setup.size(), 120u);
  EXPECT_EQ(setup[0x6F], 0);
  EXPECT_EQ(setup[119], 0x77);
}

struct UpdateCase {
  const char* name;
  std::optional<std::size_t> setupSize;
  EFI_STATUS status;
};

class FtpmUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(FtpmUpdate, ChangesOnlyTheSecondFtpmByteOfAWholeSetup) {
  const auto& k = GetParam();
  BoardConfig c = Rig::Config({});
  SetupStore store;
  if (k.setupSize) {
    store.size = *k.setupSize;
    for (std::size_t i = 0; i < store.size; ++i) store.bytes[i] = static_cast<std::uint8_t>(i);
    store.bytes[0x6F] = 0;
    c.spiFlash.nvramStore = store.Json();
  } else {
    c.spiFlash.nvramStore = nlohmann::json::object();
  }
  test::BoardRig rig(c);
  auto* p = rig.Protocol<MRR_SETUP_POLICY>(kPolicyGuid);
  ASSERT_NE(p, nullptr);
  std::uint8_t recorded = p->FtpmSetting1;
  EXPECT_EQ(p->FtpmSettingUpdate(5), k.status);
  EXPECT_EQ(p->FtpmSetting1, recorded);  // the record waits for the next boot
  auto* setup = rig.platform().Variables().Find(u"Setup", test::kSetupVariableGuid);
  if (!k.setupSize) {
    EXPECT_EQ(setup, nullptr);
    return;
  }
  ASSERT_NE(setup, nullptr);
  Bytes expected = store.SetupBytes();
  if (k.status == EFI_SUCCESS) expected[0x57] = 5;
  EXPECT_EQ(setup->data, expected);
  EXPECT_EQ(setup->attributes, 7u);
}

INSTANTIATE_TEST_SUITE_P(Setups, FtpmUpdate,
                         ::testing::Values(UpdateCase{"Whole", 112, EFI_SUCCESS},
                                           UpdateCase{"Longer", 113, EFI_BUFFER_TOO_SMALL},
                                           UpdateCase{"Short", 100, EFI_BAD_BUFFER_SIZE},
                                           UpdateCase{"Missing", std::nullopt, EFI_NOT_FOUND}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard
