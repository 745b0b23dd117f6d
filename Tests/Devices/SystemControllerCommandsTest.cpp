// The system controller's host services, driven through the mailbox
// registers as the platform driver's dispatcher drives them: the device
// disable mask, the other commands and their configured answers, and the
// mailbox fault points on them.
#include <gtest/gtest.h>

#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/SystemController.h"
#include "Devices/SystemControllerCommands.h"

namespace vboard {
namespace {

using SC = SystemController;

struct Rig {
  explicit Rig(SystemControllerConfig config = {}) : controller(flash, config), commands(controller) {
    controller.Attach(platform);
    commands.Attach(platform);
  }
  Platform platform;
  SpiNorFlash flash;
  SystemController controller;
  SystemControllerCommands commands;

  void Write(std::uint64_t reg, std::uint64_t value) { platform.Bus().Write("Dispatcher", kMailboxBase + reg, 4, value); }
  std::uint32_t Read(std::uint64_t reg) {
    return static_cast<std::uint32_t>(platform.Bus().Read("Dispatcher", kMailboxBase + reg, 4));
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
  // SendCommand(6, 0, mask, 8, 0): the mask into the write buffer, size field 8.
  std::uint32_t Disable(std::uint64_t mask, std::uint32_t word = 0x00080006) {
    Write(SC::kWriteBuffer, static_cast<std::uint32_t>(mask));
    Write(SC::kWriteBuffer + 4, static_cast<std::uint32_t>(mask >> 32));
    return Send(word);
  }
  std::uint64_t ReadBack() { return std::uint64_t{Read(SC::kReadBuffer + 4)} << 32 | Read(SC::kReadBuffer); }
};

TEST(ControllerCommands, DeviceDisableKeepsTheMaskUntilThePowerGoes) {
  struct Case {
    const char* name;
    std::uint64_t mask;
    std::vector<std::string> devices;
  };
  for (const auto& c : std::vector<Case>{
           {"camera and UART", 0x0000100400000000ull, {"camera", "LSS UART"}},
           {"SDIO 0 alone", 0x1, {"LSS SDIO 0"}},
           {"every device of the table", 0x0000101E402041C9ull,
            {"LSS SDIO 0", "LSS MIPI", "LSS USB OTG", "LSS USB SPH", "audio engine", "LSS SDIO 2", "NFC", "LSS SDIO 1",
             "LSS I2C 3", "camera", "LSS I2C 5", "LSS SSP", "LSS UART"}},
       }) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_EQ(rig.Disable(c.mask), 0u);
    EXPECT_EQ(rig.commands.DisabledDevices(), c.mask);
    EXPECT_EQ(rig.commands.DisabledDeviceNames(), c.devices);
    EXPECT_EQ(rig.ReadBack(), c.mask);  // read back over the caller's mask
    ASSERT_EQ(rig.commands.DisableRequests().size(), 1u);
    EXPECT_TRUE(rig.commands.DisableRequests()[0].applied);
    EXPECT_EQ(rig.commands.DisableRequests()[0].requester, "Dispatcher");
    const auto& logged = rig.controller.Commands().back().request;
    EXPECT_EQ(logged.word, 0x00080006u);
    EXPECT_EQ(logged.writeBuffer[0], static_cast<std::uint32_t>(c.mask));
    EXPECT_EQ(logged.writeBuffer[1], static_cast<std::uint32_t>(c.mask >> 32));
  }

  // A second request adds to the devices that are off; the read-back says
  // which are off now. A new power-on brings them all back.
  Rig rig;
  rig.Disable(0x1);
  rig.Disable(1ull << 44);
  EXPECT_EQ(rig.ReadBack(), 0x1 | 1ull << 44);
  Platform next;
  rig.controller.Attach(next);
  rig.commands.Attach(next);
  EXPECT_EQ(rig.commands.DisabledDevices(), 0u);
  EXPECT_EQ(rig.commands.DisableRequests().size(), 2u);  // the history stays
}

TEST(ControllerCommands, DeviceDisableRefusesAMaskOfAnotherLength) {
  Rig rig;
  EXPECT_EQ(rig.Disable(0x1, 0x00040006), SC::kError | SystemControllerCommands::kBadLength << 16);
  EXPECT_EQ(rig.commands.DisabledDevices(), 0u);
  ASSERT_EQ(rig.commands.DisableRequests().size(), 1u);
  EXPECT_FALSE(rig.commands.DisableRequests()[0].applied);
}

TEST(ControllerCommands, EveryDispatcherCommandCompletesAndIsLoggedWithItsRegisters) {
  // The words the dispatcher sends for each row of its table.
  const std::uint32_t words[] = {0x00000005, 0x000000C2, 0x000010C2, 0x000000C3, 0x000200C7, 0x000000CA,
                                 0x000000DA, 0x000000E1, 0x000200E6, 0x000000E9, 0x000000EF, 0x000030EF,
                                 0x000000F4, 0x000300F6, 0x000000FA, 0x000000FB, 0x000000FC, 0x000000FD,
                                 0x000000FE};
  Rig rig;
  rig.Write(SC::kSource, 0x11111111);
  rig.Write(SC::kDestination, 0x22222222);
  rig.Write(SC::kWriteBuffer, 0x33333333);
  for (auto word : words) {
    SCOPED_TRACE(word);
    EXPECT_EQ(rig.Send(word), 0u);
    const auto& record = rig.controller.Commands().back();
    EXPECT_EQ(record.request.word, word);
    EXPECT_EQ(record.request.source, 0x11111111u);
    EXPECT_EQ(record.request.destination, 0x22222222u);
    EXPECT_EQ(record.request.writeBuffer[0], 0x33333333u);
    EXPECT_TRUE(record.completed);
  }
  EXPECT_EQ(rig.controller.Commands().size(), std::size(words));
  EXPECT_EQ(rig.Send(0x000000F5), SC::kError);  // not a command of the controller
  EXPECT_TRUE(rig.platform.FaultReports().empty());
}

TEST(ControllerCommands, ConfiguredAnswersReplaceTheControllersOwn) {
  SystemControllerConfig config;
  CommandAnswer anySub;
  anySub.readBuffer = std::array<std::uint32_t, 4>{0xCAFE, 0xF00D, 0, 0};
  anySub.code = 0x04;
  config.answers[{0xC7, std::nullopt}] = anySub;
  CommandAnswer sub3;
  sub3.readBuffer = std::array<std::uint32_t, 4>{3, 0, 0, 0};
  config.answers[{0xEF, 3}] = sub3;
  CommandAnswer refuse;
  refuse.error = true;
  refuse.code = 0x09;
  config.answers[{0x06, std::nullopt}] = refuse;
  CommandAnswer slow;
  slow.latencyNs = 2'000'000;
  config.answers[{0xFD, std::nullopt}] = slow;
  Rig rig(config);

  EXPECT_EQ(rig.Send(0x000210C7), 0x04u << 16);  // a code in bits 23-16, no error
  EXPECT_EQ(rig.Read(SC::kReadBuffer), 0xCAFEu);
  EXPECT_EQ(rig.Read(SC::kReadBuffer + 4), 0xF00Du);
  EXPECT_EQ(rig.Send(0x000030EF), 0u);
  EXPECT_EQ(rig.Read(SC::kReadBuffer), 3u);
  EXPECT_EQ(rig.Send(0x000040EF), 0u);  // another sub-command keeps the controller's answer
  EXPECT_EQ(rig.Read(SC::kReadBuffer), 3u);  // (the read buffer left as it is)
  // An error answer does none of the work.
  EXPECT_EQ(rig.Disable(0x1), SC::kError | 0x09u << 16);
  EXPECT_EQ(rig.commands.DisabledDevices(), 0u);
  ASSERT_EQ(rig.commands.DisableRequests().size(), 1u);
  EXPECT_FALSE(rig.commands.DisableRequests()[0].applied);
  // A latency of its own keeps the command busy that long.
  auto start = rig.platform.Time().NowNs();
  rig.Send(0x000000FD);
  EXPECT_GE(rig.platform.Time().NowNs() - start, 2'000'000u);
}

TEST(ControllerCommands, MailboxFaultsApplyToTheServices) {
  Rig rig;
  rig.platform.Faults().Add(FaultPlan::FromJson({{"point", "mailbox.error"}, {"command", 6}}));
  EXPECT_EQ(rig.Disable(0x1) & SC::kError, SC::kError);
  EXPECT_EQ(rig.commands.DisabledDevices(), 0u);
  EXPECT_EQ(rig.Disable(0x1), 0u);  // the rule hit once
  EXPECT_EQ(rig.commands.DisabledDevices(), 1u);
}

}  // namespace
}  // namespace vboard
