// Which store the boot keeps: the SPI store when its first block carries an
// entry and the same default Setup data as the eMMC image, the eMMC image
// written into the flash (and a cold reset) otherwise; with the messages of
// each path, and nothing read past the block the selection scans.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include <cstring>

#include "PeiRig.h"

namespace vboard::test {
namespace {

void Put(std::vector<std::uint8_t>& image, std::size_t at, const char* text, std::size_t length) {
  std::memcpy(image.data() + at, text, length);
}

// An image with "StdDefaults" at 0x80 and "Setup" (with its zero) at `setup`,
// an entry signature at 0x60, 0xFF elsewhere.
std::vector<std::uint8_t> SetupAt(std::size_t setup) {
  std::vector<std::uint8_t> image(kStoreSize, 0xFF);
  auto header = nvram::EncodeHeader();
  std::copy(header.begin(), header.end(), image.begin());
  Put(image, 0x60, "NVAR", 4);
  Put(image, 0x80, "StdDefaults", 12);
  Put(image, setup, "Setup", 6);
  return image;
}

struct Case {
  const char* name;
  std::vector<std::uint8_t> spi, emmc;
  bool match;
  bool setupDifferent;  // the Setup-difference message before the mismatch
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto store = Store();
  cases.push_back({"Agree", store, store, true, false});
  {
    auto spi = store;
    spi[0x61] = 'X';  // the first entry's signature is damaged
    cases.push_back({"NoEntrySignature", spi, store, false, false});
  }
  {
    auto other = SetupDefaults();
    other[57] ^= 0x01;
    cases.push_back({"OneByteDifferent", Store(other), store, false, false});
  }
  cases.push_back({"LongerSetupData", Store(SetupDefaults(nvram::kSetupSize + 1)), store, false, true});
  {
    auto spi = store;
    Put(spi, 0x80, "StdDefaultX", 11);
    cases.push_back({"NoStdDefaults", spi, store, false, true});
  }
  {
    auto spi = store, emmc = store;
    Put(spi, 0x8C, "Setuq", 5);
    Put(emmc, 0x8C, "Setuq", 5);
    cases.push_back({"NeitherHasSetup", spi, emmc, false, true});
  }
  // No default data at all: the next entry follows "Setup" at once.
  cases.push_back({"EntryRightAfterSetup", Store({}), Store({}), false, true});
  // "Setup" so close to the end that its data would begin past the block.
  cases.push_back({"SetupAt4090", SetupAt(4090), SetupAt(4090), false, true});
  {
    // The Setup data run to the end of the block in both; an "N" in the
    // block's last byte and "VAR" after it is no entry signature, so both
    // lengths end with the block and the stores agree.
    auto defaults = SetupDefaults(4000);
    auto spi = Store(defaults);
    Put(spi, 4095, "NVAR", 4);
    cases.push_back({"SignatureCutByTheBlockEnd", spi, spi, true, false});
  }
  return cases;
}

class Selection : public testing::TestWithParam<Case> {};

TEST_P(Selection, KeepsTheSpiStoreOrRestoresTheEmmcImage) {
  const Case& c = GetParam();
  PeiRig rig(c.spi, c.emmc);
  auto end = rig.PlatformPei();
  auto lines = rig.Lines();
  std::string header = "Spi header offset 2060h = ";
  for (int i = 0; i < 4; ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%2X ", c.spi[0x60 + i]);
    header += byte;
  }
  EXPECT_TRUE(rig.Printed(header)) << header;
  EXPECT_EQ(rig.Printed(kSetupDifferent), c.setupDifferent);
  // One record, one read of the first block, whatever follows.
  ASSERT_GE(rig.Spi().size(), 2u);
  EXPECT_EQ(rig.Spi(3).size(), 1u);
  EXPECT_EQ(rig.Spi()[1].sub, 0);
  EXPECT_EQ(rig.Spi()[1].source, 0x2000u);
  EXPECT_EQ(rig.Spi()[1].destination, SPI_BOUNCE_BUFFER);

  if (c.match) {
    EXPECT_FALSE(end.has_value());
    EXPECT_TRUE(rig.Printed("Spi header match..!, Copy SpiNor to Nvram memory map address   4C0000h"));
    EXPECT_EQ(rig.Memory(kNvramBase, kStoreSize), c.spi);  // the SPI store replaced the image
    EXPECT_TRUE(rig.Offsets(2).empty());
    EXPECT_TRUE(rig.Offsets(1).empty());
    EXPECT_FALSE(rig.ResetRequested());
  } else {
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->kind, EndKind::Reset);
    EXPECT_EQ(end->resetType, "cold");
    EXPECT_TRUE(rig.Printed("Spi header mismatch..!!, Use the eMMC default NVRAM date to Nvram memory base..."));
    EXPECT_TRUE(rig.Printed("Erase the SPI Block 0..."));
    EXPECT_TRUE(rig.Printed("Erase the SPI Block 1..."));
    EXPECT_FALSE(rig.Printed("Spi header match..!, Copy SpiNor to Nvram memory map address   4C0000h"));
    EXPECT_EQ(rig.FlashStore(), rig.board().EmmcNvram());  // the flash now holds the image
    EXPECT_EQ(rig.Memory(kNvramBase, kStoreSize), rig.board().EmmcNvram());
    EXPECT_TRUE(rig.ResetRequested());
    EXPECT_EQ(lines.back().substr(lines.back().size() - 5), " Done") << lines.back();
  }
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, Selection, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard::test
