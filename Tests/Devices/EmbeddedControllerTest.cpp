// The embedded controller on its bus face: the update-mode protocol with its
// answers, PEC in both directions, refusals, the protected blocks, the
// version reads from its flash, and its fault points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Devices/EmbeddedController.h"

#include <Platform/EmbeddedController.h>

namespace vboard {
namespace {

using Bytes = std::vector<std::uint8_t>;

// SMBus PEC, written out bit by bit here so the model's own is not the judge.
std::uint8_t Crc8(const Bytes& bytes) {
  unsigned crc = 0;
  for (auto b : bytes) {
    for (int i = 7; i >= 0; --i) {
      unsigned in = (b >> i) & 1u;
      unsigned top = (crc >> 7) & 1u;
      crc = (crc << 1) & 0xFFu;
      if (in ^ top) crc ^= 0x07u;
    }
  }
  return static_cast<std::uint8_t>(crc);
}

Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Answer {
  bool acked = true;
  Bytes bytes;  // as read
};

// A master that drives the EC as the controller would, and the answer line.
struct EcFixture {
  EcFixture() {
    ec.SetAnswerLine([this](bool level) {
      if (!level) ++edges;
    });
    ec.Attach(platform);
  }
  Platform platform;
  EmbeddedController ec;
  int edges = 0;
  bool pec = false;

  bool WriteBytes(const Bytes& bytes) {
    bool ok = ec.Start(EC_I2C_ADDRESS, false);
    for (auto b : bytes) ok = ok && ec.Write(b);
    ec.Stop();
    return ok;
  }
  // A block write of `record`, with a PEC when the fixture has it on.
  bool Send(const Bytes& record, std::optional<std::uint8_t> pecOverride = {}) {
    Bytes frame = Cat({EC_BLOCK_WRITE, static_cast<std::uint8_t>(record.size())}, record);
    if (pec || pecOverride) frame.push_back(pecOverride.value_or(Crc8(Cat({0x2E}, frame))));
    return WriteBytes(frame);
  }
  Bytes ReadAfter(std::uint8_t pointer, std::size_t n) {
    ec.Start(EC_I2C_ADDRESS, false);
    ec.Write(pointer);
    ec.Start(EC_I2C_ADDRESS, true);
    Bytes out(n);
    for (auto& b : out) b = ec.Read();
    ec.Stop();
    return out;
  }
  // The answer after its latency: n data bytes, and the PEC byte when on.
  Bytes Answer(std::size_t n) {
    platform.Time().Advance(20'000'000);
    return ReadAfter(EC_BLOCK_READ, EC_ANSWER_HEADER_SIZE + n + (pec ? 1 : 0));
  }
  // Status of a record's answer; checks the marker and the PEC.
  std::uint8_t Command(const Bytes& record, Bytes* data = nullptr, std::size_t n = 0) {
    EXPECT_TRUE(Send(record));
    auto a = Answer(n);
    EXPECT_EQ(a[1], EC_ANSWER_MARKER);
    if (pec) {
      EXPECT_EQ(a.back(), Crc8(Cat({0x2E, 0x6A, 0x2F}, Bytes(a.begin(), a.end() - 1))));
    }
    if (data) *data = Bytes(a.begin() + 3, a.begin() + 3 + static_cast<std::ptrdiff_t>(n));
    return a[2];
  }
  void EnterAndUnlock() {
    ASSERT_TRUE(Send(EC_ENTER_UPDATE_PATTERN));
    pec = true;
    ASSERT_EQ(Answer(0)[2], EC_STATUS_SUCCESS);
    ASSERT_EQ(Command(Cat({EC_CMD_PARAMETERS}, EC_PARAMETER_BYTES)), EC_STATUS_SUCCESS);
    ASSERT_EQ(Command(Cat({EC_CMD_UNLOCK}, Le32(EC_UNLOCK_WORD))), EC_STATUS_SUCCESS);
  }
};

TEST(EmbeddedController, UpdateModeErasesProgramsSumsAndEnds) {
  EcFixture f;
  EXPECT_FALSE(f.ec.InUpdateMode());
  ASSERT_TRUE(f.Send(EC_ENTER_UPDATE_PATTERN));
  EXPECT_TRUE(f.ec.PecEnabled());
  // Before its latency the answer has no marker and the line has not moved.
  EXPECT_EQ(f.ReadAfter(EC_BLOCK_READ, 3)[1], 0x00);
  EXPECT_EQ(f.edges, 0);
  f.pec = true;
  auto entered = f.Answer(0);
  EXPECT_EQ(f.edges, 1);
  EXPECT_TRUE(f.ec.LineLevel());  // read: released
  // count, marker, status, PEC over 2E 6A 2F and those bytes.
  EXPECT_EQ(entered, (Bytes{2, EC_ANSWER_MARKER, EC_STATUS_SUCCESS, Crc8({0x2E, 0x6A, 0x2F, 2, 0x11, 0xFA})}));

  ASSERT_EQ(f.Command(Cat({EC_CMD_PARAMETERS}, EC_PARAMETER_BYTES)), EC_STATUS_SUCCESS);
  Bytes query;
  ASSERT_EQ(f.Command({EC_CMD_QUERY}, &query, EC_QUERY_ANSWER_SIZE), EC_STATUS_SUCCESS);
  ASSERT_EQ(f.Command(Cat({EC_CMD_UNLOCK}, Le32(EC_UNLOCK_WORD))), EC_STATUS_SUCCESS);
  // Programming only clears bits: the block is erased first.
  std::fill_n(f.ec.Flash().begin() + 0x11000, 0x1000, 0x00);
  ASSERT_EQ(f.Command(Cat({EC_CMD_ERASE}, Le32(0x11000))), EC_STATUS_SUCCESS);
  EXPECT_TRUE(std::all_of(f.ec.Flash().begin() + 0x11000, f.ec.Flash().begin() + 0x12000, [](auto b) { return b == 0xFF; }));
  ASSERT_EQ(f.Command(Cat({EC_CMD_SET_ADDRESS}, Le32(0x11FF8))), EC_STATUS_SUCCESS);
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 0x80};
  ASSERT_EQ(f.Command(Cat({EC_CMD_PROGRAM | 8}, eight)), EC_STATUS_SUCCESS);
  ASSERT_EQ(f.Command({EC_CMD_PROGRAM | 1, 0x42}), EC_STATUS_SUCCESS);  // the address moved on by 8
  EXPECT_TRUE(std::equal(eight.begin(), eight.end(), f.ec.Flash().begin() + 0x11FF8));
  EXPECT_EQ(f.ec.Flash()[0x12000], 0x42);
  Bytes sum;
  ASSERT_EQ(f.Command(Cat(Cat({EC_CMD_CHECKSUM}, Le32(0x11FF8)), Le32(8)), &sum, 2), EC_STATUS_SUCCESS);
  EXPECT_EQ(sum, (Bytes{1 + 2 + 3 + 4 + 5 + 6 + 7 + 0x80, 0}));
  // A sum that wraps at 16 bits: 4096 x 0xFF.
  ASSERT_EQ(f.Command(Cat(Cat({EC_CMD_CHECKSUM}, Le32(0x20000)), Le32(0x1000)), &sum, 2), EC_STATUS_SUCCESS);
  EXPECT_EQ(sum, (Bytes{0x00, 0xF0}));

  // End: still answered with PEC, then update mode, PEC and the unlock are gone.
  ASSERT_EQ(f.Command({EC_CMD_END}), EC_STATUS_SUCCESS);
  EXPECT_FALSE(f.ec.InUpdateMode());
  EXPECT_FALSE(f.ec.PecEnabled());
  EXPECT_FALSE(f.ec.Unlocked());
  EXPECT_EQ(f.ec.Stats().erases, (std::vector<std::uint32_t>{0x11000}));
  EXPECT_EQ(f.edges, 11);
  EXPECT_TRUE(f.platform.FaultReports().empty());
}

struct RefusalCase {
  const char* name;
  Bytes record;
  bool unlocked;  // sent after unlocking
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class EmbeddedControllerRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EmbeddedControllerRefuses, WithStatusFeAndLeavesTheFlash) {
  const auto& c = GetParam();
  EcFixture f;
  f.ec.Flash()[0x0F000] = 0x12;
  if (c.unlocked) {
    f.EnterAndUnlock();
  } else {
    ASSERT_TRUE(f.Send(EC_ENTER_UPDATE_PATTERN));
    f.pec = true;
    f.Answer(0);
    ASSERT_EQ(f.Command(Cat({EC_CMD_PARAMETERS}, EC_PARAMETER_BYTES)), EC_STATUS_SUCCESS);
  }
  Bytes before(f.ec.Flash().begin(), f.ec.Flash().end());
  EXPECT_EQ(f.Command(c.record), EC_STATUS_REFUSED);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), f.ec.Flash().begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Records, EmbeddedControllerRefuses,
    ::testing::Values(RefusalCase{"EraseProtectedBlock15", Cat({EC_CMD_ERASE}, Le32(0x0F000)), true},
                      RefusalCase{"EraseBeyondTheFlash", Cat({EC_CMD_ERASE}, Le32(EC_FLASH_SIZE)), true},
                      RefusalCase{"EraseLocked", Cat({EC_CMD_ERASE}, Le32(0x10000)), false},
                      RefusalCase{"WrongUnlockWord", Cat({EC_CMD_UNLOCK}, Le32(EC_UNLOCK_WORD ^ 1)), false},
                      RefusalCase{"WrongParameters", Bytes(EC_PARAMETER_RECORD_SIZE, EC_CMD_PARAMETERS), false},
                      RefusalCase{"ProgramThreeBytes", {EC_CMD_PROGRAM | 3, 0, 0, 0}, true},
                      RefusalCase{"ProgramCountMismatch", {EC_CMD_PROGRAM | 2, 0}, true},
                      RefusalCase{"ChecksumPastTheEnd", Cat(Cat({EC_CMD_CHECKSUM}, Le32(EC_FLASH_SIZE - 4)), Le32(8)), true},
                      RefusalCase{"UnknownRecord", {0x77}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmbeddedController, ProgramIntoAProtectedBlockIsRefused) {
  EcFixture f;
  f.EnterAndUnlock();
  ASSERT_EQ(f.Command(Cat({EC_CMD_SET_ADDRESS}, Le32(0x0FFF8))), EC_STATUS_SUCCESS);
  EXPECT_EQ(f.Command(Cat({EC_CMD_PROGRAM | 8}, Bytes(8, 0))), EC_STATUS_REFUSED);
  EXPECT_EQ(f.ec.Flash()[0x0FFF8], 0xFF);
}

TEST(EmbeddedController, OutsideUpdateModeOnlyThePatternIsTaken) {
  EcFixture f;
  ASSERT_TRUE(f.Send(Cat({EC_CMD_ERASE}, Le32(0x10000))));
  EXPECT_EQ(f.Answer(0), (Bytes{2, EC_ANSWER_MARKER, EC_STATUS_REFUSED}));
  EXPECT_FALSE(f.ec.InUpdateMode());
}

TEST(EmbeddedController, BlockWritesWithAWrongOrMissingPecAreNotTaken) {
  EcFixture f;
  f.EnterAndUnlock();
  auto edges = f.edges;
  // Wrong PEC: the PEC byte is not acknowledged, nothing is answered.
  const Bytes erase = Cat({EC_CMD_ERASE}, Le32(0x10000));
  std::fill_n(f.ec.Flash().begin() + 0x10000, 16, 0);
  EXPECT_FALSE(f.Send(erase, Crc8(Cat({0x2E, EC_BLOCK_WRITE, 5}, erase)) ^ 1));
  f.platform.Time().Advance(50'000'000);
  EXPECT_EQ(f.edges, edges);
  EXPECT_EQ(f.ec.Flash()[0x10000], 0);
  // Missing PEC: dropped.
  f.pec = false;
  EXPECT_TRUE(f.Send(erase));
  f.platform.Time().Advance(50'000'000);
  EXPECT_EQ(f.edges, edges);
  EXPECT_EQ(f.ec.Flash()[0x10000], 0);
  EXPECT_EQ(f.ec.Stats().pecErrors, 2u);
  EXPECT_EQ(f.platform.FaultReports().size(), 2u);
}

TEST(EmbeddedController, ReportsItsVersionsFromItsFlash) {
  EcFixture f;
  const std::string text = "TBL-EC52K-0030";
  std::copy(text.begin(), text.end(), f.ec.Flash().begin() + EC1_VERSION_OFFSET);
  f.ec.Flash()[EC1_VERSION_OFFSET + text.size()] = 0;
  f.ec.Flash()[EC_WINKEY_FLASH_START + EC_WINKEY_VERSION_OFFSET] = 0x02;
  f.ec.Flash()[EC_WINKEY_FLASH_START + EC_WINKEY_VERSION_OFFSET + 1] = 0x01;
  auto version = f.ReadAfter(EC_CMD_VERSION_TEXT, EC_VERSION_READ_SIZE);
  EXPECT_EQ(std::string(version.begin() + 1, version.begin() + 1 + static_cast<std::ptrdiff_t>(text.size())), text);
  EXPECT_EQ(version[1 + text.size()], 0);
  EXPECT_EQ(f.ReadAfter(EC_CMD_WINKEY_VERSION, EC_WINKEY_READ_SIZE)[2], 0x02);
  EXPECT_EQ(f.ec.WinKeyVersion(), 0x0102);
  // An erased version area: 31 bytes of 0xFF, no terminator anywhere.
  std::fill_n(f.ec.Flash().begin() + EC1_VERSION_OFFSET, EC_VERSION_READ_SIZE, 0xFF);
  version = f.ReadAfter(EC_CMD_VERSION_TEXT, EC_VERSION_READ_SIZE);
  EXPECT_TRUE(std::all_of(version.begin() + 1, version.end(), [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(f.ec.VersionText().size(), EC_VERSION_MAX_CHARS);
  // The system commands are counted.
  EXPECT_TRUE(f.WriteBytes(EC_START_COMMAND_BYTES));
  EXPECT_TRUE(f.WriteBytes(EC_BOOT_COMMAND_BYTES));
  EXPECT_EQ(f.ec.Stats().startCommands, 1u);
  EXPECT_EQ(f.ec.Stats().bootCommands, 1u);
}

TEST(EmbeddedController, PowerOnLeavesUpdateMode) {
  EcFixture f;
  f.EnterAndUnlock();
  Platform next;
  f.ec.Detach();
  f.ec.Attach(next);
  EXPECT_FALSE(f.ec.InUpdateMode());
  EXPECT_FALSE(f.ec.PecEnabled());
  EXPECT_FALSE(f.ec.Unlocked());
}

FaultRule Rule(const char* point, nlohmann::json params = nlohmann::json::object(), std::uint64_t count = 1) {
  FaultRule r;
  r.point = point;
  r.count = count;
  r.params = std::move(params);
  return r;
}

TEST(EmbeddedController, FaultsChangeTheAnswerOrTheLine) {
  {  // no edge: the answer is ready, the line never moves
    EcFixture f;
    f.platform.Faults().Add(Rule("ec.no-edge"));
    ASSERT_TRUE(f.Send(EC_ENTER_UPDATE_PATTERN));
    f.pec = true;
    EXPECT_EQ(f.Answer(0)[2], EC_STATUS_SUCCESS);
    EXPECT_EQ(f.edges, 0);
  }
  {  // busy and refused for erase records only; the block stays
    EcFixture f;
    f.platform.Faults().Add(Rule("ec.busy", {{"command", EC_CMD_ERASE}}));
    f.platform.Faults().Add(Rule("ec.refuse", {{"command", EC_CMD_ERASE}}));
    f.EnterAndUnlock();
    f.ec.Flash()[0x10000] = 0;
    const Bytes erase = Cat({EC_CMD_ERASE}, Le32(0x10000));
    EXPECT_EQ(f.Command(erase), EC_STATUS_BUSY);
    EXPECT_EQ(f.Command(erase), EC_STATUS_REFUSED);
    EXPECT_EQ(f.ec.Flash()[0x10000], 0);
    EXPECT_EQ(f.Command(erase), EC_STATUS_SUCCESS);
    EXPECT_EQ(f.ec.Flash()[0x10000], 0xFF);
  }
  {  // a wrong PEC on the answer
    EcFixture f;
    f.platform.Faults().Add(Rule("ec.pec-error", {{"xor", 0x01}}));
    ASSERT_TRUE(f.Send(EC_ENTER_UPDATE_PATTERN));
    f.pec = true;
    auto a = f.Answer(0);
    EXPECT_EQ(a.back(), Crc8({0x2E, 0x6A, 0x2F, 2, 0x11, 0xFA}) ^ 0x01);
  }
  {  // a weak block keeps nothing programmed into it
    EcFixture f;
    f.platform.Faults().Add(Rule("ec.bad-block", {{"address", 0x14000}}, 0));
    f.EnterAndUnlock();
    for (std::uint32_t at : {0x13FF8u, 0x14000u}) {
      ASSERT_EQ(f.Command(Cat({EC_CMD_SET_ADDRESS}, Le32(at))), EC_STATUS_SUCCESS);
      ASSERT_EQ(f.Command(Cat({EC_CMD_PROGRAM | 8}, Bytes(8, 0x11))), EC_STATUS_SUCCESS);
    }
    EXPECT_EQ(f.ec.Flash()[0x13FF8], 0x11);
    EXPECT_EQ(f.ec.Flash()[0x14000], 0xFF);
  }
}

TEST(EmbeddedController, PowerCutStopsAProgramPartWay) {
  EcFixture f;
  f.platform.Faults().Add(Rule("ec.power-cut", {{"after_bytes", 3}}));
  f.EnterAndUnlock();
  ASSERT_EQ(f.Command(Cat({EC_CMD_SET_ADDRESS}, Le32(0x10000))), EC_STATUS_SUCCESS);
  try {
    f.Send(Cat({EC_CMD_PROGRAM | 8}, Bytes(8, 0x00)));
    FAIL() << "the power stayed on";
  } catch (const BootEnded& end) {
    EXPECT_EQ(end.kind, EndKind::Reset);
    EXPECT_EQ(end.requester, "ec");
  }
  EXPECT_EQ(f.ec.Flash()[0x10002], 0x00);
  EXPECT_EQ(f.ec.Flash()[0x10003], 0xFF);
}

}  // namespace
}  // namespace vboard
