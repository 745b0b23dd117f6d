// The SoC's I2C controller, driven through the bus as the firmware drives it:
// programming, the queue gate, FIFOs and levels, the status and interrupt
// bits, aborts, bus timing and the fault points.
#include <gtest/gtest.h>
#include <Platform/I2cControllerRegisters.h>

#include <string>
#include <vector>

#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/I2cController.h"

namespace vboard {
namespace {

// A target that logs what the master does and answers from a script.
class FakeTarget : public I2cTarget {
 public:
  // The call is logged before the answer goes back, so a refused START still leaves its mark. The
  // address is printed in decimal: 0x4B shows up as "W75 " or "R75 ".
  bool Start(std::uint8_t address, bool read) override {
    log += std::string(read ? "R" : "W") + std::to_string(address) + " ";
    return ackAddress;
  }
  // The byte is stored before the comparison, so a refused byte still counts as written. The size
  // is at least 1 by then, which is why a nackAtByte of 0 matches nothing.
  bool Write(std::uint8_t byte) override {
    written.push_back(byte);
    log += "w ";
    return written.size() != nackAtByte;
  }
  // The counter runs on across transactions, so successive reads give 0xA0, 0xA1, 0xA2 and a test
  // can tell which read produced a byte.
  std::uint8_t Read() override {
    log += "r ";
    return static_cast<std::uint8_t>(0xA0 + reads++);
  }
  void Stop() override { log += "P "; }

  std::string log;
  std::vector<std::uint8_t> written;
  bool ackAddress = true;
  std::size_t nackAtByte = 0;  // 1-based; 0: acknowledge every byte
  unsigned reads = 0;
};

constexpr std::uint8_t kAddress = 0x4B;

// One board with one controller and one target. The bus must stay declared before the controller,
// whose constructor is handed it. Register accesses go through the rig's own platform, even after
// the controller is attached to another.
struct Rig {
  explicit Rig(unsigned busNumber = 0) : controller(busNumber, bus) {
    bus.Attach(kAddress, &target);
    controller.Attach(platform);
  }
  Platform platform;
  I2cBus bus;
  FakeTarget target;
  I2cController controller;

  std::uint64_t Base() const { return I2cControllerBase(controller.BusNumber()); }
  void Write(std::uint64_t reg, std::uint64_t value) { platform.Bus().Write("test", Base() + reg, 2, value); }
  std::uint64_t Read(std::uint64_t reg, unsigned width = 2) { return platform.Bus().Read("test", Base() + reg, width); }
  // The framework's programming sequence.
  void Program(std::uint8_t address, bool restart = false) {
    // Disabling comes first because the controller refuses a change of I2C_REG_CON while it is
    // enabled.
    Write(I2C_REG_ENABLE, 0);
    Write(I2C_REG_QUEUE_GATE, 1);
    Write(I2C_REG_CON, I2C_CON_VALUE(I2C_CON_SPEED_FAST, restart ? 1 : 0));
    Write(I2C_REG_TAR, address);
    Write(I2C_REG_TX_TL, 0);
    Write(I2C_REG_RX_TL, 0);
    Write(I2C_REG_ENABLE, 1);
    // These reads are made for their side effect: each clears what an earlier transaction latched.
    // Without the TX_ABRT one, the FIFO would go on refusing commands after an abort.
    Read(I2C_REG_CLR_INTR);
    Read(I2C_REG_CLR_TX_ABRT);
    Read(I2C_REG_CLR_STOP_DET);
  }
  // Queue commands behind the closed gate, then open it.
  void Queue(const std::vector<std::uint16_t>& commands) {
    // A transaction ends when the FIFO runs empty, so commands sent through an open gate could be
    // split by a STOP. Closing it first puts the whole list in the FIFO before the first byte
    // leaves.
    Write(I2C_REG_QUEUE_GATE, 0);
    for (auto c : commands) Write(I2C_REG_DATA_CMD, c);
    Write(I2C_REG_QUEUE_GATE, 1);
  }
  // Poll until the transmit FIFO is empty and no transaction is open.
  void Drain(unsigned limit = 100000) {
    // Nothing else in the loop moves the simulated clock, so progress depends on the register
    // reads taking time. The activity check covers a transaction still open after the FIFO has
    // emptied.
    for (unsigned i = 0; i < limit; ++i) {
      if (Read(I2C_REG_TXFLR, 4) == 0 && !(Read(I2C_REG_STATUS) & I2C_STATUS_ACTIVITY)) return;
    }
    // This marks the test as failed but does not end it; the caller's next checks still run.
    ADD_FAILURE() << "the controller never went idle";
  }
  std::vector<const TraceEvent*> Xfers() { return platform.Tracer().Find("i2c", "xfer"); }
};

TEST(I2cController, WritesAndReadsGoOutAsTransactionsThatEndWhenTheFifoRunsEmpty) {
  Rig rig;
  rig.Program(kAddress);
  rig.Queue({0x01, 0x02});
  rig.Drain();
  EXPECT_TRUE(rig.Read(I2C_REG_RAW_INTR_STAT) & I2C_INTR_STOP_DET);
  EXPECT_TRUE(rig.Read(I2C_REG_RAW_INTR_STAT) & I2C_INTR_TX_EMPTY);
  // The latch is dropped here so that it is seen to go away by the read alone, before Program does
  // the same again.
  rig.Read(I2C_REG_CLR_STOP_DET);
  EXPECT_FALSE(rig.Read(I2C_REG_RAW_INTR_STAT) & I2C_INTR_STOP_DET);

  rig.Program(kAddress, true);
  // Three read commands in a row share one START. Their bytes wait in the receive FIFO, and each
  // read of I2C_REG_DATA_CMD below takes out one.
  rig.Queue({I2C_DATA_CMD_READ, I2C_DATA_CMD_READ, I2C_DATA_CMD_READ});
  rig.Drain();
  EXPECT_EQ(rig.Read(I2C_REG_RXFLR, 4), 3u);
  EXPECT_TRUE(rig.Read(I2C_REG_STATUS) & I2C_STATUS_RFNE);
  EXPECT_EQ(rig.Read(I2C_REG_DATA_CMD), 0xA0u);
  EXPECT_EQ(rig.Read(I2C_REG_DATA_CMD), 0xA1u);
  EXPECT_EQ(rig.Read(I2C_REG_DATA_CMD), 0xA2u);
  EXPECT_FALSE(rig.Read(I2C_REG_STATUS) & I2C_STATUS_RFNE);
  EXPECT_FALSE(rig.Read(I2C_REG_RAW_INTR_STAT) & I2C_INTR_RX_UNDER);
  rig.Read(I2C_REG_DATA_CMD);  // one more than there is
  EXPECT_TRUE(rig.Read(I2C_REG_RAW_INTR_STAT) & I2C_INTR_RX_UNDER);

  EXPECT_EQ(rig.target.log, "W75 w w P R75 r r r P ");
  auto xfers = rig.Xfers();
  ASSERT_EQ(xfers.size(), 2u);
  // The whole field set is compared, so an acknowledged transfer must not carry a "nack" field
  // either. Data is hex, two digits a byte.
  EXPECT_EQ(xfers[0]->fields, (Json{{"bus", 0}, {"addr", kAddress}, {"dir", "w"}, {"data", "0102"}, {"stop", true}}));
  EXPECT_EQ(xfers[1]->S("dir"), "r");
  EXPECT_EQ(xfers[1]->S("data"), "a0a1a2");
  // Reading the empty FIFO above sets only the interrupt bit; it does not count as a fault report.
  EXPECT_TRUE(rig.platform.FaultReports().empty());
}

TEST(I2cController, RepeatedStartAndStopBitsOfTheDataCommand) {
  Rig rig(2);
  rig.Program(kAddress, true);
  // A register write, a repeated START into a read of two bytes with STOP
  // after the first, then a third read that starts a transaction of its own.
  rig.Queue({0x10, I2C_DATA_CMD_READ | I2C_DATA_CMD_RESTART, I2C_DATA_CMD_READ | I2C_DATA_CMD_STOP,
             I2C_DATA_CMD_READ});
  rig.Drain();
  EXPECT_EQ(rig.target.log, "W75 w R75 r r P R75 r P ");
  auto xfers = rig.Xfers();
  // Each START opens its own record, so four commands give three: the write, the read of a0 and
  // a1, and the read of a2. The first has "stop" false because a repeated START ended it.
  ASSERT_EQ(xfers.size(), 3u);
  EXPECT_EQ(xfers[0]->U("bus"), 2u);
  EXPECT_FALSE(xfers[0]->fields["stop"].get<bool>());
  EXPECT_EQ(xfers[1]->S("data"), "a0a1");
  EXPECT_TRUE(xfers[1]->fields["stop"].get<bool>());
  EXPECT_EQ(xfers[2]->S("data"), "a2");

  // Without the restart enable a change of direction is STOP and START.
  rig.target.log.clear();
  rig.Program(kAddress, false);
  rig.Queue({0x10, I2C_DATA_CMD_READ});
  rig.Drain();
  EXPECT_EQ(rig.target.log, "W75 w P R75 r P ");
}

TEST(I2cController, TheClosedGateHoldsQueuedCommandsAndBytesTakeBusTime) {
  Rig rig;
  rig.Program(kAddress);
  rig.Write(I2C_REG_QUEUE_GATE, 0);
  for (unsigned i = 0; i < 128; ++i) rig.Write(I2C_REG_DATA_CMD, i);
  EXPECT_EQ(rig.Read(I2C_REG_TXFLR, 4), 128u);
  // 50 ms is far more than the roughly 2.9 ms the 128 bytes need on the wire, so only the gate can
  // be holding them back.
  rig.platform.Time().Advance(50'000'000);
  EXPECT_EQ(rig.Read(I2C_REG_TXFLR, 4), 128u);
  EXPECT_TRUE(rig.target.log.empty());
  EXPECT_FALSE(rig.Read(I2C_REG_STATUS) & I2C_STATUS_TFE);

  auto start = rig.platform.Time().NowNs();
  rig.Write(I2C_REG_QUEUE_GATE, 1);
  rig.Drain();
  auto elapsed = rig.platform.Time().NowNs() - start;
  // Fast speed from the reset counts: 62 cycles of 40 ns; START and address,
  // then 9 periods a byte.
  const std::uint64_t period = rig.controller.SclPeriodNs();
  EXPECT_EQ(period, 62u * 40u);
  // 10 + 128 * 9 = 1162 periods of 2480 ns, or 2,881,760 ns. The 10 is START plus the nine clocks
  // of the address byte; the upper bound leaves a tenth more for the STOP and the polling.
  const std::uint64_t wire = (10 + 128 * 9) * period;
  EXPECT_GE(elapsed, wire);
  EXPECT_LT(elapsed, wire + wire / 10);
  EXPECT_EQ(rig.target.written.size(), 128u);

  // The counts set the speed: standard speed with the display's counts.
  rig.Write(I2C_REG_ENABLE, 0);
  rig.Write(I2C_REG_SS_SCL_HCNT, 117);
  rig.Write(I2C_REG_SS_SCL_LCNT, 124);
  rig.Write(I2C_REG_CON, I2C_CON_VALUE(I2C_CON_SPEED_STANDARD, 1));
  // 117 + 124 = 241 cycles of 40 ns, or 9640 ns a period.
  EXPECT_EQ(rig.controller.SclPeriodNs(), 241u * 40u);
}

TEST(I2cController, AnUnacknowledgedAddressOrByteAbortsWithItsSource) {
  // `log` is what the target itself saw, and stays empty when nothing is attached. `data` is what
  // the trace records, including the refused byte: a refusal at byte 2 gives "0102".
  struct Case {
    const char* name;
    bool attached;
    bool ackAddress;
    std::size_t nackAtByte;
    std::uint32_t source;
    const char* nack;
    const char* log;
    const char* data;
  };
  const Case cases[] = {
      {"absent", false, true, 0, I2C_ABRT_7B_ADDR_NOACK, "address", "", ""},
      {"refused address", true, false, 0, I2C_ABRT_7B_ADDR_NOACK, "address", "W75 P ", ""},
      {"refused byte", true, true, 2, I2C_ABRT_TXDATA_NOACK, "data", "W75 w w P ", "0102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (!c.attached) rig.bus.Detach(kAddress);
    rig.target.ackAddress = c.ackAddress;
    rig.target.nackAtByte = c.nackAtByte;
    rig.Program(kAddress);
    // Four commands leave some in the FIFO at every abort, so the flush below has something to
    // remove.
    rig.Queue({0x01, 0x02, 0x03, 0x04});
    rig.Drain();
    auto raw = rig.Read(I2C_REG_RAW_INTR_STAT);
    EXPECT_TRUE(raw & I2C_INTR_TX_ABRT);
    EXPECT_TRUE(raw & I2C_INTR_STOP_DET);
    EXPECT_EQ(rig.Read(I2C_REG_TX_ABRT_SOURCE), c.source);
    EXPECT_EQ(rig.Read(I2C_REG_TXFLR, 4), 0u);  // flushed
    EXPECT_EQ(rig.target.log, c.log);
    auto xfers = rig.Xfers();
    ASSERT_EQ(xfers.size(), 1u);
    EXPECT_EQ(xfers[0]->S("nack"), c.nack);
    EXPECT_EQ(xfers[0]->S("data"), c.data);

    // Until TX_ABRT is cleared the FIFO takes nothing; then it works again.
    rig.Write(I2C_REG_DATA_CMD, 0x05);
    EXPECT_EQ(rig.Read(I2C_REG_TXFLR, 4), 0u);
    rig.Read(I2C_REG_CLR_TX_ABRT);
    EXPECT_EQ(rig.Read(I2C_REG_TX_ABRT_SOURCE), 0u);
    EXPECT_FALSE(rig.Read(I2C_REG_RAW_INTR_STAT) & I2C_INTR_TX_ABRT);
    // The gate is still open, so this goes out at once. Only the number of transfers is checked,
    // because with the target absent or refusing its address this one is aborted as well.
    rig.Write(I2C_REG_DATA_CMD, 0x05);
    rig.Drain();
    EXPECT_EQ(rig.Xfers().size(), 2u);
  }
}

TEST(I2cController, ByteByByteReadsOfTheDisplayRoutineWorkWithTheGateAtItsReset) {
  Rig rig(3);
  // The gate is never written here: the sequence works only because it is open after reset.
  rig.Write(I2C_REG_ENABLE, 0);
  EXPECT_EQ(rig.Read(I2C_REG_ENABLE_STATUS) & I2C_ENABLE_STATUS_EN, 0u);
  rig.Write(I2C_REG_INTR_MASK, 0xFFFF);
  rig.Write(I2C_REG_TAR, I2C_TAR_GC_OR_START | kAddress);
  rig.Write(I2C_REG_CON, 0x63);
  rig.Write(I2C_REG_ENABLE, 1);
  EXPECT_EQ(rig.Read(I2C_REG_ENABLE_STATUS) & I2C_ENABLE_STATUS_EN, 1u);
  rig.Write(I2C_REG_DATA_CMD, 0);
  std::string bytes;
  for (int i = 0; i < 4; ++i) {
    rig.Write(I2C_REG_DATA_CMD, I2C_DATA_CMD_READ);
    unsigned polls = 0;
    // The poll count rises only while the byte is missing. At the limit the assertion below ends
    // the test before an empty FIFO is read.
    while (rig.Read(I2C_REG_RXFLR, 4) != 1 && ++polls < 65536) {
    }
    ASSERT_LT(polls, 65536u);
    bytes += std::to_string(rig.Read(I2C_REG_DATA_CMD) & 0xFF) + " ";
  }
  EXPECT_EQ(bytes, "160 161 162 163 ");
  // Each read is queued only after the previous byte has arrived. The FIFO has run empty by then,
  // so the four reads cannot merge into one transaction.
  EXPECT_EQ(rig.Xfers().size(), 5u);  // the offset write, then one transaction per byte
  EXPECT_TRUE(rig.platform.FaultReports().empty());
}

TEST(I2cController, MisuseIsReportedAndTheD0RegisterIsRecorded) {
  Rig rig;
  rig.Program(kAddress);
  rig.Write(I2C_REG_CON, I2C_CON_VALUE(I2C_CON_SPEED_STANDARD, 0));  // while enabled
  EXPECT_EQ(rig.Read(I2C_REG_CON), I2C_CON_VALUE(I2C_CON_SPEED_FAST, 0));
  rig.Write(I2C_REG_ENABLE, 0);
  rig.Write(I2C_REG_DATA_CMD, 0x01);  // while disabled
  // One report for the configuration write while enabled and one for the command while disabled.
  EXPECT_EQ(rig.platform.FaultReports().size(), 2u);

  rig.Write(I2C_REG_D0, 13);
  // The same value again: repeated writes are recorded one by one, not merged.
  rig.Write(I2C_REG_D0, 13);
  ASSERT_EQ(rig.controller.D0Writes().size(), 2u);
  EXPECT_EQ(rig.controller.D0Writes()[1].value, 13u);
}

TEST(I2cController, FaultPointsNackStretchHangAndStaleBytes) {
  {
    SCOPED_TRACE("the second START to the target is refused");
    Rig rig;
    rig.platform.Faults().Add(FaultPlan::FromJson({{"point", "i2c.nack"}, {"nth", 2}, {"address", kAddress}}));
    for (int i = 0; i < 3; ++i) {
      rig.Program(kAddress);
      rig.Queue({0x01});
      rig.Drain();
      // Only the middle round fails. Program clears the abort at the start of each round, so the
      // third begins afresh, and the log shows two transactions because the refused START never
      // reaches the target.
      EXPECT_EQ(rig.Read(I2C_REG_TX_ABRT_SOURCE) != 0, i == 1);
    }
    EXPECT_EQ(rig.target.log, "W75 w P W75 w P ");
  }
  {
    SCOPED_TRACE("a rule for another bus leaves this one alone");
    Rig rig;
    rig.platform.Faults().Add(FaultPlan::FromJson({{"point", "i2c.nack"}, {"bus", 2}, {"mode", "data"}}));
    rig.Program(kAddress);
    rig.Queue({0x01, 0x02});
    rig.Drain();
    EXPECT_EQ(rig.Read(I2C_REG_TX_ABRT_SOURCE), 0u);
  }
  {
    SCOPED_TRACE("the third byte is refused");
    Rig rig;
    rig.platform.Faults().Add(FaultPlan::FromJson({{"point", "i2c.nack"}, {"nth", 3}, {"mode", "data"}}));
    rig.Program(kAddress);
    rig.Queue({0x01, 0x02, 0x03, 0x04});
    rig.Drain();
    EXPECT_EQ(rig.Read(I2C_REG_TX_ABRT_SOURCE), I2C_ABRT_TXDATA_NOACK);
    // The target would accept every byte, so the refusal comes from the rule alone. The third byte
    // is in the record, the fourth was never sent.
    EXPECT_EQ(rig.Xfers()[0]->S("data"), "010203");
  }
  {
    SCOPED_TRACE("a stretched byte takes its delay longer");
    Rig plain, stretched;
    stretched.platform.Faults().Add(FaultPlan::FromJson({{"point", "i2c.stretch"}, {"nth", 2}, {"delay_us", 500}}));
    std::uint64_t took[2];
    // Each rig has its own platform and clock, so the two times differ only by the rule. The upper
    // bound, 20 us above the delay, shows that it was applied just once.
    Rig* rigs[2] = {&plain, &stretched};
    for (int i = 0; i < 2; ++i) {
      rigs[i]->Program(kAddress);
      auto start = rigs[i]->platform.Time().NowNs();
      rigs[i]->Queue({0x01, 0x02, 0x03});
      rigs[i]->Drain();
      took[i] = rigs[i]->platform.Time().NowNs() - start;
    }
    EXPECT_GE(took[1], took[0] + 500'000);
    EXPECT_LT(took[1], took[0] + 520'000);
  }
  {
    SCOPED_TRACE("a hung bus never completes, and the controller cannot be disabled");
    Rig rig;
    rig.platform.Faults().Add(FaultPlan::FromJson({{"point", "i2c.hang"}}));
    rig.Program(kAddress);
    rig.Queue({0x01, 0x02});
    // The clock is moved by hand because Drain would poll up to its limit and report a failure on
    // a bus that never goes idle.
    rig.platform.Time().Advance(1'000'000'000);
    EXPECT_EQ(rig.Read(I2C_REG_TXFLR, 4), 2u);
    EXPECT_TRUE(rig.Read(I2C_REG_STATUS) & I2C_STATUS_ACTIVITY);
    EXPECT_FALSE(rig.Read(I2C_REG_RAW_INTR_STAT) & I2C_INTR_STOP_DET);
    rig.Write(I2C_REG_ENABLE, 0);
    EXPECT_EQ(rig.Read(I2C_REG_ENABLE_STATUS), 1u);
    EXPECT_TRUE(rig.target.log.empty());
    EXPECT_TRUE(rig.controller.Hung());
    EXPECT_EQ(rig.platform.Tracer().Count("i2c", "hang"), 1u);
  }
  {
    SCOPED_TRACE("stale bytes in the receive FIFO");
    Rig rig;
    rig.platform.Faults().Add(FaultPlan::FromJson({{"point", "i2c.stale-rx"}, {"bytes", 3}}));
    rig.Program(kAddress);
    // No command has been queued yet, so these three bytes can come only from the rule, and the
    // clearing reads in Program do not remove them.
    EXPECT_EQ(rig.Read(I2C_REG_RXFLR, 4), 3u);
    EXPECT_EQ(rig.Read(I2C_REG_DATA_CMD), I2cController::kStaleByte);
  }
}

TEST(I2cController, PowerOnResetsTheRegistersAndForgetsWorkInFlight) {
  Rig rig;
  rig.Program(kAddress);
  // There is no Drain here, so the three bytes are still pending when the controller moves to the
  // new platform.
  rig.Queue({0x01, 0x02, 0x03});
  Platform next;
  rig.controller.Attach(next);
  EXPECT_EQ(rig.controller.TxLevel(), 0u);
  // Read through the new platform's bus, since the rig's own Read would still go to the old one.
  EXPECT_EQ(next.Bus().Read("test", rig.Base() + I2C_REG_QUEUE_GATE, 4), I2C_QUEUE_GATE_OPEN);
  EXPECT_EQ(next.Bus().Read("test", rig.Base() + I2C_REG_ENABLE_STATUS, 4), 0u);
  // 10 ms is ample for three bytes, about 92 us on the wire, so anything still scheduled on the
  // old clock would show in the target's log.
  rig.platform.Time().Advance(10'000'000);  // the old board's clock runs on: nothing happens
  EXPECT_EQ(rig.target.log, "");
}

}  // namespace
}  // namespace vboard
