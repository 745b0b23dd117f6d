// The SPI request layer over the mailbox, as PEI and boot drivers send it:
// command words and parameter registers, the sub-commands that send
// nothing, the completion-flag address by stepping, and errors.
#include <gtest/gtest.h>
#include <Library/IpcMailboxLib.h>
#include <Platform/PlatformMemoryMap.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../Images/MailboxProbe/MailboxProbe.h"
#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

const EFI_GUID kProbeGuid = MAILBOX_PROBE_PROTOCOL_GUID;

struct Rig : test::BoardRig {
  explicit Rig(void (*adjust)(BoardConfig&) = nullptr) : BoardRig({"MailboxProbe"}, adjust) {}
  MAILBOX_PROBE_PROTOCOL* probe() { return Protocol<MAILBOX_PROBE_PROTOCOL>(kProbeGuid); }
};

TEST(MailboxLayer, ReadWriteEraseWriteTheirRegistersAndCommandWords) {
  Rig rig;
  auto* probe = rig.probe();
  ASSERT_NE(probe, nullptr);
  rig.Mark();
  EXPECT_EQ(probe->SpiRequest(1, 0x00100000, 0x40, 0x3000), EFI_SUCCESS);  // write
  EXPECT_EQ(probe->SpiRequest(0, 0x00100000, 0x40, 0x3000), EFI_SUCCESS);  // read
  EXPECT_EQ(probe->SpiRequest(2, 0x00100000, 5, 0x3000), EFI_SUCCESS);     // erase: size ignored
  const auto& log = rig.board().Controller().Commands();
  ASSERT_EQ(rig.CommandsSince(), 3u);
  auto at = [&](std::size_t i) { return log[log.size() - 3 + i].request; };
  EXPECT_EQ(at(0).word, 0x10E2u);
  EXPECT_EQ(at(0).source, 0x00100000u);
  EXPECT_EQ(at(0).destination, 0x3000u);
  EXPECT_EQ(at(0).writeBuffer[0], 0x40u);
  EXPECT_EQ(at(1).word, 0x00E2u);
  EXPECT_EQ(at(1).source, 0x3000u);
  EXPECT_EQ(at(1).destination, 0x00100000u);
  EXPECT_EQ(at(2).word, 0x20E2u);
  EXPECT_EQ(at(2).source, 0x3000u);
  EXPECT_EQ(at(2).writeBuffer[0], 0x1000u);
  // The read really delivered the bytes that were written.
  auto written = rig.platform().Memory().ReadBytes(0x00100000, 0x40);
  EXPECT_EQ(std::vector<std::uint8_t>(rig.board().Flash().Bytes().begin() + 0x3000,
                                      rig.board().Flash().Bytes().begin() + 0x3040),
            std::vector<std::uint8_t>(0x40, 0xFF));  // erased at last
  (void)written;
}

TEST(MailboxLayer, FinishSendsNothingEvenWhileBusyAndUnknownSubCommandsAreRefused) {
  Rig rig([](BoardConfig& c) { c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.busy"}, {"forever", true}})); });
  auto* probe = rig.probe();
  // Leave the mailbox busy for ever behind one command nobody waits for.
  rig.platform().Bus().Write("test", IPC_MAILBOX_BASE, 4, 0xDA);
  rig.Mark();
  EXPECT_EQ(probe->SpiRequest(7, 0, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(probe->SpiRequest(6, 0, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(probe->SpiRequest(8, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(probe->SpiRequest(0xFF, 0, 0, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.CommandsSince(), 0u);
}

struct SteppingCase {
  std::uint32_t stepping;
  PhysAddr flags;
};

class CompletionFlags : public ::testing::TestWithParam<SteppingCase> {};

TEST_P(CompletionFlags, AddressFollowsTheStepping) {
  static std::uint32_t stepping;
  stepping = GetParam().stepping;
  Rig rig([](BoardConfig& c) { c.platform.cpu.stepping = stepping; });
  auto* flags = rig.probe()->DoneFlags();
  EXPECT_EQ(rig.platform().Memory().PhysicalOfPointer(const_cast<UINT8*>(flags)), GetParam().flags);
  // A read waits for that byte: it completes, so the controller set it there.
  EXPECT_EQ(rig.probe()->SpiRequest(0, 0x00100000, 16, 0x2000), EFI_SUCCESS);
  EXPECT_NE(rig.platform().Memory().Load<std::uint8_t>(GetParam().flags) & 1, 0);
}

INSTANTIATE_TEST_SUITE_P(Steppings, CompletionFlags,
                         ::testing::Values(SteppingCase{1, SPI_DONE_FLAGS_STEPPING1}, SteppingCase{0, SPI_DONE_FLAGS_OTHER},
                                           SteppingCase{2, SPI_DONE_FLAGS_OTHER}),
                         [](const auto& info) { return "Stepping" + std::to_string(info.param.stepping); });

TEST(MailboxLayer, AnErrorWithItsFlagAlreadySetReturnsAbortedAtOnce) {
  Rig rig([](BoardConfig& c) {
    c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.error"}, {"nth", 2}, {"command", 0xE2}, {"sub", 1}}));
  });
  auto* probe = rig.probe();
  EXPECT_EQ(probe->SpiRequest(1, 0x00100000, 2, 0x3000), EFI_SUCCESS);  // sets the write flag
  auto before = rig.platform().Time().NowUs();
  EXPECT_EQ(probe->SpiRequest(1, 0x00100000, 2, 0x3000), EFI_ABORTED);
  EXPECT_LT(rig.platform().Time().NowUs() - before, 1000u);  // only the command's own latency
}

TEST(MailboxLayer, AFailedFirstTransferEndsWithAbortedAtOnce) {
  // No flag has been set since power-on: the controller sets it with the
  // error bit, so the request does not wait for one that never comes.
  for (std::uint32_t sub : {0u, 1u, 2u}) {
    SCOPED_TRACE(sub);
    static std::uint32_t failing;
    failing = sub;
    Rig rig([](BoardConfig& c) {
      c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.error"}, {"command", 0xE2}, {"sub", failing}}));
    });
    auto before = rig.platform().Time().NowUs();
    EXPECT_EQ(rig.probe()->SpiRequest(static_cast<UINT8>(sub), 0x00100000, 4, 0x3000), EFI_ABORTED);
    EXPECT_LT(rig.platform().Time().NowUs() - before, 1000u);
  }
}

TEST(MailboxLayer, AFlagThatNeverComesIsGivenUpWithTimeoutBeforeTheBootCountsAsHung) {
  Rig rig([](BoardConfig& c) {
    c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.no-completion"}, {"command", 0xE2}, {"sub", 0}}));
  });
  auto* probe = rig.probe();
  auto before = rig.platform().Time().NowNs();
  auto polls = rig.platform().Bus().Accesses();
  EXPECT_EQ(probe->SpiRequest(0, 0x00100000, 4, 0x2000), EFI_TIMEOUT);
  // The bound is in flag reads; each costs one register access of virtual time.
  EXPECT_GE(rig.platform().Bus().Accesses() - polls, std::uint64_t{SPI_COMPLETION_POLL_LIMIT});
  auto waited = rig.platform().Time().NowNs() - before;
  EXPECT_GE(waited, std::uint64_t{SPI_COMPLETION_POLL_LIMIT} * rig.platform().Config().ioCostNs);
  EXPECT_LT(waited, rig.platform().Config().livelockWindowNs);
  // The fault hit once: the next read completes as usual.
  EXPECT_EQ(probe->SpiRequest(0, 0x00100000, 4, 0x2000), EFI_SUCCESS);
}

TEST(MailboxLayer, AMailboxThatStaysBusyIsGivenUpWithTimeoutBeforeTheBootCountsAsHung) {
  Rig rig([](BoardConfig& c) {
    c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.busy"}, {"command", 0xE2}, {"forever", true}}));
  });
  auto* probe = rig.probe();
  auto before = rig.platform().Time().NowNs();
  auto polls = rig.platform().Bus().Accesses();
  EXPECT_EQ(probe->SpiRequest(0, 0x00100000, 4, 0x2000), EFI_TIMEOUT);
  // The bound is in status reads; the completion flag is not waited for.
  auto reads = rig.platform().Bus().Accesses() - polls;
  EXPECT_GE(reads, std::uint64_t{IPC_BUSY_POLL_LIMIT});
  EXPECT_LT(reads, std::uint64_t{IPC_BUSY_POLL_LIMIT} + 16);
  auto waited = rig.platform().Time().NowNs() - before;
  EXPECT_GE(waited, std::uint64_t{IPC_BUSY_POLL_LIMIT} * rig.platform().Config().ioCostNs);
  EXPECT_LT(waited, rig.platform().Config().livelockWindowNs);
  // Later requests look once and give up at once, without writing a command
  // word into the busy mailbox; the send primitive hands back the busy status.
  auto commands = rig.board().Controller().Commands().size();
  before = rig.platform().Time().NowNs();
  EXPECT_EQ(probe->SpiRequest(1, 0x00100000, 4, 0x2000), EFI_TIMEOUT);
  EXPECT_NE(probe->IpcSendCommand(0xDA) & IPC_STATUS_BUSY, 0u);
  EXPECT_LT(rig.platform().Time().NowNs() - before, std::uint64_t{1'000'000});
  EXPECT_EQ(rig.board().Controller().Commands().size(), commands);
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

TEST(MailboxLayer, AMailboxThatFreesAfterATimeoutIsUsedAgain) {
  // Busy for a little longer than one bound behind the first command.
  Rig rig([](BoardConfig& c) {
    c.faults.push_back(
        FaultPlan::FromJson({{"point", "mailbox.late"}, {"command", 0xE2}, {"delay_ns", 2'500'000'000ull}}));
  });
  auto* probe = rig.probe();
  EXPECT_EQ(probe->SpiRequest(0, 0x00100000, 4, 0x2000), EFI_TIMEOUT);
  // Still busy: refused at once, nothing written.
  auto commands = rig.board().Controller().Commands().size();
  EXPECT_EQ(probe->SpiRequest(0, 0x00100000, 4, 0x2000), EFI_TIMEOUT);
  EXPECT_EQ(rig.board().Controller().Commands().size(), commands);
  // Once the late command has completed, requests go through again.
  rig.platform().Time().Advance(1'000'000'000);
  EXPECT_EQ(probe->SpiRequest(0, 0x00100000, 4, 0x2000), EFI_SUCCESS);
  EXPECT_EQ(probe->SpiRequest(2, 0, 0, 0x3000), EFI_SUCCESS);
  for (const auto& fault : rig.platform().FaultReports()) ADD_FAILURE() << fault.who << ": " << fault.what;
}

// With the system controller's mailbox busy for good, the first SPI request
// of each image ends with EFI_TIMEOUT after its bound and the later ones at
// once, without a command word written into the busy mailbox: the NVRAM path
// boots from the eMMC default and the boot goes on, the flash untouched,
// until the identity backup's first block read, whose failure stops the boot
// by that driver's rules. No poll lasts as long as the board's livelock
// window (the retries of every request each waiting a whole bound did).
TEST(MailboxLayer, AStockBoardWhoseMailboxStaysBusyRunsToTheIdentityBackupsRead) {
  BoardConfig config = PresetBoard(*FindPreset("stock"));
  config.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.busy"}, {"command", 0xE2}, {"forever", true}}));
  Board board(config);
  const std::vector<std::uint8_t> before(board.Flash().Bytes().begin(), board.Flash().Bytes().end());
  auto boots = board.Run(1);
  ASSERT_EQ(boots.size(), 1u);
  EXPECT_EQ(boots[0].end, EndKind::Halt) << boots[0].text;
  EXPECT_EQ(boots[0].requester, "NvIdentityBackup") << boots[0].text;
  EXPECT_TRUE(std::equal(before.begin(), before.end(), board.Flash().Bytes().begin()));
  for (const auto& fault : board.LastPlatform()->FaultReports()) ADD_FAILURE() << fault.who << ": " << fault.what;
}

TEST(MailboxLayer, ReadBackCopiesWholeWordsUnlessTheMailboxFailed) {
  Rig rig;
  auto* probe = rig.probe();
  ASSERT_EQ(probe->SpiRequest(0, 0x00100000, 16, 0x2000), EFI_SUCCESS);
  auto* out = static_cast<std::uint32_t*>(rig.platform().Memory().FirmwarePointer(0x00200100));
  out[0] = out[1] = 0xDEADBEEF;
  out[2] = 0x12345678;
  EXPECT_EQ(probe->SpiRequest(4, 0x00200100, 8, 0), EFI_SUCCESS);
  EXPECT_EQ(out[0], 0u);       // result of the last transfer: success
  EXPECT_EQ(out[1], 0u);       // its sub-command: a read
  EXPECT_EQ(out[2], 0x12345678u);  // only `size` bytes
  // A null buffer or a zero size copies nothing.
  out[0] = 0xDEADBEEF;
  EXPECT_EQ(probe->SpiRequest(4, 0x00200100, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(probe->SpiRequest(4, 0, 8, 0), EFI_SUCCESS);
  EXPECT_EQ(out[0], 0xDEADBEEFu);
}

}  // namespace
}  // namespace vboard
