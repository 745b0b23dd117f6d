// The system controller behind the IPC mailbox, driven through the bus as the
// firmware drives it: parameter registers, the command word, status polling,
// the SPI completion flags in SRAM.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include <numeric>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/SystemController.h"

namespace vboard {
namespace {

using SC = SystemController;

// The low byte is the command and bits 15-12 the sub-command, so 0x10E2 is command 0xE2 with
// sub-command 1. The three words differ only in that sub-command.
constexpr std::uint32_t kRead = 0x00E2, kWrite = 0x10E2, kErase = 0x20E2;
constexpr std::uint64_t kShared = IPC_SHARED_BUFFER;  // the staging buffer in the controller's SRAM
constexpr std::uint64_t kRam = 0x00100000;

PlatformConfig WithStepping(std::uint32_t stepping) {
  PlatformConfig c;
  c.cpu.stepping = stepping;
  return c;
}

// Short flash timings for the tests that are not about time (a real block
// erase takes tens of thousands of status polls).
SystemControllerConfig Quick() {
  SystemControllerConfig c;
  c.spiProgramPerPageNs = 5'000;
  c.spiEraseNs = 50'000;
  return c;
}

// The values count up from the seed and wrap at 256: with the default seed, element 0x80 is 0xC0,
// and element 192 starts again at 0x00. Neighbouring bytes differ, so a copy shifted by one byte
// does not compare equal.
std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed = 0x40) {
  std::vector<std::uint8_t> v(length);
  std::iota(v.begin(), v.end(), seed);
  return v;
}

// The controller is built with a reference to the flash, so the flash must stay declared before
// it. Each test makes its own instance and so starts with a fresh clock, fault plan, trace and
// flash.
struct Mailbox {
  explicit Mailbox(std::uint32_t stepping = 0, SystemControllerConfig config = {})
      : platform(WithStepping(stepping)), controller(flash, config) {
    controller.Attach(platform);
  }
  Platform platform;
  SpiNorFlash flash;
  SystemController controller;

  // The width is in bytes. A narrower access at an offset inside a register reaches single byte
  // lanes, which some tests depend on.
  void Write(std::uint64_t reg, std::uint64_t value, unsigned width = 4) {
    platform.Bus().Write("test", kMailboxBase + reg, width, value);
  }
  // A bus read advances the simulated clock by the access cost. That is what lets a polling loop
  // reach the end of a command without any call to Advance.
  std::uint64_t Read(std::uint64_t reg, unsigned width = 4) { return platform.Bus().Read("test", kMailboxBase + reg, width); }
  // IpcSendCommand: write the word, read status until busy clears.
  std::uint32_t Send(std::uint32_t word, unsigned* busyPolls = nullptr) {
    // This write starts the command with whatever the parameter registers hold, so they have to be
    // written before Send is called.
    Write(SC::kCommand, word);
    unsigned polls = 0;
    for (;;) {
      auto status = static_cast<std::uint32_t>(Read(SC::kStatus));
      if (!(status & SC::kBusy)) {
        if (busyPolls) *busyPolls = polls;
        return status;
      }
      // The limit turns a mailbox that stays busy into a test failure instead of an endless loop.
      // On this path busyPolls is left unwritten, and the returned status still has the busy bit
      // set.
      if (++polls > 1'000'000) {
        ADD_FAILURE() << "the mailbox never became ready";
        return status;
      }
    }
  }
  // The register writes of an SPI request, then the send.
  std::uint32_t Spi(std::uint32_t word, std::uint32_t source, std::uint32_t destination, std::uint32_t length) {
    // The meaning of the addresses depends on the sub-command. A read takes a flash offset as
    // source and a memory address as destination, a write the reverse, and an erase has its flash
    // offset in source. The length goes into the first word of the write buffer.
    Write(SC::kSource, source);
    Write(SC::kDestination, destination);
    Write(SC::kWriteBuffer, length);
    return Send(word);
  }
  // Bit 0 stands for a read, bit 1 for a write and bit 2 for an erase. The byte lies in SRAM at an
  // address that depends on the stepping, so the controller is asked for it.
  std::uint8_t Flags() { return platform.Memory().Load<std::uint8_t>(controller.SpiFlagsAddress()); }
  std::vector<std::uint8_t> Ram(std::uint64_t phys, std::size_t length) { return platform.Memory().ReadBytes(phys, length); }
  // A rule acts on commands sent after it is added. It names a fault point and can be narrowed by
  // command and sub-command; without these it takes the next command that comes.
  void Fault(nlohmann::json rule) { platform.Faults().Add(FaultPlan::FromJson(rule)); }
};

TEST(SystemController, ReadRequestIsBusyForItsLatencyThenDeliversTheBytes) {
  Mailbox m;
  auto data = Pattern(100);
  std::copy(data.begin(), data.end(), m.flash.Bytes().begin() + 0x2010);
  m.Write(SC::kSource, 0x2010);
  m.Write(SC::kDestination, kRam);
  m.Write(SC::kWriteBuffer, data.size());
  m.Write(SC::kCommand, kRead);
  // The cost is a fixed setup plus a share for each byte, here 100 of them.
  const auto latency = m.controller.Config().spiSetupNs + data.size() * m.controller.Config().spiReadPerByteNs;
  const auto ioCost = m.platform.Config().ioCostNs;

  // A status read costs one access: the one that lands just before the
  // latency has passed still shows busy, and nothing has moved yet.
  m.platform.Time().Advance(latency - ioCost - 1);
  EXPECT_EQ(m.Read(SC::kStatus), SC::kBusy);
  EXPECT_EQ(m.Ram(kRam, data.size()), std::vector<std::uint8_t>(data.size(), 0));
  EXPECT_EQ(m.Flags() & 1, 0);
  // The cost of this second read carries the clock past the latency. The completion runs before
  // the status is returned, so the cleared busy bit, the bytes and the flag become visible
  // together.
  EXPECT_EQ(m.Read(SC::kStatus), 0u);
  EXPECT_EQ(m.Ram(kRam, data.size()), data);
  EXPECT_EQ(m.Flags(), 0x01);

  auto commands = m.platform.Tracer().Find("mailbox", "command");
  ASSERT_EQ(commands.size(), 1u);
  const auto& ev = *commands[0];
  EXPECT_EQ(ev.U("word"), kRead);
  EXPECT_EQ(ev.U("cmd"), 0xE2u);
  EXPECT_EQ(ev.U("sub"), 0u);
  EXPECT_EQ(ev.U("src_reg"), 0x2010u);
  EXPECT_EQ(ev.U("dst_reg"), kRam);
  EXPECT_EQ(ev.fields.at("wbuf"), Json::array({100, 0, 0, 0}));
  EXPECT_EQ(ev.U("status"), 0u);
  auto reads = m.platform.Tracer().Find("spi", "read");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]->U("offset"), 0x2010u);
  EXPECT_EQ(reads[0]->U("length"), 100u);
  EXPECT_TRUE(m.platform.FaultReports().empty());
}

TEST(SystemController, WriteAndEraseSetTheirFlagsWhereTheSteppingPutsThem) {
  struct Case {
    std::uint32_t stepping;
    std::uint64_t flags;
  };
  // Stepping 0x11 shares its low four bits with stepping 1 and is expected at the same address,
  // while 0 and 2 use the other one. Comparing the whole stepping value with 1 would fail the last
  // case.
  for (auto c : {Case{1, SPI_DONE_FLAGS_STEPPING1}, Case{0, SPI_DONE_FLAGS_OTHER}, Case{2, SPI_DONE_FLAGS_OTHER}, Case{0x11, SPI_DONE_FLAGS_STEPPING1}}) {
    SCOPED_TRACE("stepping " + std::to_string(c.stepping));
    Mailbox m(c.stepping, Quick());
    ASSERT_EQ(m.controller.SpiFlagsAddress(), c.flags);
    // The address that this stepping does not use is checked at the end, to show that no flag was
    // set there as well.
    const std::uint64_t other = c.flags == SPI_DONE_FLAGS_STEPPING1 ? SPI_DONE_FLAGS_OTHER : SPI_DONE_FLAGS_STEPPING1;
    auto data = Pattern(300);
    m.platform.Memory().Write(kShared, data.data(), data.size());

    // The write crosses an erase block boundary on purpose: 0x80 bytes fill the block at 0x2000 up
    // to its end, and the other 172 start at 0x3000 with data[0x80].
    EXPECT_EQ(m.Spi(kWrite, kShared, 0x2F80, data.size()), 0u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), m.flash.Bytes().begin() + 0x2F80));
    EXPECT_EQ(m.platform.Memory().Load<std::uint8_t>(c.flags), 0x02);

    EXPECT_EQ(m.Spi(kErase, 0x2000, 0, 0x1000), 0u);
    EXPECT_TRUE(std::all_of(m.flash.Bytes().begin() + 0x2000, m.flash.Bytes().begin() + 0x3000,
                            [](auto b) { return b == 0xFF; }));
    EXPECT_EQ(m.flash.Bytes()[0x3000], data[0x80]);  // the next block keeps its data
    // This is 0x02 from the write and 0x04 from the erase: finishing one kind of request leaves
    // the flags of the others set.
    EXPECT_EQ(m.platform.Memory().Load<std::uint8_t>(c.flags), 0x06);
    EXPECT_EQ(m.platform.Memory().Load<std::uint8_t>(other), 0x00);
    EXPECT_TRUE(m.platform.FaultReports().empty());
  }
}

TEST(SystemController, LatenciesFollowTheOperation) {
  // Busy polls at 1 us each: a write costs per page touched, an erase the
  // block erase time.
  SystemControllerConfig config;
  // The times are far enough apart that the expected ranges do not overlap, even with the cost of
  // the register writes and polls added.
  config.spiSetupNs = 20'000;
  config.spiProgramPerPageNs = 100'000;
  config.spiEraseNs = 2'000'000;
  Mailbox m(0, config);
  // This measures simulated time, so the speed of the host has no influence on the limits below.
  auto elapsed = [&](auto request) {
    auto t0 = m.platform.Time().NowNs();
    request();
    return m.platform.Time().NowNs() - t0;
  };
  // Pages are 0x100 bytes. 256 bytes at 0x000 touch one page and cost 20,000 + 100,000 ns; the
  // same length at 0x180 ends at 0x27F, touches two pages and costs 20,000 + 200,000 ns.
  auto onePage = elapsed([&] { m.Spi(kWrite, kShared, 0x000, 256); });
  auto twoPages = elapsed([&] { m.Spi(kWrite, kShared, 0x180, 256); });  // straddles a page boundary
  auto erase = elapsed([&] { m.Spi(kErase, 0x1000, 0, 0x1000); });
  EXPECT_GE(onePage, 120'000u);
  EXPECT_LT(onePage, 220'000u);
  EXPECT_GE(twoPages, 220'000u);
  EXPECT_LT(twoPages, 320'000u);
  EXPECT_GE(erase, 2'000'000u);
  EXPECT_LT(erase, 2'100'000u);
}

TEST(SystemController, AnAcceptedRequestClearsItsFlagUntilItCompletes) {
  Mailbox m(0, Quick());
  ASSERT_EQ(m.Spi(kRead, 0, kRam, 16), 0u);
  ASSERT_EQ(m.Spi(kErase, 0, 0, 0x1000), 0u);
  ASSERT_EQ(m.Flags(), 0x05);
  // The registers still hold the erase's values, so this read takes 0x1000 bytes from flash offset
  // 0 to physical address 0. If the old flag stayed set, a caller waiting for it would take the
  // earlier read for this one.
  m.Write(SC::kCommand, kRead);  // same registers: a second read
  EXPECT_EQ(m.Flags(), 0x04);    // cleared as it starts, the erase flag untouched
  while (m.Read(SC::kStatus) & SC::kBusy) {
  }
  EXPECT_EQ(m.Flags(), 0x05);
}

TEST(SystemController, RefusedRequestsFailAndMoveNothing) {
  struct Case {
    const char* name;
    std::uint32_t word, source, destination, length;
    std::uint32_t code;  // status bits 23-16
    // This tells whether the refusal also adds a fault report to the platform, besides the error
    // in the status.
    bool reported;
  };
  const std::uint32_t size = static_cast<std::uint32_t>(SpiNorFlash::kDefaultSize);
  // Code 1 goes with a flash range that does not fit: 16 bytes at size - 8 run 8 past the end.
  // Code 2 goes with a memory address outside RAM, and code 3 with sub-commands 7 and 8, of which
  // only 7 is reported.
  for (auto c : {Case{"read past the end", kRead, size - 8, kRam, 16, 1, true},
                 Case{"read into MMIO", kRead, 0, 0xFED00000, 16, 2, true},
                 Case{"write from outside RAM", kWrite, 0xFED00000, 0, 16, 2, true},
                 Case{"write past the end", kWrite, kShared, size, 1, 1, true},
                 Case{"erase past the end", kErase, size, 0, 0x1000, 1, true},
                 Case{"finish sub-command 7", 0x70E2, 0, 0, 0, 3, true},
                 Case{"sub-command 8", 0x80E2, 0, 0, 0, 3, false}}) {
    SCOPED_TRACE(c.name);
    Mailbox m(0, Quick());
    // One good request of each kind sets all three flags, so the check after the refusal can tell
    // whether any of them was cleared.
    ASSERT_EQ(m.Spi(kRead, 0, kRam, 4), 0u);
    ASSERT_EQ(m.Spi(kWrite, kShared, 0, 4), 0u);
    ASSERT_EQ(m.Spi(kErase, 0x1000, 0, 0x1000), 0u);
    auto before = m.flash.Bytes()[size - 1];
    EXPECT_EQ(m.Spi(c.word, c.source, c.destination, c.length), SC::kError | (c.code << 16));
    EXPECT_EQ(m.Flags(), 0x07);  // flags of earlier requests stay set
    EXPECT_EQ(m.flash.Bytes()[size - 1], before);
    EXPECT_EQ(m.platform.FaultReports().size(), c.reported ? 1u : 0u);
  }
  // With no flag set yet, a refused transfer ends with its own flag beside
  // the error bit, so that a wait for it ends.
  struct Fresh {
    std::uint32_t word, source, destination, length;
    std::uint8_t flag;
  };
  for (auto f : {Fresh{kRead, size - 8, kRam, 16, 0x01}, Fresh{kWrite, 0xFED00000, 0, 16, 0x02},
                 Fresh{kErase, size, 0, 0x1000, 0x04}}) {
    SCOPED_TRACE(f.word);
    Mailbox m(0, Quick());
    ASSERT_EQ(m.Flags(), 0);
    EXPECT_EQ(m.Spi(f.word, f.source, f.destination, f.length) & SC::kError, SC::kError);
    EXPECT_EQ(m.Flags(), f.flag);
  }
}

TEST(SystemController, ACommandWrittenWhileBusyIsReportedAndIgnored) {
  Mailbox m(0, Quick());
  m.Write(SC::kSource, 0);
  m.Write(SC::kWriteBuffer, 0x1000);
  m.Write(SC::kCommand, kErase);
  // 0xF1 is the cold reset request. If it were queued or run, the Advance further down would throw
  // BootEnded and fail the test.
  m.Write(SC::kCommand, 0x00F1);  // must wait for the erase
  // The register keeps the word of the running command; the ignored write does not replace it.
  EXPECT_EQ(m.Read(SC::kCommand), kErase);
  ASSERT_EQ(m.platform.FaultReports().size(), 1u);
  EXPECT_NE(m.platform.FaultReports()[0].what.find("busy"), std::string::npos);
  while (m.Read(SC::kStatus) & SC::kBusy) {
  }
  m.platform.Time().Advance(1'000'000);  // no reset follows
  // The log also keeps the ignored command, with accepted false, while the trace has an event only
  // for the one that ran.
  const auto& log = m.controller.Commands();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].accepted && log[0].completed);
  EXPECT_FALSE(log[1].accepted);
  EXPECT_EQ(log[1].request.word, 0x00F1u);
  EXPECT_EQ(m.platform.Tracer().Count("mailbox", "command"), 1u);
}

TEST(SystemController, MarshallingSlipsAreReportedButTheCommandRuns) {
  Mailbox m(0, Quick());
  // Erased flash reads 0xFF, so a zero here makes the later erase visible.
  m.flash.Bytes()[0x1000] = 0x00;
  // A sub-command shifted into the reserved bits 11-8 reads as sub-command 0.
  m.Write(SC::kSource, 0x1000);
  m.Write(SC::kDestination, kRam);
  m.Write(SC::kWriteBuffer, 4);
  // In 0x01E2 bits 15-12 are 0, so it runs as a read; the 1 in bits 8-11 only causes a report.
  EXPECT_EQ(m.Send(0x01E2), 0u);
  EXPECT_EQ(m.platform.Tracer().Find("spi", "read").size(), 1u);
  // An erase that passes the caller's size instead of the block length.
  EXPECT_EQ(m.Spi(kErase, 0x1000, 0, 0x20), 0u);
  EXPECT_EQ(m.flash.Bytes()[0x1000], 0xFF);
  ASSERT_EQ(m.platform.FaultReports().size(), 2u);
  EXPECT_NE(m.platform.FaultReports()[0].what.find("reserved"), std::string::npos);
  EXPECT_NE(m.platform.FaultReports()[1].what.find("length word 0x20"), std::string::npos);
}

TEST(SystemController, TheSettingsRecordIsKept) {
  SystemControllerConfig config;
  config.recordLength = 64;
  Mailbox m(0, config);
  // The pattern is twice the configured length, which shows that the copy stops at 64 bytes. No
  // length is written to the mailbox: the count comes from recordLength.
  auto record = Pattern(128, 0x80);
  m.platform.Memory().Write(kShared, record.data(), record.size());
  m.Write(SC::kSource, kShared);
  EXPECT_EQ(m.Send(0x30E2), 0u);
  EXPECT_EQ(m.controller.LastRecord(), std::vector<std::uint8_t>(record.begin(), record.begin() + 64));
  EXPECT_EQ(m.Flags(), 0x00);  // a record has no completion flag
}

TEST(SystemController, ReadBackReportsTheLastTransferAndTheGeometry) {
  Mailbox m;
  auto words = [&] {
    std::vector<std::uint64_t> w;
    for (unsigned i = 0; i < 4; ++i) w.push_back(m.Read(SC::kReadBuffer + 4 * i));
    return w;
  };
  EXPECT_EQ(m.Send(0x40E2), 0u);
  // The words are the result code, the sub-command, the flash offset and the number of bytes
  // moved. 0xFFFFFFFF in the second word means that no transfer has been made.
  EXPECT_EQ(words(), (std::vector<std::uint64_t>{0, 0xFFFFFFFF, 0, 0}));  // nothing yet
  ASSERT_EQ(m.Spi(kWrite, kShared, 0x2040, 24), 0u);
  EXPECT_EQ(m.Send(0x40E2), 0u);
  EXPECT_EQ(words(), (std::vector<std::uint64_t>{0, 1, 0x2040, 24}));
  // 0x20 bytes at 0x7FFFF0 run past the end of the flash. The record below then holds code 1 and a
  // length of 0, not the 0x20 that was asked for.
  ASSERT_EQ(m.Spi(kRead, 0x7FFFF0, kRam, 0x20), SC::kError | (1u << 16));
  EXPECT_EQ(m.Send(0x40E2), 0u);
  EXPECT_EQ(words(), (std::vector<std::uint64_t>{1, 0, 0x7FFFF0, 0}));
  EXPECT_EQ(m.Send(0x50E2), 0u);
  // The geometry is the flash size, the erase block and the program page, with the last word zero.
  EXPECT_EQ(words(), (std::vector<std::uint64_t>{SpiNorFlash::kDefaultSize, 0x1000, 0x100, 0}));
  EXPECT_EQ(m.Read(SC::kReadBuffer + 2, 1), 0x80u);  // a byte lane of the size word
}

TEST(SystemController, ResetRequestsEndTheBootShortlyAfter) {
  struct Case {
    std::uint32_t word;
    const char* type;
  };
  for (auto c : {Case{0xF0, "warm"}, Case{0xF1, "cold"}, Case{0xF2, "shutdown"}, Case{0xF3, "global"}}) {
    SCOPED_TRACE(c.type);
    Mailbox m;
    // The write goes to the bus directly because the helper always names its requester "test"; the
    // name given here must come back in the BootEnded exception.
    m.platform.Bus().Write("ResetRequester", kMailboxBase, 4, c.word);
    const auto delay = m.controller.Config().resetDelayNs;
    // This stands outside the try block, so a reset even one nanosecond early escapes as an
    // exception and fails the test.
    m.platform.Time().Advance(delay - 1);
    try {
      m.platform.Time().Advance(1);
      FAIL() << "no reset";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.kind, EndKind::Reset);
      EXPECT_EQ(end.resetType, c.type);
      EXPECT_EQ(end.requester, "ResetRequester");
      char text[64];
      std::snprintf(text, sizeof text, "reset requested through the mailbox (0x%X)", c.word);
      EXPECT_EQ(end.text, text);
    }
    // The mailbox object lives outside the try block, so its trace can still be read after the
    // exception.
    EXPECT_EQ(m.platform.Tracer().Count("mailbox", "command"), 1u);  // acknowledged first
    EXPECT_EQ(m.platform.Tracer().Count("mailbox", "reset"), 1u);
  }
}

TEST(SystemController, UnknownCommandsFailAndRegisteredOnesRunTheirHandler) {
  Mailbox m;
  // Only the controller is attached here, without the host services, so nothing handles 0xC3. The
  // answer is the bare error bit with no code in bits 23-16.
  EXPECT_EQ(m.Send(0x00C3), SC::kError);
  auto unknown = m.platform.Tracer().Find("mailbox", "unknown-command");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0]->U("cmd"), 0xC3u);

  // The handler copies the request into this variable by reference, so that the checks can look at
  // it after Send has returned.
  MailboxRequest seen;
  m.controller.RegisterCommand(0xC7, [&](const MailboxRequest& r) {
    seen = r;
    MailboxReply reply;
    reply.latencyNs = 50'000;
    reply.code = 0x04;
    reply.readBuffer = {{r.writeBuffer[0] + 1, 0xBEEF, 0, 0}};
    return reply;
  });
  m.Write(SC::kWriteBuffer, 0x00000011);
  // The byte lands in bits 31-24 and leaves the rest of the word alone: 0x00000011 becomes
  // 0xA5000011, and the handler's reply adds 1 to that.
  m.Write(SC::kWriteBuffer + 3, 0xA5, 1);  // the firmware writes byte 3 alone
  m.Write(SC::kSource, 0x1234);
  unsigned polls = 0;
  // The word 0x000210C7 splits into command 0xC7, sub-command 1 and size 2. The reply code 0x04
  // shows up in bits 23-16 without the error bit.
  EXPECT_EQ(m.Send(0x000210C7, &polls), 0x04u << 16);
  EXPECT_GE(polls, 49u);
  EXPECT_EQ(seen.word, 0x000210C7u);
  EXPECT_EQ(seen.command, 0xC7);
  EXPECT_EQ(seen.sub, 1);
  EXPECT_EQ(seen.size, 2);
  EXPECT_EQ(seen.source, 0x1234u);
  EXPECT_EQ(seen.writeBuffer[0], 0xA5000011u);
  EXPECT_EQ(seen.requester, "test");
  EXPECT_EQ(m.Read(SC::kReadBuffer), 0xA5000012u);
  EXPECT_EQ(m.Read(SC::kReadBuffer + 4, 2), 0xBEEFu);
  // The refused 0xC3 is logged too, as entry 0, so the registered command is entry 1.
  ASSERT_EQ(m.controller.Commands().size(), 2u);
  EXPECT_EQ(m.controller.Commands()[1].status, 0x04u << 16);
}

TEST(SystemController, InjectedErrorSkipsTheWorkOfTheMatchingCommand) {
  struct Case {
    const char* name;
    nlohmann::json rule;
    bool readFails, writeFails;
  };
  // The read is sent first. A rule without a command is therefore used up by the read and the
  // write succeeds, while the rule for sub-command 1 lets the read pass and stops the write.
  for (const auto& c : std::vector<Case>{
           {"any command", {{"point", "mailbox.error"}}, true, false},
           {"SPI writes only", {{"point", "mailbox.error"}, {"command", 0xE2}, {"sub", 1}}, false, true},
           {"another command", {{"point", "mailbox.error"}, {"command", 0xC7}}, false, false}}) {
    SCOPED_TRACE(c.name);
    Mailbox m;
    m.Fault(c.rule);
    // The flash byte and the shared buffer hold different values, so each transfer leaves a
    // visible mark: a completed read brings 0x5A to RAM, and a completed write turns the flash
    // byte to 0x00.
    m.flash.Bytes()[0] = 0x5A;
    m.platform.Memory().Store<std::uint8_t>(kShared, 0x00);
    EXPECT_EQ(m.Spi(kRead, 0, kRam, 1) & SC::kError, c.readFails ? SC::kError : 0u);
    EXPECT_EQ(m.Ram(kRam, 1)[0], c.readFails ? 0x00 : 0x5A);
    EXPECT_EQ(m.Spi(kWrite, kShared, 0, 1) & SC::kError, c.writeFails ? SC::kError : 0u);
    EXPECT_EQ(m.flash.Bytes()[0], c.writeFails ? 0x5A : 0x00);
    EXPECT_EQ(m.Flags(), 0x03);  // failed or done, each transfer ends with its flag
  }
}

TEST(SystemController, BusyFaultHoldsBusyForNMoreStatusReads) {
  for (std::uint64_t n : {0u, 1u, 7u, 500u}) {
    SCOPED_TRACE("reads " + std::to_string(n));
    Mailbox m;
    m.Fault({{"point", "mailbox.busy"}, {"reads", n}});
    m.Write(SC::kCommand, 0x40E2);
    m.platform.Time().Advance(m.controller.Config().commandNs);  // the work is done
    // Peek looks at the register without a bus read, so it does not use up one of the n reads. It
    // shows the command finished while reads over the bus still report busy.
    ASSERT_EQ(m.controller.Peek(SC::kStatus), 0u);
    unsigned busy = 0;
    while (m.Read(SC::kStatus) & SC::kBusy) ++busy;
    EXPECT_EQ(busy, n);
    EXPECT_EQ(m.Send(0x40E2), 0u);  // the rule hit once: the next command is normal
  }
  Mailbox m;
  m.Fault({{"point", "mailbox.busy"}, {"forever", true}});
  m.Write(SC::kCommand, 0x40E2);
  m.platform.Time().Advance(m.controller.Config().commandNs);  // completed, yet busy for good
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(m.Read(SC::kStatus) & SC::kBusy, SC::kBusy);
}

TEST(SystemController, NoCompletionDoesTheWorkButNeverSetsTheFlag) {
  Mailbox m;
  m.Fault({{"point", "mailbox.no-completion"}, {"command", 0xE2}, {"sub", 0}});
  m.flash.Bytes()[0x10] = 0x77;
  EXPECT_EQ(m.Spi(kRead, 0x10, kRam, 1), 0u);
  EXPECT_EQ(m.Ram(kRam, 1)[0], 0x77);
  // A whole simulated second passes, so a flag that was merely late would have appeared by now.
  m.platform.Time().Advance(1'000'000'000);
  EXPECT_EQ(m.Flags() & 1, 0);
  EXPECT_EQ(m.Spi(kWrite, kShared, 0, 1), 0u);  // other kinds complete
  EXPECT_EQ(m.Flags(), 0x02);
  EXPECT_EQ(m.Spi(kRead, 0x10, kRam, 1), 0u);  // the rule hit once
  EXPECT_EQ(m.Flags(), 0x03);
}

TEST(SystemController, ALateCommandDoesItsWorkAfterItsCallerGaveUp) {
  // A caller that waits the read's latency and a little more gives up while
  // the mailbox is still busy; the bytes arrive, and the flag is set, only
  // the delay later. The next command is on time.
  const std::uint64_t delay = 5'000'000;
  Mailbox m;
  m.Fault({{"point", "mailbox.late"}, {"command", 0xE2}, {"sub", 0}, {"delay_ns", delay}});
  m.flash.Bytes()[0x10] = 0x77;
  m.Write(SC::kSource, 0x10);
  m.Write(SC::kDestination, kRam);
  m.Write(SC::kWriteBuffer, 1);
  m.Write(SC::kCommand, kRead);
  const auto latency = m.controller.Config().spiSetupNs + m.controller.Config().spiReadPerByteNs;
  // Twice the normal latency would be plenty for a read on time, but is well short of the injected
  // delay.
  m.platform.Time().Advance(2 * latency);
  EXPECT_EQ(m.Read(SC::kStatus), SC::kBusy);
  EXPECT_EQ(m.Ram(kRam, 1)[0], 0x00);
  EXPECT_EQ(m.Flags() & 1, 0);
  m.platform.Time().Advance(delay);
  EXPECT_EQ(m.Read(SC::kStatus), 0u);
  EXPECT_EQ(m.Ram(kRam, 1)[0], 0x77);
  EXPECT_EQ(m.Flags() & 1, 1);
  auto commands = m.platform.Tracer().Find("mailbox", "command");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]->U("late_ns"), delay);
  unsigned polls = 0;
  // The registers are unchanged, so this repeats the one-byte read. Its polls, converted to time,
  // must stay below the delay, which shows that the rule was used up.
  EXPECT_EQ(m.Send(kRead, &polls), 0u);
  EXPECT_LT(polls * m.platform.Config().ioCostNs, delay);
}

TEST(SystemController, PowerCutDuringAWriteKeepsWhatReachedTheFlash) {
  // The flash and the controller are declared outside the scope of the first platform because they
  // have to outlive it: the second platform stands for the next power-on with the same flash.
  SpiNorFlash flash;
  SystemController controller(flash, Quick());
  {
    Platform first;
    controller.Attach(first);
    first.Faults().Add(FaultPlan::FromJson({{"point", "spi.program"}, {"mode", "power-cut"}, {"after_bytes", 5}}));
    // Zeros stand out against the 0xFF of erased flash, so each byte that was programmed before
    // the cut can be told from the rest.
    std::vector<std::uint8_t> data(16, 0x00);
    first.Memory().Write(kShared, data.data(), data.size());
    first.Bus().Write("test", kMailboxBase + SC::kSource, 4, kShared);
    first.Bus().Write("test", kMailboxBase + SC::kDestination, 4, 0x2000);
    first.Bus().Write("test", kMailboxBase + SC::kWriteBuffer, 4, data.size());
    first.Bus().Write("test", kMailboxBase + SC::kCommand, 4, kWrite);
    try {
      // The polling moves the clock, so the power cut happens inside one of these reads and
      // BootEnded comes out of it.
      while (first.Bus().Read("test", kMailboxBase + SC::kStatus, 4) & SC::kBusy) {
      }
      FAIL() << "the power stayed on";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.resetType, "power-cut");
    }
    EXPECT_EQ(first.Memory().Load<std::uint8_t>(controller.SpiFlagsAddress()) & 2, 0);
    // The first platform is destroyed at the end of this scope while the controller lives on, so
    // the controller must let go of it before that.
    controller.Detach();
  }
  Platform second;
  controller.Attach(second);
  EXPECT_EQ(second.Bus().Read("test", kMailboxBase + SC::kStatus, 4), 0u);  // registers reset
  EXPECT_EQ(second.Bus().Read("test", kMailboxBase + SC::kSource, 4), 0u);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(flash.Bytes()[0x2000 + i], i < 5 ? 0x00 : 0xFF) << "byte " << i;
  // The controller works again after the power cycle.
  second.Bus().Write("test", kMailboxBase + SC::kSource, 4, 0x2000);
  second.Bus().Write("test", kMailboxBase + SC::kWriteBuffer, 4, 0x1000);
  second.Bus().Write("test", kMailboxBase + SC::kCommand, 4, kErase);
  while (second.Bus().Read("test", kMailboxBase + SC::kStatus, 4) & SC::kBusy) {
  }
  EXPECT_EQ(flash.Bytes()[0x2000], 0xFF);
}

}  // namespace
}  // namespace vboard
