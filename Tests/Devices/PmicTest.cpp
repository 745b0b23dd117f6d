// The PMIC's registers behind mailbox command 0xFF, driven through the
// mailbox registers as a firmware image drives them; the answers a board
// file configures for the command; and what a register change tells the
// devices that listen to the PMIC.
#include <gtest/gtest.h>

#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/Pmic.h"
#include "Devices/SystemController.h"

#include <Platform/IpcCommands.h>
#include <Platform/PmicRegisters.h>

namespace vboard {
namespace {

using SC = SystemController;

struct Rig {
  explicit Rig(SystemControllerConfig config = {}) : controller(flash, config), pmic(controller) {
    controller.Attach(platform);
  }
  Platform platform;
  SpiNorFlash flash;
  SystemController controller;
  Pmic pmic;

  void Write(std::uint64_t reg, std::uint64_t value) { platform.Bus().Write("Driver", kMailboxBase + reg, 4, value); }
  std::uint32_t Read(std::uint64_t reg) {
    return static_cast<std::uint32_t>(platform.Bus().Read("Driver", kMailboxBase + reg, 4));
  }
  std::uint32_t Send(std::uint32_t word) {
    Write(SC::kCommand, word);
    for (int polls = 0; polls < 1'000'000; ++polls) {
      auto status = Read(SC::kStatus);
      if (!(status & SC::kBusy)) return status;
    }
    ADD_FAILURE() << "the mailbox never became ready";
    return 0xFFFFFFFF;
  }
  std::uint32_t Access(std::uint8_t sub, std::uint8_t size, std::uint32_t word0) {
    Write(SC::kWriteBuffer, word0);
    return Send(IPC_CMD_PMIC | std::uint32_t{sub} << 12 | std::uint32_t{size} << 16);
  }
};

TEST(Pmic, RegistersAreWrittenReadAndUpdatedByNumber) {
  SystemControllerConfig config;
  config.pmicRegisters[0x1234] = 0xA5;
  Rig rig(config);
  // Read: the answer is the register number with its value in byte 2.
  EXPECT_EQ(rig.Access(1, 2, 0x1234), 0u);
  EXPECT_EQ(rig.Read(SC::kReadBuffer), 0x00A51234u);
  // Write, then update bits 0-3 only.
  EXPECT_EQ(rig.Access(0, 3, 0x003C0050), 0u);
  EXPECT_EQ(rig.pmic.Register(0x50), 0x3C);
  EXPECT_EQ(rig.Access(2, 4, 0x0F010050), 0u);
  EXPECT_EQ(rig.pmic.Register(0x50), 0x31);
  EXPECT_EQ(rig.Read(SC::kReadBuffer), 0x00310050u);
  EXPECT_EQ(rig.Access(1, 2, 0x0051), 0u);  // a register nobody set reads 0
  EXPECT_EQ(rig.Read(SC::kReadBuffer), 0x00000051u);

  // The wrong size field for the sub-command, and a sub-command the PMIC
  // does not take, fail without touching a register.
  EXPECT_EQ(rig.Access(0, 2, 0x00770050), SC::kError | Pmic::kBadLength << 16);
  EXPECT_EQ(rig.Access(5, 0, 0x00770050), SC::kError | Pmic::kNotARequest << 16);
  EXPECT_EQ(rig.pmic.Register(0x50), 0x31);

  // The PMIC stays powered: its registers survive a power cycle of the SoC.
  Platform next;
  rig.controller.Attach(next);
  EXPECT_EQ(rig.pmic.Register(0x50), 0x31);
}

TEST(Pmic, AConfiguredAnswerReplacesThePmicsAndAnErrorAnswerDoesNothing) {
  SystemControllerConfig config;
  config.answers[{IPC_CMD_PMIC, IPC_SUB_PMIC_WRITE}] = CommandAnswer{.error = true};
  config.answers[{IPC_CMD_PMIC, IPC_SUB_PMIC_READ}] = CommandAnswer{.readBuffer = std::array<std::uint32_t, 4>{0x00770050, 0, 0, 0}};
  Rig rig(config);
  EXPECT_EQ(rig.Access(IPC_SUB_PMIC_WRITE, IPC_PMIC_WRITE_SIZE, 0x003C0050) & SC::kError, SC::kError);
  EXPECT_EQ(rig.pmic.Register(0x50), 0);
  EXPECT_EQ(rig.Access(IPC_SUB_PMIC_READ, IPC_PMIC_READ_SIZE, 0x0050), 0u);
  EXPECT_EQ(rig.Read(SC::kReadBuffer), 0x00770050u);
}

TEST(Pmic, ListenersHearOnlyChangesAndTheDisplayRegistersReadByName) {
  Rig rig;
  std::vector<std::tuple<std::uint16_t, int, int>> heard;
  rig.pmic.Listen([&](std::uint16_t reg, std::uint8_t before, std::uint8_t after) { heard.emplace_back(reg, before, after); });
  rig.Access(IPC_SUB_PMIC_WRITE, IPC_PMIC_WRITE_SIZE, PMIC_REG_PANEL_POWER | 1u << 16);
  rig.Access(IPC_SUB_PMIC_WRITE, IPC_PMIC_WRITE_SIZE, PMIC_REG_PANEL_POWER | 1u << 16);   // no change: not heard
  rig.Access(IPC_SUB_PMIC_READ, IPC_PMIC_READ_SIZE, PMIC_REG_BACKLIGHT_ENABLE);
  rig.Access(IPC_SUB_PMIC_WRITE, IPC_PMIC_WRITE_SIZE, PMIC_REG_PWM_DIVISOR_HIGH | 3u << 16);
  rig.Access(IPC_SUB_PMIC_WRITE, IPC_PMIC_WRITE_SIZE, PMIC_REG_PWM_DIVISOR_LOW | 0xC0u << 16);
  EXPECT_EQ(heard, (std::vector<std::tuple<std::uint16_t, int, int>>{
                       {PMIC_REG_PANEL_POWER, 0, 1}, {PMIC_REG_PWM_DIVISOR_HIGH, 0, 3}, {PMIC_REG_PWM_DIVISOR_LOW, 0, 0xC0}}));
  EXPECT_TRUE(rig.pmic.PanelPowerOn());
  EXPECT_FALSE(rig.pmic.BacklightOn());
  EXPECT_EQ(rig.pmic.PwmDivisor(), 0x3C0u);
  EXPECT_EQ(rig.pmic.Writes(PMIC_REG_PANEL_POWER), 2u);
}

}  // namespace
}  // namespace vboard
