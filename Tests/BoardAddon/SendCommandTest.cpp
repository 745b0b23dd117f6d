// The mailbox dispatcher of the board configuration driver, through its
// protocol: for every command of its table the command word, the registers
// it writes (the others keep what they held), the bytes it reads back,
// whether it waits for completion, and its result on success and on a
// mailbox error; the refusals that touch no register.
#include <gtest/gtest.h>

#include "Devices/Pmic.h"
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include <Library/IpcMailboxLib.h>
#include <Platform/IpcCommands.h>

#include "AddonRig.h"
#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Core/Pcd.h"

namespace vboard {
namespace {

using test::AddonBoard;
using test::AddonRig;

constexpr PhysAddr kMailbox = IPC_MAILBOX_BASE;
// Patterns placed in the registers before each test. A register that still shows its mark
// afterwards was not written by the command.
constexpr std::uint32_t kSourceMark = 0x5E5E5E5E, kDestinationMark = 0xDEDEDEDE, kWriteMark = 0xB0B0B0B0;
// Each byte differs, so a misplaced copy is noticed. Stored low byte first, the answer begins A1
// A2 A3 A4 B1 B2.
constexpr std::array<std::uint32_t, 4> kAnswer = {0xA4A3A2A1, 0xB4B3B2B1, 0xC4C3C2C1, 0xD4D3D2D1};

// A board with the driver loaded, marked mailbox registers and a 32-byte buffer of known content.
// Tests that need a fixed reply call Answer before they send.
struct Rig : AddonRig {
  Rig() : AddonRig(AddonBoard()) {
    // The buffer comes from the platform's own memory because Phys has to find a physical address
    // for it, which some commands put into a mailbox register.
    buffer = static_cast<std::uint8_t*>(platform().AllocateStatic(32));
    // The bytes run from 1 to 32, so a value tells where it was read: Le32(0) is 0x04030201 and
    // Le32(5) is 0x09080706.
    for (int i = 0; i < 32; ++i) buffer[i] = static_cast<std::uint8_t>(i + 1);
    auto& bus = platform().Bus();
    // The source register is at +0x08, the destination at +0x0C and the four words of the write
    // buffer start at +0x80.
    bus.Write("test", kMailbox + 0x08, 4, kSourceMark);
    bus.Write("test", kMailbox + 0x0C, 4, kDestinationMark);
    for (int i = 0; i < 4; ++i) bus.Write("test", kMailbox + 0x80 + 4 * i, 4, kWriteMark);
    // Comes after the set-up, so that the count from CommandsSince covers just what the test
    // sends.
    Mark();
  }
  // Commands answer with kAnswer, or fail with the error bit and a code.
  void Answer(std::uint8_t command, bool error = false, std::uint8_t code = 0) {
    // The values are captured by copy because the handler runs later, after Answer has returned.
    board().Controller().RegisterCommand(command, [=](const MailboxRequest&) {
      MailboxReply reply;
      reply.error = error;
      reply.code = code;
      reply.readBuffer = kAnswer;
      return reply;
    });
  }
  std::uint32_t Phys() { return static_cast<std::uint32_t>(*platform().Memory().PhysicalOfPointer(buffer)); }
  // Uses memcpy because some callers read at offsets 1, 5 and 9, which are not aligned for a
  // 32-bit load.
  std::uint32_t Le32(std::size_t at) const {
    std::uint32_t v;
    std::memcpy(&v, buffer + at, 4);
    return v;
  }
  // Needs at least one recorded command, so most tests check CommandsSince first.
  const SystemController::CommandRecord& Last() { return board().Controller().Commands().back(); }
  std::uint8_t* buffer;
};

// One call of the dispatcher and everything it must leave behind in the mailbox and the buffer.
struct Row {
  const char* name;
  std::uint32_t command;
  std::uint8_t sub;
  std::uint32_t size;
  // The command is in the low byte, the subcommand starts at bit 12 and a size field at bit 16.
  // For C7 with subcommand 3 and 4 bytes that gives 0x000230C7. The size field depends on the
  // command: for 4 bytes it is 2 in E6, 3 in FFSub0 and 0 in F0.
  std::uint32_t word;
  // Latched registers: a value, or nullopt for "left as it was".
  std::optional<std::uint32_t> source, destination;
  // May differ from the size passed in: FB is called with 8 bytes, sends 4 and reads 8 back.
  std::uint32_t sent;      // bytes of the buffer in the write buffer (whole words)
  std::uint32_t readBack;  // bytes of the answer copied into the buffer
  // False for commands that are posted, where SendCommand returns while the controller is still
  // busy.
  bool waits = true;
};

// Register values a row names by reference to the buffer.
constexpr std::uint32_t kPhys = 0xFFFF0001;    // the buffer's address
// Placeholders that the test's resolve function replaces with real values, since the buffer's
// address and content are not known when the table is built. No row may use one of them as a
// literal register value.
constexpr std::uint32_t kWord0 = 0xFFFF0002;   // the buffer's words 0, 1
constexpr std::uint32_t kWord1 = 0xFFFF0003;
constexpr std::uint32_t kAt5 = 0xFFFF0005;     // the 32-bit values at +5, +9
constexpr std::uint32_t kAt9 = 0xFFFF0009;

// C2Forward and C2Backward take the same two buffer values, from +5 and +9, and swap source and
// destination. A 0 in a register column means that the command writes 0, whereas nullopt means the
// mark must survive. MemoryWrite is the one request wider than a byte: 0x40005 with subcommand 1
// gives the word 0x00041005.
const Row kRows[] = {
    {"DeviceDisable", 0x06, 0, 8, 0x00080006, std::nullopt, std::nullopt, 8, 8},
    {"C2Forward", 0xC2, 0, 0, 0x000000C2, kAt5, kAt9, 0, 0},
    {"C2Backward", 0xC2, 1, 0, 0x000010C2, kAt9, kAt5, 0, 0},
    {"C3", 0xC3, 4, 8, 0x000040C3, 0, 0, 0, 8},
    {"C7", 0xC7, 3, 4, 0x000230C7, std::nullopt, std::nullopt, 4, 4},
    {"CAWaitsWhenToken1IsZero", 0xCA, 0, 0, 0x000000CA, 8, kPhys, 0, 0},
    {"DA", 0xDA, 0, 8, 0x000000DA, std::nullopt, std::nullopt, 0, 0},
    {"E1", 0xE1, 0, 0, 0x000000E1, kWord0, kWord1, 0, 0},
    {"E6", 0xE6, 0, 4, 0x000200E6, std::nullopt, std::nullopt, 4, 4},
    {"E9", 0xE9, 2, 8, 0x000020E9, std::nullopt, std::nullopt, 8, 8},
    {"EFSend", 0xEF, 0, 8, 0x000000EF, 0, 0, 8, 0},
    {"EFRead", 0xEF, 1, 8, 0x000010EF, 0, 0, 0, 8},
    {"EFPlainLow", 0xEF, 3, 4, 0x000030EF, std::nullopt, std::nullopt, 0, 4},
    {"EFPlainHigh", 0xEF, 9, 12, 0x000090EF, std::nullopt, std::nullopt, 0, 12},
    {"F0", 0xF0, 0, 4, 0x000000F0, std::nullopt, std::nullopt, 0, 4},
    {"F3", 0xF3, 0, 4, 0x000000F3, std::nullopt, std::nullopt, 0, 4},
    {"FA", 0xFA, 1, 16, 0x000010FA, std::nullopt, std::nullopt, 0, 16},
    {"F4", 0xF4, 0, 8, 0x000000F4, 0, 0, 0, 8},
    {"F6", 0xF6, 0, 12, 0x000300F6, std::nullopt, std::nullopt, 12, 0},
    {"FB", 0xFB, 0, 8, 0x000000FB, std::nullopt, std::nullopt, 4, 8},
    {"FC", 0xFC, 0, 0x40, 0x000000FC, 0x40, kPhys, 0, 0, false},
    {"FD", 0xFD, 0, 0, 0x000000FD, 0, kPhys, 0, 0},
    {"FE", 0xFE, 0, 8, 0x000000FE, std::nullopt, std::nullopt, 0, 0, false},
    {"FFSub0", 0xFF, 0, 4, 0x000300FF, std::nullopt, std::nullopt, 4, 4},
    {"FFSub1", 0xFF, 1, 4, 0x000210FF, std::nullopt, std::nullopt, 4, 4},
    {"FFSub2", 0xFF, 2, 8, 0x000420FF, std::nullopt, std::nullopt, 8, 8},
    {"FFOther", 0xFF, 7, 4, 0x000070FF, std::nullopt, std::nullopt, 4, 4},
    {"MemoryWrite", 0x40005, 1, 16, 0x00041005, std::nullopt, kPhys, 0, 0},
};

class Marshalling : public ::testing::TestWithParam<Row> {};

// Sends one row with a fixed answer and compares the controller's record of the request, the busy
// state and the buffer with the table.
TEST_P(Marshalling, WordRegistersBuffersAndWait) {
  const Row& k = GetParam();
  Rig rig;
  // The controller sees just the low byte as its command, so the handler for request 0x40005 is
  // registered under 0x05.
  std::uint8_t code = static_cast<std::uint8_t>(k.command);
  rig.Answer(code);
  std::uint8_t before[32];
  // Kept because a command that reads back overwrites the same buffer it sent from.
  std::memcpy(before, rig.buffer, 32);
  // Runs after the command and reads the buffer as it is then. That works because the rows that
  // name buffer values have readBack 0; a row that did both would compare against the answer
  // instead.
  auto resolve = [&](std::uint32_t v) {
    switch (v) {
      case kPhys: return rig.Phys();
      case kWord0: return rig.Le32(0);
      case kWord1: return rig.Le32(4);
      case kAt5: return rig.Le32(5);
      case kAt9: return rig.Le32(9);
      default: return v;
    }
  };

  EXPECT_EQ(rig.Mailbox()->SendCommand(k.command, k.sub, rig.buffer, k.size, 0), EFI_SUCCESS);
  ASSERT_EQ(rig.CommandsSince(), 1u);
  const auto& r = rig.Last().request;
  EXPECT_EQ(r.word, k.word);
  EXPECT_EQ(r.source, k.source ? resolve(*k.source) : kSourceMark);
  EXPECT_EQ(r.destination, k.destination ? resolve(*k.destination) : kDestinationMark);
  std::array<std::uint32_t, 4> written;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint32_t expected;
    std::memcpy(&expected, before + 4 * i, 4);
    // Word i is expected from the buffer while its offset lies below sent. For F6 with 12 bytes,
    // words 0 to 2 come from the buffer and word 3 keeps its mark.
    written[i] = 4 * i < k.sent ? expected : kWriteMark;
  }
  // These four commands build the first word of the write buffer themselves. For C2 it is byte 0
  // in the top position combined with the value at +1: 0x01000000 | 0x05040302 gives 0x05040302.
  if (k.command == 0xC2) written[0] = static_cast<std::uint32_t>(before[0]) << 24 | rig.Le32(1);
  if (k.command == 0xDA) written[0] = 0xFFFF;
  // E1 spreads three words: the first two go to source and destination, and the third, 0x0C0B0A09,
  // goes here.
  if (k.command == 0xE1) written[0] = rig.Le32(8);
  if (k.command == 0x40005) written[0] = 0;
  EXPECT_EQ(r.writeBuffer, written);

  // A command that waits has completed (and its answer was read back); the
  // others return while it runs.
  EXPECT_EQ(rig.board().Controller().Busy(), !k.waits);
  std::uint8_t answer[16];
  std::memcpy(answer, kAnswer.data(), 16);
  // Goes through all 32 bytes, so a copy that runs past the requested size is noticed. For C3 the
  // first 8 bytes become the answer and the rest keep 9 to 32.
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(rig.buffer[i], i < k.readBack ? answer[i] : before[i]) << "buffer byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Marshalling, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the row CAWaitsWhenToken1IsZero: the registers are the same, but with the
// token set to 1 the dispatcher returns at once and the controller is still busy.
TEST(SendCommand, CommandCAOnlyStartsWhileToken1IsSet) {
  Rig rig;
  rig.Answer(0xCA);
  ASSERT_EQ(rig.platform().Pcd().Protocol()->Set32(PCD_TOKEN_SETUP_BYTE_25, 1), EFI_SUCCESS);
  EXPECT_EQ(rig.Mailbox()->SendCommand(0xCA, 0, rig.buffer, 0, 0), EFI_SUCCESS);
  ASSERT_EQ(rig.CommandsSince(), 1u);
  EXPECT_EQ(rig.Last().request.destination, rig.Phys());
  EXPECT_EQ(rig.Last().request.source, 8u);
  EXPECT_TRUE(rig.board().Controller().Busy());
}

// The status SendCommand must return when the controller completes this command with its error bit
// set.
struct ErrorRow {
  std::uint32_t command;
  std::uint8_t sub;
  std::uint32_t size;
  EFI_STATUS status;
};

class MailboxError : public ::testing::TestWithParam<ErrorRow> {};

// A failed command reads nothing back; most report EFI_ABORTED, four
// always report success.
TEST_P(MailboxError, ReportsTheTablesResultAndReadsNothingBack) {
  const auto& k = GetParam();
  Rig rig;
  rig.Answer(static_cast<std::uint8_t>(k.command), /*error=*/true);
  std::uint8_t before[32];
  std::memcpy(before, rig.buffer, 32);
  EXPECT_EQ(rig.Mailbox()->SendCommand(k.command, k.sub, rig.buffer, k.size, 0), k.status);
  EXPECT_EQ(rig.CommandsSince(), 1u);
  EXPECT_EQ(std::memcmp(before, rig.buffer, 32), 0);
}

// CA and FD are waited for here, yet they report success in spite of the error bit, so a caller
// cannot learn of the failure from the return value.
INSTANTIATE_TEST_SUITE_P(
    Table, MailboxError,
    ::testing::Values(ErrorRow{0x06, 0, 8, EFI_ABORTED}, ErrorRow{0xC2, 0, 0, EFI_ABORTED},
                      ErrorRow{0xC3, 0, 8, EFI_ABORTED}, ErrorRow{0xC7, 0, 4, EFI_ABORTED},
                      ErrorRow{0xCA, 0, 0, EFI_SUCCESS}, ErrorRow{0xDA, 0, 0, EFI_ABORTED},
                      ErrorRow{0xE1, 0, 0, EFI_ABORTED}, ErrorRow{0xE6, 0, 4, EFI_ABORTED},
                      ErrorRow{0xE9, 0, 4, EFI_ABORTED}, ErrorRow{0xEF, 0, 4, EFI_ABORTED},
                      ErrorRow{0xEF, 1, 4, EFI_ABORTED}, ErrorRow{0xEF, 4, 4, EFI_ABORTED},
                      ErrorRow{0xF1, 0, 4, EFI_ABORTED}, ErrorRow{0xF4, 0, 4, EFI_ABORTED},
                      ErrorRow{0xF6, 0, 4, EFI_ABORTED}, ErrorRow{0xFB, 0, 4, EFI_ABORTED},
                      ErrorRow{0xFD, 0, 0, EFI_SUCCESS}, ErrorRow{0xFF, 3, 4, EFI_ABORTED},
                      ErrorRow{0x40005, 0, 8, EFI_ABORTED}),
    [](const auto& info) {
      char name[32];
      std::snprintf(name, sizeof name, "Command%XSub%u", info.param.command, info.param.sub);
      return std::string(name);
    });

// A mailbox that never becomes free: a command that waits for it gives up
// after IPC_BUSY_POLL_LIMIT status reads with EFI_TIMEOUT and reads nothing
// back, also a command that reports success whatever the error bit says.
TEST(SendCommand, AMailboxThatStaysBusyEndsTheWaitWithTimeout) {
  for (std::uint32_t command : {0xF4u, 0xFDu}) {
    SCOPED_TRACE(command);
    Rig rig;
    rig.Answer(static_cast<std::uint8_t>(command));
    rig.platform().Faults().Add(FaultPlan::FromJson({{"point", "mailbox.busy"}, {"command", command}, {"forever", true}}));
    std::uint8_t before[32];
    std::memcpy(before, rig.buffer, 32);
    auto reads = rig.platform().Bus().Accesses();
    EXPECT_EQ(rig.Mailbox()->SendCommand(command, 0, rig.buffer, 8, 0), EFI_TIMEOUT);
    EXPECT_GE(rig.platform().Bus().Accesses() - reads, std::uint64_t{IPC_BUSY_POLL_LIMIT});
    EXPECT_EQ(std::memcmp(before, rig.buffer, 32), 0);
  }
}

// Code 0x21 in the reply decides the result of C7 whether or not the error bit is set. The second
// half shows that it takes precedence over the EFI_ABORTED which a plain error gives.
TEST(SendCommand, CommandC7RefusedByTheControllerIsAnInvalidParameter) {
  Rig rig;
  rig.Answer(0xC7, /*error=*/false, /*code=*/0x21);
  EXPECT_EQ(rig.Mailbox()->SendCommand(0xC7, 0, rig.buffer, 4, 0), EFI_INVALID_PARAMETER);
  Rig failed;
  failed.Answer(0xC7, /*error=*/true, /*code=*/0x21);
  EXPECT_EQ(failed.Mailbox()->SendCommand(0xC7, 0, failed.buffer, 4, 0), EFI_INVALID_PARAMETER);
}

// A call that must be turned away before the mailbox is touched. The status column is needed
// because one of these calls still returns success.
struct RefusalRow {
  const char* name;
  std::uint32_t command;
  std::uint8_t sub;
  std::uint32_t size;
  bool nullBuffer;
  EFI_STATUS status;
};

class Refusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(Refusal, TouchesNoRegister) {
  const auto& k = GetParam();
  Rig rig;
  EXPECT_EQ(rig.Mailbox()->SendCommand(k.command, k.sub, k.nullBuffer ? nullptr : rig.buffer, k.size, 0), k.status);
  EXPECT_EQ(rig.CommandsSince(), 0u);
  auto& bus = rig.platform().Bus();
  // The marks written by the rig must still be there, which shows that the arguments are checked
  // before the first register write and not between two of them.
  EXPECT_EQ(bus.Read("test", kMailbox + 0x08, 4), kSourceMark);
  EXPECT_EQ(bus.Read("test", kMailbox + 0x0C, 4), kDestinationMark);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bus.Read("test", kMailbox + 0x80 + 4 * i, 4), kWriteMark);
}

// C2OtherSub does nothing and reports success. WholeWordCompared has the low byte of the valid
// command 0x06 but must not be taken for it. The two 20-byte rows exceed the 16 bytes of the write
// and read buffers.
INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(RefusalRow{"C2OtherSub", 0xC2, 2, 13, false, EFI_SUCCESS},
                      RefusalRow{"UnknownCommand", 0xF5, 0, 4, false, EFI_INVALID_PARAMETER},
                      RefusalRow{"WholeWordCompared", 0x106, 0, 8, false, EFI_INVALID_PARAMETER},
                      RefusalRow{"EFSub2", 0xEF, 2, 4, false, EFI_INVALID_PARAMETER},
                      RefusalRow{"EFSubAbove9", 0xEF, 10, 4, false, EFI_INVALID_PARAMETER},
                      RefusalRow{"SpiSubAbove7", 0xE2, 8, 4, false, EFI_INVALID_PARAMETER},
                      RefusalRow{"MoreThanTheWriteBuffer", 0x06, 0, 20, false, EFI_INVALID_PARAMETER},
                      RefusalRow{"MoreThanTheReadBuffer", 0xC3, 0, 20, false, EFI_INVALID_PARAMETER},
                      RefusalRow{"NoDataToSend", 0xE9, 0, 4, true, EFI_INVALID_PARAMETER},
                      RefusalRow{"NoWordsForE1", 0xE1, 0, 0, true, EFI_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

// Sizes that are not whole words: the last word goes out zero-padded, and
// only the asked-for bytes come back.
TEST(SendCommand, APartialWordMovesOnlyItsOwnBytes) {
  Rig rig;
  rig.Answer(0xE9);
  // Six bytes are one whole word and half of another. The second word carries bytes 5 and 6 as
  // 0x00000605, and the third is not written.
  EXPECT_EQ(rig.Mailbox()->SendCommand(0xE9, 0, rig.buffer, 6, 0), EFI_SUCCESS);
  const auto& r = rig.Last().request;
  EXPECT_EQ(r.writeBuffer[0], 0x04030201u);
  EXPECT_EQ(r.writeBuffer[1], 0x00000605u);
  EXPECT_EQ(r.writeBuffer[2], kWriteMark);
  // Four bytes come from the first answer word and two from the second. The 7 and 8 are the
  // buffer's old content and must survive.
  const std::uint8_t expected[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 7, 8};
  EXPECT_EQ(std::memcmp(rig.buffer, expected, 8), 0);
}

TEST(SendCommand, SpiRequestsGoThroughTheSpiLayer) {
  Rig rig;
  auto flash = rig.board().Flash().Bytes();
  // Fills the flash with values from 0x40 to 0x4F, which do not occur in the buffer, so finding
  // them there proves that the read took place.
  for (int i = 0; i < 16; ++i) flash[0x3000 + i] = static_cast<std::uint8_t>(0x40 + i);
  // The last argument is the flash address. It arrives in the source register, while the buffer's
  // physical address is the destination.
  EXPECT_EQ(rig.Mailbox()->SendCommand(0xE2, 0, rig.buffer, 16, 0x3000), EFI_SUCCESS);
  const auto& r = rig.Last().request;
  EXPECT_EQ(r.word, 0x000000E2u);
  EXPECT_EQ(r.source, 0x3000u);
  EXPECT_EQ(r.destination, rig.Phys());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.buffer[i], 0x40 + i);
}

// Every row of the dispatcher against the controller model itself, with no
// answer of the test's own: the command reaches a handler of the controller
// with a word it takes (no reserved bits, the size fields it checks), and
// completes as the dispatcher reports it.
struct ServedRow {
  const char* name;
  std::uint32_t command;
  std::uint8_t sub;
  std::uint32_t size;
  // The default covers the rows that the controller accepts; the two it refuses name EFI_ABORTED.
  EFI_STATUS status = EFI_SUCCESS;
};

// DeviceDisableOfAnotherLength sends 4 bytes where the controller wants the full mask, and
// PmicOther uses a subcommand just past the last one listed here. Both reach the controller and
// fail there, not in the dispatcher.
const ServedRow kServed[] = {
    {"DeviceDisable", IPC_CMD_DEVICE_DISABLE, 0, IPC_DEVICE_DISABLE_MASK_SIZE},
    {"DeviceDisableOfAnotherLength", IPC_CMD_DEVICE_DISABLE, 0, 4, EFI_ABORTED},
    {"C2Forward", IPC_CMD_SERVICE_C2, IPC_SUB_C2_FORWARD, 0},
    {"C2Backward", IPC_CMD_SERVICE_C2, IPC_SUB_C2_BACKWARD, 0},
    {"C3", IPC_CMD_SERVICE_C3, 0, 8},
    {"C7", IPC_CMD_SERVICE_C7, 0, 4},
    {"CA", IPC_CMD_SERVICE_CA, 0, 0},
    {"DA", IPC_CMD_SERVICE_DA, 0, 0},
    {"E1", IPC_CMD_SERVICE_E1, 0, 0},
    {"SpiOutcome", IPC_CMD_SPI, SPI_SUB_READBACK, 16},
    {"SpiGeometry", IPC_CMD_SPI, SPI_SUB_READBACK2, 16},
    {"E6", IPC_CMD_SERVICE_E6, 0, 4},
    {"E9", IPC_CMD_SERVICE_E9, 0, 8},
    {"EFSend", IPC_CMD_SERVICE_EF, IPC_SUB_EF_SEND, 8},
    {"EFRead", IPC_CMD_SERVICE_EF, IPC_SUB_EF_READ, 8},
    {"EFQueryFirst", IPC_CMD_SERVICE_EF, IPC_SUB_EF_QUERY_FIRST, 4},
    {"EFQueryLast", IPC_CMD_SERVICE_EF, IPC_SUB_EF_QUERY_LAST, 4},
    {"F4", IPC_CMD_SERVICE_F4, 0, 8},
    {"F6", IPC_CMD_SERVICE_F6, 0, 12},
    {"FA", IPC_CMD_SERVICE_FA, 0, 4},
    {"FB", IPC_CMD_SERVICE_FB, 0, 4},
    {"FC", IPC_CMD_SERVICE_FC, 0, 0x40},
    {"FD", IPC_CMD_SERVICE_FD, 0, 0},
    {"FE", IPC_CMD_SERVICE_FE, 0, 0},
    {"PmicWrite", IPC_CMD_PMIC, IPC_SUB_PMIC_WRITE, 4},
    {"PmicRead", IPC_CMD_PMIC, IPC_SUB_PMIC_READ, 4},
    {"PmicUpdate", IPC_CMD_PMIC, IPC_SUB_PMIC_UPDATE, 4},
    {"PmicOther", IPC_CMD_PMIC, IPC_SUB_PMIC_UPDATE + 1, 4, EFI_ABORTED},
    {"MemoryWrite", IPC_REQUEST_MEMORY_WRITE, 0, 16},
};

class Served : public ::testing::TestWithParam<ServedRow> {};

// Answer is not called, so the controller's own handlers reply. This ties the command words of the
// table above to what the controller model takes.
TEST_P(Served, TheControllerCompletesTheRowAsTheDispatcherReportsIt) {
  const auto& k = GetParam();
  Rig rig;
  // Reports may exist from the start-up already, so the test compares the count and does not
  // expect zero.
  auto reports = rig.platform().FaultReports().size();
  EXPECT_EQ(rig.Mailbox()->SendCommand(k.command, k.sub, rig.buffer, k.size, 0), k.status);
  // A posted command is still running: poll as its caller would.
  for (int polls = 0; polls < 1000 && rig.board().Controller().Busy(); ++polls) {
    // Reads the status register at +0x04. The loop is bounded, so a command that never finishes
    // fails the completed check below instead of hanging the test.
    rig.platform().Bus().Read("test", kMailbox + 0x04, 4);
  }
  ASSERT_EQ(rig.CommandsSince(), 1u);
  EXPECT_TRUE(rig.Last().completed);
  // Bit 0x2 of the recorded status is the error bit. It must be set exactly in the rows that
  // return EFI_ABORTED.
  EXPECT_EQ((rig.Last().status & 0x2) != 0, k.status == EFI_ABORTED);
  EXPECT_EQ(rig.platform().FaultReports().size(), reports);
}

INSTANTIATE_TEST_SUITE_P(Controller, Served, ::testing::ValuesIn(kServed),
                         [](const auto& info) { return std::string(info.param.name); });

// The reset rows reach the controller's reset requests.
TEST(SendCommand, ResetRowsTakeTheBoardDown) {
  const std::pair<std::uint32_t, const char*> resets[] = {
      {IPC_CMD_WARM_RESET, "warm"}, {IPC_CMD_COLD_RESET, "cold"},
      {IPC_CMD_SHUTDOWN, "shutdown"}, {IPC_CMD_GLOBAL_RESET, "global"}};
  for (const auto& [command, type] : resets) {
    SCOPED_TRACE(type);
    // Each reset ends its board, so every row needs a new rig.
    Rig rig;
    auto end = rig.Ending([&] {
      EXPECT_EQ(rig.Mailbox()->SendCommand(command, 0, rig.buffer, 4, 0), EFI_SUCCESS);
      // SendCommand has already returned success when the reset arrives, so the test keeps reading
      // the status register until the board goes down. If that does not happen, the loop runs out
      // and the check for an ending fails.
      for (int polls = 0; polls < 100000; ++polls) rig.platform().Bus().Read("test", kMailbox + 0x04, 4);
    });
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->kind, EndKind::Reset);
    EXPECT_EQ(end->resetType, type);
  }
}

// The two services with an effect of their own do it on the bytes the
// dispatcher put in the write buffer, and answer into the caller's buffer.
TEST(SendCommand, DeviceDisableAndPmicAccessesAgreeWithTheController) {
  Rig rig;
  auto& commands = rig.board().ControllerCommands();
  const std::uint64_t mask = 1ull << 34 | 1ull << 3;
  std::memcpy(rig.buffer, &mask, sizeof mask);
  EXPECT_EQ(rig.Mailbox()->SendCommand(IPC_CMD_DEVICE_DISABLE, 0, rig.buffer, sizeof mask, 0), EFI_SUCCESS);
  EXPECT_EQ(commands.DisabledDevices(), mask);

  struct Access {
    std::uint8_t sub, value, mask, after;
  };
  for (const auto& a : {Access{IPC_SUB_PMIC_WRITE, 0x3C, 0x00, 0x3C}, Access{IPC_SUB_PMIC_UPDATE, 0x01, 0x0F, 0x31},
                        Access{IPC_SUB_PMIC_READ, 0x00, 0x00, 0x31}}) {
    SCOPED_TRACE(static_cast<int>(a.sub));
    const std::uint8_t out[4] = {0x50, 0x01, a.value, a.mask};  // register 0x150
    std::memcpy(rig.buffer, out, 4);
    EXPECT_EQ(rig.Mailbox()->SendCommand(IPC_CMD_PMIC, a.sub, rig.buffer, 4, 0), EFI_SUCCESS);
    EXPECT_EQ(rig.board().Devices().Get<Pmic>("pmic").Register(0x150), a.after);
    const std::uint8_t back[4] = {0x50, 0x01, a.after, 0x00};
    EXPECT_EQ(std::memcmp(rig.buffer, back, 4), 0);
  }
}

}  // namespace
}  // namespace vboard
