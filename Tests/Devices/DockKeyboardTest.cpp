// The dock keyboard's HID over I2C face as a bus master drives it: the
// descriptors at their registers, SET_POWER and RESET, input reports on plain
// reads with the attention line, the key script at virtual times, roll-over,
// and the keyboard's faults.
#include <gtest/gtest.h>

#include <Platform/I2cKeyboard.h>

#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Devices/DockKeyboard.h"

namespace vboard {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kKeyB = HID_USAGE_KEY_A + 1;

// Joins two bytes, low byte first, into a 16-bit value: {0x1E, 0x00} at 0 gives 0x001E. Nothing
// checks the bounds, so d must hold at least at + 2 bytes.
std::uint16_t Field(const Bytes& d, std::size_t at) { return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8); }

// What the firmware's transfers look like on the bus.
struct Master {
  // Borrowed, not owned: the keyboard must outlive the master.
  DockKeyboard& kb;
  // Register address (no STOP), repeated START, read, STOP.
  Bytes ReadRegister(std::uint16_t reg, std::size_t n) {
    // The checks are EXPECT, so a missing acknowledge is recorded and the transfer still runs on
    // to its STOP, returning n bytes whatever happened.
    EXPECT_TRUE(kb.Start(kDockKeyboardAddress, false));
    EXPECT_TRUE(kb.Write(static_cast<std::uint8_t>(reg)));
    EXPECT_TRUE(kb.Write(static_cast<std::uint8_t>(reg >> 8)));
    EXPECT_TRUE(kb.Start(kDockKeyboardAddress, true));
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(kb.Read());
    kb.Stop();
    return out;
  }
  // No register is named first, so the keyboard chooses what to send: the register left by an
  // earlier write that no read has used, or else the next input report.
  Bytes PlainRead(std::size_t n) {
    EXPECT_TRUE(kb.Start(kDockKeyboardAddress, true));
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(kb.Read());
    kb.Stop();
    return out;
  }
  // Sends four bytes in one write: the command register, low byte first, then the command's low
  // byte and its opcode. For SET_POWER the low byte carries the power state; RESET passes 0. The
  // register is asked of the keyboard, so a rig with another layout needs no change here.
  void Command(std::uint8_t low, std::uint8_t opcode) {
    std::uint16_t reg = kb.CommandRegister();
    EXPECT_TRUE(kb.Start(kDockKeyboardAddress, false));
    for (std::uint8_t b : {static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg >> 8), low, opcode}) {
      EXPECT_TRUE(kb.Write(b));
    }
    kb.Stop();
  }
  void Reset() { Command(0x00, HID_I2C_OPCODE_RESET); }
};

// Member order matters: bus binds to kb, so kb comes before it, and platform outlives the keyboard
// attached to it. The constructor body runs after lineHigh has its initial value, so a level
// reported during Attach is not overwritten. The callback captures this, so a Rig must stay where
// it was built.
struct Rig {
  explicit Rig(DockKeyboardConfig config = {}) : kb(std::move(config)) {
    kb.SetAttentionLine([this](bool high) { lineHigh = high; });
    kb.Attach(platform);
  }
  Platform platform;
  DockKeyboard kb;
  Master bus{kb};
  bool lineHigh = true;
};

struct DescriptorCase {
  const char* name;
  std::uint16_t hidRegister;
  // 0 means the keyboard uses no Report ID, and its reports are then one byte shorter.
  std::uint8_t reportId;
};

class DockDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DockDescriptors, AnswerAtTheRegistersTheHidDescriptorNames) {
  const auto& c = GetParam();
  Rig rig({.hidDescriptorRegister = c.hidRegister, .reportId = c.reportId});
  // Reads as a host does: the length field alone first, then the whole descriptor.
  auto length = rig.bus.ReadRegister(c.hidRegister, 2);
  EXPECT_EQ(Field(length, 0), HID_I2C_DESCRIPTOR_LENGTH);
  auto hid = rig.bus.ReadRegister(c.hidRegister, HID_I2C_DESCRIPTOR_LENGTH);
  EXPECT_EQ(Field(hid, HID_I2C_DESC_BCD_VERSION_OFFSET), HID_I2C_BCD_VERSION);
  // Two length bytes and the eight-byte boot report make 10; a Report ID adds one.
  EXPECT_EQ(Field(hid, HID_I2C_DESC_MAX_INPUT_OFFSET), c.reportId ? 11 : 10);

  auto size = Field(hid, HID_I2C_DESC_REPORT_LENGTH_OFFSET);
  // Register and size both come from the descriptor just read, so this fails if the descriptor
  // points to the wrong place.
  auto report = rig.bus.ReadRegister(Field(hid, HID_I2C_DESC_REPORT_REGISTER_OFFSET), size);
  EXPECT_EQ(report, DockKeyboard::BootKeyboardDescriptor(c.reportId));
  // Usage page Generic Desktop, usage Keyboard, application collection; the
  // Report ID item follows when the keyboard has one.
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 6), (Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01}));
  if (c.reportId) {
    EXPECT_EQ(Bytes(report.begin() + 6, report.begin() + 8), (Bytes{0x85, c.reportId}));
  }
  EXPECT_EQ(report.back(), 0xC0);
  // The register is named again for every read; past the descriptor, zeros.
  auto longer = rig.bus.ReadRegister(c.hidRegister, 40);
  // 40 bytes are asked for and the descriptor has 30, which leaves ten of padding.
  EXPECT_EQ(Bytes(longer.begin(), longer.begin() + 30), hid);
  EXPECT_EQ(Bytes(longer.begin() + 30, longer.end()), Bytes(10, 0));
  // One trace entry for each ReadRegister call above: length, descriptor, report descriptor, long
  // read.
  EXPECT_EQ(rig.platform.Tracer().Count("dock", "read"), 4u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DockDescriptors,
                         ::testing::Values(DescriptorCase{"NoReportId", 0x0001, 0}, DescriptorCase{"ReportId3", 0x0020, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DockKeyboard, AStopBetweenRegisterAndReadStillReadsTheRegister) {
  Rig rig;
  ASSERT_TRUE(rig.kb.Start(kDockKeyboardAddress, false));
  // Register 0x0001, low byte first; the default configuration has to keep its HID descriptor
  // there.
  rig.kb.Write(0x01);
  rig.kb.Write(0x00);
  rig.kb.Stop();
  EXPECT_EQ(Field(rig.bus.PlainRead(2), 0), HID_I2C_DESCRIPTOR_LENGTH);
  // The register was used up: the next plain read is an input read (nothing pending).
  EXPECT_EQ(rig.bus.PlainRead(4), (Bytes{0, 0, 0, 0}));
}

TEST(DockKeyboard, ReportsStartAtTheResetAndFollowTheKeysInOrder) {
  Rig rig({.reportId = 3});
  // Before the first RESET keys queue nothing.
  rig.kb.Press({HID_USAGE_KEY_A});
  EXPECT_TRUE(rig.lineHigh);
  // Lets go of A so that no key is held when the reset comes.
  rig.kb.Release({HID_USAGE_KEY_A});

  rig.bus.Command(HID_I2C_POWER_ON, HID_I2C_OPCODE_SET_POWER);
  rig.bus.Reset();
  EXPECT_FALSE(rig.lineHigh);  // the reset's answer
  // The answer to a reset is a report whose length field is zero. Reading it empties the queue,
  // which releases the line.
  EXPECT_EQ(rig.bus.PlainRead(11), Bytes(11, 0));
  EXPECT_TRUE(rig.lineHigh);

  // Each call that changes the held keys queues one report, however many keys it names, so these
  // three calls make three reports.
  rig.kb.Press({HID_USAGE_LEFT_SHIFT, HID_USAGE_KEY_A});
  rig.kb.Press({HID_USAGE_KEY_1});
  rig.kb.Release({HID_USAGE_KEY_A});
  EXPECT_EQ(rig.kb.PendingReports(), 3u);
  EXPECT_FALSE(rig.lineHigh);
  // Length (two bytes), Report ID, modifiers, a reserved byte, then six key slots. Left Shift is
  // usage 0xE1, so it sets bit 1 of the modifiers, 0x02, and takes no slot.
  EXPECT_EQ(rig.bus.PlainRead(11), (Bytes{11, 0, 3, 0x02, 0, HID_USAGE_KEY_A, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rig.bus.PlainRead(11), (Bytes{11, 0, 3, 0x02, 0, HID_USAGE_KEY_A, HID_USAGE_KEY_1, 0, 0, 0, 0}));
  EXPECT_FALSE(rig.lineHigh);
  // With A gone, 1 moves up to the first slot. Reading 13 bytes of an 11-byte report gives two
  // zeros at the end and does not start on another report.
  EXPECT_EQ(rig.bus.PlainRead(13), (Bytes{11, 0, 3, 0x02, 0, HID_USAGE_KEY_1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(rig.lineHigh);
  // A press of a key already held changes nothing and queues nothing.
  rig.kb.Press({HID_USAGE_KEY_1});
  EXPECT_EQ(rig.kb.PendingReports(), 0u);

  // Asleep, keys queue nothing; a RESET wakes it and drops what was pending.
  rig.bus.Command(HID_I2C_POWER_SLEEP, HID_I2C_OPCODE_SET_POWER);
  EXPECT_TRUE(rig.kb.Sleeping());
  rig.kb.Release({HID_USAGE_KEY_1});
  EXPECT_EQ(rig.kb.PendingReports(), 0u);
  rig.bus.Command(HID_I2C_POWER_ON, HID_I2C_OPCODE_SET_POWER);
  rig.kb.Press({HID_USAGE_KEY_Z});
  rig.bus.Reset();
  // Only the reset's own answer is left; the report for Z was dropped.
  EXPECT_EQ(rig.kb.PendingReports(), 1u);
  EXPECT_EQ(rig.kb.Resets(), 2u);
  auto commands = rig.platform.Tracer().Find("dock", "command");
  // Power on, reset, sleep, power on, reset; the third is the sleep, traced with power 1.
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0]->S("name"), "set-power");
  EXPECT_EQ(commands[1]->S("name"), "reset");
  EXPECT_EQ(commands[2]->U("power"), 1u);
}

TEST(DockKeyboard, SevenKeysReportErrorRollOverWithTheModifiers) {
  Rig rig;
  rig.bus.Reset();
  // Takes the reset's answer off the queue, so the reads below begin with the key reports.
  rig.bus.PlainRead(10);
  rig.kb.Press({HID_USAGE_RIGHT_CONTROL, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
  rig.kb.Press({0x0A});
  rig.kb.Release({0x0A});
  EXPECT_EQ(rig.bus.PlainRead(10), (Bytes{10, 0, 0x10, 0, 4, 5, 6, 7, 8, 9}));
  // The seventh key puts usage 1, ErrorRollOver, in all six slots, while Right Control (0xE4, bit
  // 4) still shows as 0x10. Releasing that key brings the six back.
  EXPECT_EQ(rig.bus.PlainRead(10), (Bytes{10, 0, 0x10, 0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(rig.bus.PlainRead(10), (Bytes{10, 0, 0x10, 0, 4, 5, 6, 7, 8, 9}));
}

TEST(DockKeyboard, AFullQueueDropsItsOldestReport) {
  Rig rig;
  rig.bus.Reset();
  rig.bus.PlainRead(10);
  // Forty reports here and one for B below make 41. B's must come out last, which shows the newest
  // report was kept.
  for (int i = 0; i < 20; ++i) {
    rig.kb.Press({HID_USAGE_KEY_A});
    rig.kb.Release({HID_USAGE_KEY_A});
  }
  rig.kb.Press({kKeyB});
  EXPECT_EQ(rig.kb.PendingReports(), DockKeyboard::kMaxPending);
  Bytes last;
  for (std::size_t i = 0; i < DockKeyboard::kMaxPending; ++i) last = rig.bus.PlainRead(10);
  EXPECT_EQ(last[4], kKeyB);
  EXPECT_TRUE(rig.lineHigh);
}

TEST(DockKeyboard, TheScriptTypesAtVirtualTimesInItsBoot) {
  DockKeyboard kb;
  // "Hi!" from 100 ms: one key every 80 ms, each held 40 ms, Shift with H and !.
  std::uint64_t end = kb.Type("Hi!", 100'000'000);
  // Three keys have two 80 ms gaps between their starts, and the last is held 40 ms: 100 + 160 +
  // 40 = 300 ms.
  EXPECT_EQ(end, 100'000'000u + 2 * 80'000'000u + 40'000'000u);
  kb.Hold({HID_USAGE_KEY_ESCAPE}, 1'000'000'000, 10'000'000, /*boot=*/2);
  EXPECT_EQ(kb.ScriptEndNs(1), end);
  EXPECT_EQ(kb.ScriptEndNs(2), 1'010'000'000u);

  Platform platform;
  // Type was given no boot and its keys went to boot 1, as the ScriptEndNs checks show, so this
  // boot plays them.
  platform.Tracer().SetBoot(1);
  kb.Attach(platform);
  Master bus{kb};
  // The reset must come before time moves on, because keys queue nothing until the first one.
  bus.Reset();
  bus.PlainRead(10);
  // Runs past 1.01 s, where the Escape would have ended, so its absence is due to the boot number
  // and not to the time.
  platform.Time().Advance(2'000'000'000);
  std::vector<Bytes> reports;
  while (kb.PendingReports()) {
    auto r = bus.PlainRead(10);
    // Drops the two length bytes and keeps the eight-byte boot report.
    reports.emplace_back(r.begin() + 2, r.end());
  }
  const std::uint8_t h = HID_USAGE_KEY_A + ('h' - 'a'), i = HID_USAGE_KEY_A + ('i' - 'a');
  ASSERT_EQ(reports.size(), 6u);  // the Escape of boot 2 is not among them
  EXPECT_EQ(reports[0], (Bytes{0x02, 0, h, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reports[1], Bytes(8, 0));
  EXPECT_EQ(reports[2], (Bytes{0, 0, i, 0, 0, 0, 0, 0}));
  EXPECT_EQ(reports[4], (Bytes{0x02, 0, HID_USAGE_KEY_1, 0, 0, 0, 0, 0}));
  auto times = platform.Tracer().Find("dock", "report");
  ASSERT_EQ(times.size(), 6u);
  EXPECT_EQ(times[0]->t_us, 100'000u);
  EXPECT_EQ(times[1]->t_us, 140'000u);
  EXPECT_EQ(times[2]->t_us, 180'000u);
  EXPECT_THROW(kb.Type("\x01", 0), std::invalid_argument);
}

TEST(DockKeyboard, FaultsStopTheAcknowledgeOrCutTheReportDescriptor) {
  Rig rig;
  // Only the second START goes unanswered; the first and third are acknowledged.
  rig.platform.Faults().Add({.point = "dock.no-ack", .nth = 2});
  EXPECT_TRUE(rig.kb.Start(kDockKeyboardAddress, false));
  rig.kb.Stop();
  EXPECT_FALSE(rig.kb.Start(kDockKeyboardAddress, false));
  rig.kb.Stop();
  EXPECT_TRUE(rig.kb.Start(kDockKeyboardAddress, false));
  rig.kb.Stop();
  EXPECT_FALSE(rig.kb.Start(kDockKeyboardAddress + 1, false));  // not its address

  rig.platform.Faults().Add({.point = "dock.truncated-descriptor", .params = {{"bytes", 5}}});
  auto full = rig.kb.ReportDescriptor();
  auto cut = rig.bus.ReadRegister(rig.kb.ReportDescriptorRegister(), full.size());
  EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 5), Bytes(full.begin(), full.begin() + 5));
  // After the five bytes that are left, the rest of the read is 0xFF, as on a bus that nobody
  // drives.
  EXPECT_EQ(Bytes(cut.begin() + 5, cut.end()), Bytes(full.size() - 5, 0xFF));
  EXPECT_EQ(rig.bus.ReadRegister(rig.kb.ReportDescriptorRegister(), full.size()), full);  // only the first read
}

TEST(DockKeyboard, KeysByNameAndByCharacter) {
  struct Named {
    const char* name;
    // -1 marks a name that must give no key, which is why this is an int.
    int usage;
  };
  for (auto [name, usage] : {Named{"a", 0x04}, Named{"Z", 0x1D}, Named{"1", 0x1E}, Named{"0", 0x27},
                             Named{"enter", 0x28}, Named{"ESC", 0x29}, Named{"F1", 0x3A}, Named{"F12", 0x45},
                             Named{"KP_8", 0x60}, Named{"KP_0", 0x62}, Named{"left_ctrl", 0xE0},
                             Named{"DELETE", 0x4C}, Named{"PRINT_SCREEN", 0x46}, Named{"F0", -1}, Named{"F13", -1},
                             Named{"KP_10", -1}, Named{"nothing", -1}}) {
    auto got = DockKeyboard::UsageNamed(name);
    if (usage < 0) {
      EXPECT_FALSE(got) << name;
    } else {
      EXPECT_EQ(got, std::optional<std::uint8_t>(usage)) << name;
    }
  }
  struct Typed {
    char c;
    std::uint8_t usage;
    bool shift;
  };
  for (auto [c, usage, shift] : {Typed{'q', 0x14, false}, Typed{'Q', 0x14, true}, Typed{'!', 0x1E, true},
                                 Typed{')', 0x27, true}, Typed{'\\', 0x31, false}, Typed{'|', 0x31, true},
                                 Typed{'~', 0x35, true}, Typed{'\r', 0x28, false}, Typed{' ', 0x2C, false}}) {
    auto got = DockKeyboard::KeyFor(c);
    // ASSERT, because got is dereferenced on the next lines.
    ASSERT_TRUE(got) << c;
    EXPECT_EQ(got->usage, usage) << c;
    EXPECT_EQ(got->shift, shift) << c;
  }
}

}  // namespace
}  // namespace vboard
