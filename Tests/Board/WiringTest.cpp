// The board's wiring against the names of its memory map: each device model
// answers at the address the firmware's headers give it, and the NVRAM store
// lies where the firmware looks for it, in flash and in memory.
#include <gtest/gtest.h>
#include <Library/IpcMailboxLib.h>
#include <Platform/I2cControllerRegisters.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>

#include <filesystem>

#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Board/Storage/NvramImage.h"
#include "Core/ImageLoader.h"
#include "Core/IoBus.h"
#include "Core/Pcd.h"
#include "Core/Platform.h"
#include "Devices/I2cController.h"

namespace vboard {
namespace {

BoardConfig Stock() { return PresetBoard(*FindPreset("stock")); }

TEST(Wiring, EachModelIsMappedAtItsNamedBlock) {
  Board board(Stock());
  board.PowerOn();
  auto& memory = board.LastPlatform()->Memory();
  struct Block {
    const char* what;
    PhysAddr base;
    std::uint64_t size;
    const MmioDevice* model;
  };
  for (const auto& b : {Block{"mailbox", IPC_MAILBOX_BASE, IPC_MAILBOX_SIZE, &board.Controller()},
                        Block{"host control", HOST_CONTROL_BASE, HOST_CONTROL_SIZE, &board.HostControlPage()},
                        Block{"PCI Express window", PCIE_CONFIG_BASE, PCIE_CONFIG_SIZE, &board.Pcie()}}) {
    SCOPED_TRACE(b.what);
    for (PhysAddr address : {b.base, b.base + b.size - 1}) {
      const auto* mapping = memory.FindMmio(address);
      ASSERT_NE(mapping, nullptr);
      EXPECT_EQ(mapping->device, b.model);
      EXPECT_EQ(mapping->base, b.base);
      EXPECT_EQ(mapping->size, b.size);
    }
  }
  // The fixed RAM areas the firmware uses by address are RAM on this board.
  for (auto [base, size] : {std::pair<PhysAddr, std::uint64_t>{NVRAM_MEMORY_BASE, NVRAM_STORE_SIZE},
                            {NVRAM_VERIFY_BUFFER, SPI_BLOCK_SIZE},
                            {SPI_BOUNCE_BUFFER, SPI_BLOCK_SIZE},
                            {IPC_SHARED_BUFFER, IPC_SHARED_BUFFER_SIZE},
                            {SPI_DONE_FLAGS_STEPPING1, 1},
                            {SPI_DONE_FLAGS_OTHER, 1},
                            {SECURITY_ENGINE_STATUS_PAGE, SECURITY_ENGINE_STATUS_PAGE_SIZE}}) {
    EXPECT_TRUE(memory.IsRam(base, size)) << std::hex << base;
  }
}

TEST(Wiring, EveryI2cControllerAnswersAtItsPageAndTargetsAttachThroughTheI2cDevice) {
  Board board(Stock());
  auto& i2c = board.Devices().Get<I2cControllers>("i2c");
  struct Nobody : I2cTarget {
    bool Start(std::uint8_t, bool) override { return false; }
    bool Write(std::uint8_t) override { return false; }
    std::uint8_t Read() override { return 0; }
    void Stop() override {}
  } target;
  i2c.Bus(2).Attach(0x16, &target);
  EXPECT_EQ(i2c.Controller(2).Targets().At(0x16), &target);
  EXPECT_THROW(i2c.Bus(I2C_CONTROLLER_COUNT), std::out_of_range);
  board.PowerOn();
  auto& memory = board.LastPlatform()->Memory();
  for (unsigned n = 0; n < I2C_CONTROLLER_COUNT; ++n) {
    const auto* mapping = memory.FindMmio(I2C_CONTROLLER_BASE(n) + I2C_REG_ENABLE_STATUS);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->device, &i2c.Controller(n));
    EXPECT_EQ(mapping->base, I2C_CONTROLLER_BASE(n));
    EXPECT_EQ(board.LastPlatform()->Bus().Read("test", I2C_CONTROLLER_BASE(n) + I2C_REG_QUEUE_GATE, 4),
              I2C_QUEUE_GATE_OPEN);
  }
}

TEST(Wiring, TheRegistersAnswerAtTheirNamedAddresses) {
  BoardConfig config = Stock();
  config.securityEngine.firmwareShadowStatus = 0x10000005;
  Board board(config);
  board.PowerOn();
  auto& p = *board.LastPlatform();

  // The host-ready flag.
  ASSERT_FALSE(board.HostControlPage().HostReady());
  p.Bus().Write("test", HOST_READY_REGISTER, 4, HOST_READY_BIT);
  EXPECT_TRUE(board.HostControlPage().HostReady());

  // A mailbox parameter register.
  p.Bus().Write("test", IPC_MAILBOX_BASE + IPC_REG_SOURCE, 4, 0x12345678);
  EXPECT_EQ(board.Controller().Peek(IPC_REG_SOURCE), 0x12345678u);
  EXPECT_EQ(p.Bus().Read("test", IPC_MAILBOX_BASE + IPC_REG_STATUS, 4) & IPC_STATUS_BUSY, 0u);

  // The message bus in the host bridge's configuration space: the top of
  // memory the board reports (read, port 0x02, register 0x08, all lanes).
  p.Bus().Write("test", MESSAGE_BUS_CONTROL_ADDRESS, 4, 0x100208F0);
  EXPECT_EQ(p.Bus().Read("test", MESSAGE_BUS_DATA_ADDRESS, 4), config.pcie.messageBus.at({0x02, 0x08}));

  // The security engine's status page: where the PCD token points, the
  // engine's status word at its offset.
  const auto* token = p.Pcd().Get(PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->value, SECURITY_ENGINE_STATUS_PAGE);
  EXPECT_EQ(p.Memory().Load<std::uint32_t>(SECURITY_ENGINE_STATUS_PAGE + SECURITY_ENGINE_STATUS_OFFSET), 0x10000005u);
}

TEST(Wiring, TheNvramStoreLiesAtItsOffsetAndItsCopyAtTheBase) {
  BoardConfig config = Stock();
  if (!std::filesystem::exists(ImageLoader::PathOf("SpiNvStorePei", config.imageDirectory))) {
    GTEST_SKIP() << "image SpiNvStorePei is not built yet";
  }
  Board board(config);
  auto spi = board.Flash().Bytes();
  auto store = spi.subspan(SPI_NVRAM_OFFSET, NVRAM_STORE_SIZE);
  EXPECT_TRUE(nvram::Parse(store).headerValid);
  // Nothing of the store in the reserved blocks before it.
  EXPECT_FALSE(nvram::Parse(spi.subspan(0, SPI_NVRAM_OFFSET)).headerValid);

  // The early selection keeps the SPI store: the memory copy at the base
  // is the flash from the offset.
  board.PowerOn();
  board.RunPei();
  std::vector<std::uint8_t> flash(store.begin(), store.end());
  EXPECT_EQ(board.LastPlatform()->Memory().ReadBytes(NVRAM_MEMORY_BASE, NVRAM_STORE_SIZE), flash);
}

}  // namespace
}  // namespace vboard
