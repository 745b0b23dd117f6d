// A board with a real first boot: a factory-fresh flash is written from the
// eMMC default and the board resets, the next boot keeps the store, and what
// the OS stored in it is there at the boot after; a board directory keeps
// the devices between runs.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>
#include <unistd.h>

#include <filesystem>

#include "Board/Board.h"
#include "Board/Files/BoardDirectory.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/Presets.h"

namespace vboard {
namespace {

namespace fs = std::filesystem;

// Erases of a tenth of a millisecond: the test counts requests, not time.
BoardConfig FactoryFresh() {
  BoardConfig config = PresetBoard(*FindPreset("factory-fresh"));
  config.systemController.spiEraseNs = 100'000;
  return config;
}

struct Command {
  std::uint32_t word, source, destination;
};

std::vector<Command> MailboxCommands(const Trace& trace, unsigned boot) {
  std::vector<Command> out;
  for (const auto* e : trace.Find("mailbox", "command")) {
    if (e->boot == boot) {
      out.push_back({static_cast<std::uint32_t>(e->U("word")), static_cast<std::uint32_t>(e->U("src_reg")),
                     static_cast<std::uint32_t>(e->U("dst_reg"))});
    }
  }
  return out;
}

bool Printed(const BootResult& boot, const std::string& text) {
  for (const auto& line : boot.debug) {
    if (line.text == text) return true;
  }
  return false;
}

TEST(FactoryFresh, ProvisionsTheFlashResetsThenKeepsTheStoreAndItsVariables) {
  Board board(FactoryFresh());
  auto boots = board.Run(3);
  ASSERT_EQ(boots.size(), 3u);

  // Boot 1: the record, the first block, blocks 0 and 1, the store's blocks
  // each erased with only the page that holds data written, then the reset.
  EXPECT_EQ(boots[0].end, EndKind::Reset);
  EXPECT_EQ(boots[0].resetType, "cold");
  EXPECT_EQ(boots[0].requester, "SpiNvStorePei");
  auto commands = MailboxCommands(board.Tracer(), 1);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0x30E2, IPC_SHARED_BUFFER}, {0x00E2, 0x2000}, {0x20E2, 0x0000}, {0x20E2, 0x1000},
      {0x20E2, 0x2000},     {0x10E2, 0x2000}};  // the stock image fills page 0, and page 1 with its bank header
  for (std::uint32_t page = 1; page < 31; ++page) {
    expected.push_back({0x20E2, 0x2000 + page * 0x1000});
    if (page == 1) expected.push_back({0x10E2, 0x2000 + page * 0x1000});
  }
  expected.push_back({0xF1, 0});
  ASSERT_EQ(commands.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(commands[i].word, expected[i].first);
    if (expected[i].first == 0x10E2) {
      EXPECT_EQ(commands[i].destination, expected[i].second);  // a write names its SPI offset there
    } else if (expected[i].first != 0xF1) {
      EXPECT_EQ(commands[i].source, expected[i].second);
    }
  }
  std::size_t records = 0;
  for (const auto* e : board.Tracer().Find("mailbox", "record")) records += e->boot == 1;
  EXPECT_EQ(records, 1u);

  // Boot 2: the stores agree, DXE loads the store, the OS hands off and
  // stores its variable.
  EXPECT_EQ(boots[1].end, EndKind::Handoff);
  EXPECT_TRUE(Printed(boots[1], "Spi header match..!, Copy SpiNor to Nvram memory map address   4C0000h"));
  EXPECT_FALSE(Printed(boots[1], "Spi header mismatch..!!, Use the eMMC default NVRAM date to Nvram memory base..."));
  // Boot 3: the variable is back.
  EXPECT_EQ(boots[2].end, EndKind::Handoff);
  std::vector<const TraceEvent*> reads;
  for (const auto* e : board.Tracer().Find("os", "get-variable")) reads.push_back(e);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0]->boot, 2u);
  EXPECT_EQ(reads[0]->U("status"), EFI_NOT_FOUND);
  EXPECT_EQ(reads[1]->boot, 3u);
  EXPECT_EQ(reads[1]->U("status"), EFI_SUCCESS);
  EXPECT_EQ(reads[1]->S("data"), "01");
  for (const auto& boot : boots) EXPECT_TRUE(boot.faults.empty()) << boot.faults.front().what;
}

class BoardDirectory : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vboard-dir-" + std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(BoardDirectory, KeepsTheDevicesBetweenRuns) {
  CreateBoardDirectory(*FindPreset("factory-fresh"), dir_);
  EXPECT_EQ(fs::file_size(dir_ / "spi.bin"), SpiNorFlash::kDefaultSize);
  EXPECT_EQ(fs::file_size(dir_ / "emmc-nvram.bin"), nvram::kStoreSize);
  EXPECT_TRUE(InspectBoardDirectory(dir_).storeErased);
  EXPECT_THROW(CreateBoardDirectory(*FindPreset("stock"), dir_), std::runtime_error);  // never over a board

  // First run: the provisioning boot only. The flash it wrote is saved.
  {
    BoardConfig config = LoadBoardFile(dir_);
    config.systemController.spiEraseNs = 100'000;
    Board board(config);
    auto boots = board.Run(1);
    ASSERT_EQ(boots.size(), 1u);
    EXPECT_EQ(boots[0].end, EndKind::Reset);
  }
  auto inspection = InspectBoardDirectory(dir_);
  EXPECT_FALSE(inspection.storeErased);
  ASSERT_EQ(inspection.variables.size(), 2u);
  EXPECT_EQ(inspection.variables[0].name, u"Setup");
  EXPECT_EQ(inspection.variables[1].name, u"ZOLPVESetup");  // the setup engine's

  // Second run: a new board object from the directory finds the store.
  {
    BoardConfig config = LoadBoardFile(dir_);
    Board board(config);
    auto boots = board.Run(1);
    ASSERT_EQ(boots.size(), 1u);
    EXPECT_EQ(boots[0].end, EndKind::Handoff);
    EXPECT_TRUE(Printed(boots[0], "Spi header match..!, Copy SpiNor to Nvram memory map address   4C0000h"));
  }
  inspection = InspectBoardDirectory(dir_);
  // The configuration driver's RPMB clear request, then the OS's variable.
  ASSERT_EQ(inspection.variables.size(), 4u);
  EXPECT_EQ(inspection.variables[2].name, u"RpmbData");
  EXPECT_EQ(inspection.variables[3].name, u"OsRunMark");
  EXPECT_EQ(inspection.variables[3].data, std::vector<std::uint8_t>{0x01});
  // Blocks 0 and 1 were erased, the store holds data, the rest is blank.
  ASSERT_EQ(inspection.flashMap.size(), 3u);
  EXPECT_EQ(inspection.flashMap[0].programmed, 0u);
  EXPECT_GT(inspection.flashMap[1].programmed, 0u);
  EXPECT_EQ(inspection.flashMap[2].offset, 0x21000u);
  EXPECT_EQ(inspection.flashMap[2].programmed, 0u);
}

TEST_F(BoardDirectory, ImagesOfTheWrongSizeAreRefused) {
  CreateBoardDirectory(*FindPreset("stock"), dir_);
  fs::resize_file(dir_ / "emmc-nvram.bin", 0x1000);
  EXPECT_THROW(Board board(LoadBoardFile(dir_)), std::runtime_error);
  EXPECT_THROW(InspectBoardDirectory(dir_ / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace vboard
