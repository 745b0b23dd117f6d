// The touch controller model driven as a bus master drives it: the HID
// descriptor and input reports, object access, the command processor, the
// serial data object, the bootloader with the generator's firmware, the
// fault points and the persistent state.
#include <gtest/gtest.h>

#include "Board/Storage/TouchFirmwareFiles.h"
#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Devices/TouchController.h"

namespace vboard {
namespace {

// A bus master's view: START, bytes, STOP.
struct Master {
  // Held by reference, so the controller must outlive its Master, and tests can inspect the same
  // controller directly between transfers.
  TouchController& t;
  // Returns false when the address or a byte is refused. An unanswered START is still closed with
  // a STOP. Passing stop as false leaves the transfer open, so that the next Read begins with a
  // repeated START.
  bool Write(std::uint8_t address, const std::vector<std::uint8_t>& bytes, bool stop = true) {
    if (!t.Start(address, false)) {
      t.Stop();
      return false;
    }
    bool ok = true;
    // The short circuit sends nothing more after the first refused byte. The line below then sends
    // STOP even if the caller asked for none, so a failed write leaves no open transfer.
    for (auto b : bytes) ok = ok && t.Write(b);
    if (stop || !ok) t.Stop();
    return ok;
  }
  // Gives nullopt when the address is not acknowledged. Callers that dereference the result at
  // once rely on the controller answering at that address in its present mode.
  std::optional<std::vector<std::uint8_t>> Read(std::uint8_t address, std::size_t n) {
    if (!t.Start(address, true)) {
      t.Stop();
      return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(t.Read());
    t.Stop();
    return out;
  }
  // The object-access request as the updater builds it.
  std::vector<std::uint8_t> Request(std::uint16_t address, std::vector<std::uint8_t> data, std::uint8_t readCount = 0) {
    // Two register bytes come before the report, so a maximum output length of 64 makes a request
    // of 66 bytes. The padding stays zero, as does r[3], the high byte of the length.
    std::vector<std::uint8_t> r(t.Settings().maxOutputLength + 2u, 0);
    r[0] = TouchController::kOutputRegister & 0xFF;
    r[1] = TouchController::kOutputRegister >> 8;
    r[2] = static_cast<std::uint8_t>(t.Settings().maxOutputLength);
    r[4] = TOUCH_OBJECT_REPORT_ID;
    r[5] = TOUCH_OBJECT_COMMAND;
    // This count includes the two address bytes. A read carries the address alone and gives 2,
    // while writing {1, 2, 3, 4} gives 6. A nonzero readCount makes the request a read.
    r[6] = readCount ? 2 : static_cast<std::uint8_t>(data.size() + 2);
    r[7] = readCount;
    r[8] = static_cast<std::uint8_t>(address);
    r[9] = static_cast<std::uint8_t>(address >> 8);
    // Data starts at offset 10 and nothing checks its size here. With a 66-byte request it may
    // hold at most 56 bytes.
    std::copy(data.begin(), data.end(), r.begin() + 10);
    return r;
  }
  // One write carries the request and a separate read fetches the answer as a full-length input
  // report. Data starts at r[5].
  std::vector<std::uint8_t> ObjectRead(std::uint16_t address, std::uint8_t count) {
    EXPECT_TRUE(Write(TOUCH_APP_ADDRESS, Request(address, {}, count)));
    auto r = *Read(TOUCH_APP_ADDRESS, t.Settings().maxInputLength);
    EXPECT_EQ(r[2], TOUCH_OBJECT_REPORT_ID);
    EXPECT_EQ(r[3], TOUCH_OBJECT_STATUS_READ_DONE);
    // The length comes from the report's own count in r[4], not from the count asked for, so a
    // caller can compare the two sizes.
    return {r.begin() + 5, r.begin() + 5 + r[4]};
  }
  // Returns the status instead of checking it, because some tests expect a refusal. The read also
  // collects the answer, so it is not left for the next request.
  std::uint8_t ObjectWrite(std::uint16_t address, std::vector<std::uint8_t> data) {
    EXPECT_TRUE(Write(TOUCH_APP_ADDRESS, Request(address, data)));
    auto r = *Read(TOUCH_APP_ADDRESS, t.Settings().maxInputLength);
    EXPECT_EQ(r[2], TOUCH_OBJECT_REPORT_ID);
    return r[3];
  }
  // Takes its read size from the first table entry, so it depends on the message processor being
  // listed first. Reading takes a message off the queue, which means a second call gives the next
  // one.
  std::vector<std::uint8_t> Message() {
    return ObjectRead(TouchController::ObjectAddress(TOUCH_OBJECT_MESSAGE_PROCESSOR), TouchController::Objects()[0].size);
  }
  // A status read can move the bootloader on: after a frame, one read gives "checking" and the
  // next may give the verdict. An added or dropped poll therefore changes what later checks see.
  std::uint8_t BootloaderStatus() { return (*Read(TOUCH_BOOTLOADER_ADDRESS, 1))[0]; }
};

// The base address is itself the reset field, which also takes the enter-bootloader command.
// Back-up and report-all are written at offsets from it.
std::uint16_t Cmd() { return TouchController::ObjectAddress(TOUCH_OBJECT_COMMAND_PROCESSOR); }

TEST(TouchController, HidDescriptorAndEmptyInputReport) {
  TouchControllerSettings settings;
  settings.initial = touchfiles::UpToDateState(touchfiles::Panel::Cando);
  TouchController touch(settings);
  Master m{touch};
  // Register pointer, then a repeated START to read: the descriptor.
  ASSERT_TRUE(m.Write(TOUCH_APP_ADDRESS, {0x00, 0x00}, false));
  auto d = *m.Read(TOUCH_APP_ADDRESS, TOUCH_HID_DESCRIPTOR_SIZE);
  EXPECT_EQ(d[0], TOUCH_HID_DESCRIPTOR_SIZE);
  EXPECT_EQ(d[TOUCH_HID_MAX_INPUT_OFFSET], 64);
  EXPECT_EQ(d[TOUCH_HID_OUTPUT_REGISTER_OFFSET], TouchController::kOutputRegister);
  EXPECT_EQ(d[TOUCH_HID_MAX_OUTPUT_OFFSET], 64);
  // The product ID is stored low byte first. The shift binds tighter than the OR, so no
  // parentheses are needed.
  EXPECT_EQ(d[TOUCH_HID_PRODUCT_ID_OFFSET] | d[TOUCH_HID_PRODUCT_ID_OFFSET + 1] << 8, TOUCH_CANDO_PRODUCT_ID);
  // A read with no register write first is the input register: nothing queued.
  auto r = *m.Read(TOUCH_APP_ADDRESS, 4);
  EXPECT_EQ(r, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // The bootloader address does not answer in application mode.
  EXPECT_FALSE(m.Read(TOUCH_BOOTLOADER_ADDRESS, 1));
}

// Reads the table over the bus and recomputes addresses and report IDs from its entries, then
// compares them with the static lookups that the other tests use.
TEST(TouchController, ObjectTableNumbersReportIdsInTableOrder) {
  TouchController touch;
  Master m{touch};
  auto info = m.ObjectRead(0, TOUCH_INFO_BLOCK_SIZE);
  ASSERT_EQ(info.size(), 7u);
  EXPECT_EQ(info[0], TOUCH_FAMILY_ID);
  EXPECT_EQ(info[6], TouchController::Objects().size());
  // Numbering starts at 1, because a first report ID of 0 stands for an object that has none.
  unsigned id = 1;
  for (std::size_t i = 0; i < info[6]; ++i) {
    auto e = m.ObjectRead(static_cast<std::uint16_t>(TOUCH_OBJECT_TABLE_ADDRESS + TOUCH_OBJECT_ENTRY_SIZE * i), 6);
    EXPECT_EQ(e[1] | e[2] << 8, TouchController::ObjectAddress(e[0]));
    EXPECT_EQ(TouchController::FirstReportId(e[0]), e[5] ? id : 0u) << "type " << int(e[0]);
    // Byte 4 holds the instance count less one and byte 5 the IDs per instance. Two instances of
    // ten give (1 + 1) * 10 = 20, which takes the next free ID from 2 to 22.
    id += (e[4] + 1u) * e[5];
  }
  // Two instances of ten report IDs each lie between the command processor and the HID object.
  EXPECT_EQ(TouchController::FirstReportId(TOUCH_OBJECT_COMMAND_PROCESSOR), 1);
  EXPECT_EQ(TouchController::FirstReportId(TOUCH_OBJECT_DIGITIZER_HID), 22);
  EXPECT_EQ(TouchController::FirstReportId(TOUCH_OBJECT_SERIAL_DATA), 23);
}

TEST(TouchController, ConfigurationIsKeptByBackupAndRevertedByReset) {
  TouchController touch;
  Master m{touch};
  std::uint16_t t7 = TouchController::ObjectAddress(TOUCH_OBJECT_POWER_CONFIG);
  EXPECT_EQ(m.ObjectWrite(t7, {1, 2, 3, 4}), TOUCH_OBJECT_STATUS_WRITE_DONE);
  EXPECT_EQ(m.ObjectRead(t7, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // Report-all: the command processor's message carries the running checksum, LSB first.
  EXPECT_EQ(m.ObjectWrite(Cmd() + TOUCH_CMD_REPORT_ALL_OFFSET, {1}), TOUCH_OBJECT_STATUS_WRITE_DONE);
  auto msg = m.Message();
  EXPECT_EQ(msg[0], 1);
  EXPECT_EQ(std::uint32_t(msg[2] | msg[3] << 8 | msg[4] << 16), touch.Checksum());
  // The object write changed the running configuration but not the stored one, so the two
  // checksums must differ until a back-up.
  EXPECT_NE(touch.Checksum(), touch.StoredChecksum());
  // A reset without a back-up loses the change; with one it stays.
  m.Write(TOUCH_APP_ADDRESS, m.Request(Cmd(), {TOUCH_CMD_RESET}));
  EXPECT_EQ(m.ObjectRead(t7, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  m.ObjectWrite(t7, {1, 2, 3, 4});
  EXPECT_EQ(m.ObjectWrite(Cmd() + TOUCH_CMD_BACKUP_OFFSET, {TOUCH_CMD_BACKUP}), TOUCH_OBJECT_STATUS_WRITE_DONE);
  m.Write(TOUCH_APP_ADDRESS, m.Request(Cmd(), {TOUCH_CMD_RESET}));
  EXPECT_EQ(m.ObjectRead(t7, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(touch.Checksum(), touch.StoredChecksum());
  // The message processor says "nothing" once its queue is empty.
  while (m.Message()[0] != TOUCH_NO_MESSAGE_REPORT_ID) {
  }
}

TEST(TouchController, RefusesRequestsOutsideObjectMemoryAndOverlongReports) {
  TouchController touch;
  Master m{touch};
  // The information block and the table are read-only; so is the message processor.
  EXPECT_EQ(m.ObjectWrite(0, {0x55}), TouchController::kStatusBadRequest);
  EXPECT_EQ(m.ObjectWrite(0xFFF0, {1}), TouchController::kStatusBadRequest);
  // A report longer than wMaxOutputLength + 2 is not taken past its end.
  std::vector<std::uint8_t> longer = m.Request(Cmd(), {0});
  // Starting from a full-size request makes this exactly one byte too long, 67 bytes where the
  // maximum output length is 64.
  longer.push_back(0);
  EXPECT_FALSE(m.Write(TOUCH_APP_ADDRESS, longer));
}

// The serial-data frames as the updater sends them, in 12-byte pieces:
// the first frame carries the stream header and up to 59 file bytes.
void SendSerialData(Master& m, std::uint16_t productId, const std::vector<std::uint8_t>& file) {
  std::uint16_t t68 = TouchController::ObjectAddress(TOUCH_OBJECT_SERIAL_DATA);
  // Bytes 0 to 5 hold the control fields, with the data length at 5. The data area is 6 to 69 and
  // the frame command sits at 70.
  std::vector<std::uint8_t> f(TOUCH_SERIAL_FRAME_SIZE, 0);
  f[0] = TOUCH_SERIAL_CONTROL;
  f[3] = TOUCH_SERIAL_DATA_TYPE;
  f[70] = TOUCH_SERIAL_FIRST_FRAME;
  std::size_t size = file.size();
  // The two numbers differ in byte order: the product ID goes high byte first, the length low byte
  // first. A file of 150 bytes gives 153, sent as 0x99, 0x00.
  const std::uint8_t header[] = {std::uint8_t(productId >> 8), std::uint8_t(productId), std::uint8_t(size + 3),
                                 std::uint8_t((size + 3) >> 8), TOUCH_SERIAL_HEADER_MARK};
  // The five header bytes fill 6 to 10, which leaves 64 - 5 = 59 places for the file in this
  // frame.
  std::copy(std::begin(header), std::end(header), f.begin() + 6);
  std::size_t pos = std::min<std::size_t>(size, 59);
  std::copy_n(file.begin(), pos, f.begin() + 11);
  // A full first frame counts its header and gives 64, but a file that ends here counts without
  // it: 30 file bytes give 30, although 35 places are used.
  f[5] = std::uint8_t(size > 59 ? 64 : size);
  for (;;) {
    bool end = f[70] == TOUCH_SERIAL_END_FRAME;
    for (unsigned k = 0; k < 6; ++k) {
      unsigned at = 12 * k, n = k < 5 ? 12 : 10;
      // Leaves out pieces that start beyond the used bytes. With 27 data bytes the limit is 33, so
      // the pieces at 0, 12 and 24 go and those at 36 and 48 do not. The end frame is sent whole.
      if (at > f[5] + 6u && !end && k < 5) continue;
      if (k == 5 && 70 > f[5] + 6u && !end) continue;
      EXPECT_EQ(m.ObjectWrite(std::uint16_t(t68 + at), {f.begin() + at, f.begin() + at + n}), TOUCH_OBJECT_STATUS_WRITE_DONE);
    }
    // The command byte goes last, when the rest of the frame is in place, and is answered by a
    // message. The caller must leave no older message queued, or the check below reads that one
    // instead.
    EXPECT_EQ(m.ObjectWrite(std::uint16_t(t68 + 70), {f[70]}), TOUCH_OBJECT_STATUS_WRITE_DONE);
    auto msg = m.Message();
    EXPECT_EQ(msg[0], TouchController::FirstReportId(TOUCH_OBJECT_SERIAL_DATA));
    EXPECT_EQ(msg[1], 0) << "frame command " << int(f[70]);
    if (end) break;
    if (pos == size) {
      f[70] = TOUCH_SERIAL_END_FRAME;
      // The end frame carries no data. The data area keeps the previous frame's bytes, and the
      // zero length says that none of them count.
      f[5] = 0;
    } else {
      // Cleared first, so that a short frame does not carry the tail of the longer one before it.
      std::fill(f.begin() + 6, f.begin() + 70, 0);
      std::size_t n = std::min<std::size_t>(size - pos, 64);
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(pos), n, f.begin() + 6);
      pos += n;
      f[5] = std::uint8_t(n);
      f[70] = TOUCH_SERIAL_NEXT_FRAME;
    }
  }
}

TEST(TouchController, SerialDataGivesTheProductIdAfterBackupAndReset) {
  TouchController touch;
  Master m{touch};
  auto file = touchfiles::SerialDataFile(150, 7);
  SendSerialData(m, TOUCH_WINTEK_PRODUCT_ID, file);
  // Sending the stream is not enough: the product ID must still be the old one here and change
  // after the back-up and reset.
  EXPECT_NE(touch.ProductId(), TOUCH_WINTEK_PRODUCT_ID);
  m.ObjectWrite(Cmd() + TOUCH_CMD_BACKUP_OFFSET, {TOUCH_CMD_BACKUP});
  m.Write(TOUCH_APP_ADDRESS, m.Request(Cmd(), {TOUCH_CMD_RESET}));
  EXPECT_EQ(touch.ProductId(), TOUCH_WINTEK_PRODUCT_ID);
  EXPECT_EQ(touch.State().serialData, touchfiles::SerialStream(TOUCH_WINTEK_PRODUCT_ID, file));
  ASSERT_EQ(touch.SerialFrames().size(), 4u);  // 59 + 64 + 27 file bytes, then the end frame
  EXPECT_EQ(touch.SerialFrames()[2].length, 27);

  // A short file fits the first frame, whose length byte counts only the file bytes.
  auto shortFile = touchfiles::SerialDataFile(30, 8);
  SendSerialData(m, TOUCH_CANDO_PRODUCT_ID, shortFile);
  m.ObjectWrite(Cmd() + TOUCH_CMD_BACKUP_OFFSET, {TOUCH_CMD_BACKUP});
  // Compared without a reset, since the back-up alone already replaces the stored stream.
  EXPECT_EQ(touch.State().serialData, touchfiles::SerialStream(TOUCH_CANDO_PRODUCT_ID, shortFile));
}

TEST(TouchController, SerialDataEndWithoutAWholeStreamIsRefused) {
  TouchController touch;
  Master m{touch};
  std::uint16_t t68 = TouchController::ObjectAddress(TOUCH_OBJECT_SERIAL_DATA);
  // An end frame with no first frame before it.
  m.ObjectWrite(t68, {TOUCH_SERIAL_CONTROL, 0, 0, TOUCH_SERIAL_DATA_TYPE, 0, 0});
  m.ObjectWrite(t68 + 70, {TOUCH_SERIAL_END_FRAME});
  // Byte 1 of the message is the frame's result, which SendSerialData requires to be 0 for an
  // accepted frame.
  EXPECT_NE(m.Message()[1], 0);
  m.ObjectWrite(Cmd() + TOUCH_CMD_BACKUP_OFFSET, {TOUCH_CMD_BACKUP});
  EXPECT_TRUE(touch.State().serialData.empty());
}

// Enter the bootloader from the application, unlock, send every frame.
void Flash(Master& m, const std::vector<std::uint8_t>& image) {
  // A failed ASSERT in this helper leaves Flash but not the calling test, which carries on with
  // its own checks.
  ASSERT_EQ(m.BootloaderStatus(), TOUCH_BL_WAITING_UNLOCK);
  ASSERT_TRUE(m.Write(TOUCH_BOOTLOADER_ADDRESS, {TOUCH_BL_UNLOCK_0, TOUCH_BL_UNLOCK_1}));
  std::size_t at = 0;
  while (at < image.size()) {
    // The first two bytes give the frame length, high byte first, without counting themselves:
    // 0x0112 is 274, so the whole frame takes 276 bytes.
    std::size_t n = (image[at] << 8 | image[at + 1]) + 2u;
    ASSERT_EQ(m.BootloaderStatus(), TOUCH_BL_WAITING_FRAME);
    // Cut as the bus controller cuts a long write: a 128-byte write, then the rest.
    std::vector<std::uint8_t> first(image.begin() + at, image.begin() + at + std::min<std::size_t>(n, 128));
    ASSERT_TRUE(m.Write(TOUCH_BOOTLOADER_ADDRESS, first));
    if (n > 128) {
      // For a 276-byte frame this second write carries 148 bytes. Each part has its own START and
      // STOP, so the controller has to join them into one frame.
      ASSERT_TRUE(m.Write(TOUCH_BOOTLOADER_ADDRESS, {image.begin() + at + 128, image.begin() + at + n}));
    }
    ASSERT_EQ(m.BootloaderStatus(), TOUCH_BL_FRAME_CHECKING);
    ASSERT_EQ(m.BootloaderStatus(), TOUCH_BL_FRAME_PASSED);
    at += n;
  }
}

TEST(TouchController, NewFirmwareRunsAfterItsLastFrame) {
  TouchControllerSettings settings;
  settings.initial = touchfiles::FactoryState(0x01, 0x10, 0xAB);
  TouchController touch(settings);
  Master m{touch};
  // A plain Write is needed because the application address stops answering once the bootloader
  // runs, and ObjectWrite would then try to read a reply from it.
  m.Write(TOUCH_APP_ADDRESS, m.Request(Cmd(), {TOUCH_CMD_ENTER_BOOTLOADER}));
  EXPECT_TRUE(touch.InBootloader());
  EXPECT_FALSE(m.Read(TOUCH_APP_ADDRESS, 1));
  // 3 * 276 + 100 = 928 bytes make three full frames and a shorter last one, the four counted
  // below.
  auto image = touchfiles::FirmwareImage({.imageBytes = 3 * 276 + 100});
  EXPECT_EQ(image[0], 0x01);
  EXPECT_EQ(image[1], 0x12);
  Flash(m, image);
  // No command is sent to leave the bootloader; the last good frame does it.
  EXPECT_FALSE(touch.InBootloader());
  EXPECT_EQ(touch.State().version, TOUCH_TARGET_VERSION);
  EXPECT_EQ(touch.State().build, TOUCH_TARGET_BUILD);
  EXPECT_EQ(touch.Frames().size(), 4u);
  EXPECT_TRUE(m.Read(TOUCH_APP_ADDRESS, 2));
}

// The name becomes the test's suffix, and spoil edits a good first frame in place, so each case
// differs from a valid frame in one chosen way.
struct BadFrame {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> spoil;
};

class TouchBadFrame : public ::testing::TestWithParam<BadFrame> {};

TEST_P(TouchBadFrame, FailsAndLeavesTheApplicationErased) {
  TouchControllerSettings settings;
  settings.initial.bootloader = true;
  TouchController touch(settings);
  Master m{touch};
  auto image = touchfiles::FirmwareImage({});
  std::vector<std::uint8_t> frame(image.begin(), image.begin() + 276);
  GetParam().spoil(frame);
  ASSERT_EQ(m.BootloaderStatus(), TOUCH_BL_WAITING_UNLOCK);
  m.Write(TOUCH_BOOTLOADER_ADDRESS, {TOUCH_BL_UNLOCK_0, TOUCH_BL_UNLOCK_1});
  ASSERT_EQ(m.BootloaderStatus(), TOUCH_BL_WAITING_FRAME);
  // The result is not checked, since a spoilt frame may already be refused while its bytes arrive.
  // The status reads below decide.
  m.Write(TOUCH_BOOTLOADER_ADDRESS, frame);
  EXPECT_EQ(m.BootloaderStatus(), TOUCH_BL_FRAME_CHECKING);
  EXPECT_EQ(m.BootloaderStatus(), TOUCH_BL_FRAME_FAILED);
  // A failure is reported once. The bootloader then waits for a frame again and needs no second
  // unlock.
  EXPECT_EQ(m.BootloaderStatus(), TOUCH_BL_WAITING_FRAME);
  EXPECT_TRUE(touch.InBootloader());
}

// LongerThanItsLength sends 277 bytes under a length that promises 276. Tiny is complete by its
// own length, 1 + 2 = 3 bytes, but has no room for content besides a three-byte CRC.
INSTANTIATE_TEST_SUITE_P(
    Frames, TouchBadFrame,
    ::testing::Values(BadFrame{"BadCrc", [](auto& f) { f[100] ^= 1; }},
                      BadFrame{"LongerThanItsLength", [](auto& f) { f.push_back(0); }},
                      BadFrame{"NoHeader", [](auto& f) {
                                 f[2] = 0;
                                 // The CRC covers all but the last three bytes, length included,
                                 // and is stored high byte first. Recomputing it leaves the header
                                 // as the one thing wrong; otherwise this case would repeat
                                 // BadCrc.
                                 auto crc = TouchCrc24(std::span<const std::uint8_t>(f).first(f.size() - 3));
                                 f[f.size() - 3] = std::uint8_t(crc >> 16);
                                 f[f.size() - 2] = std::uint8_t(crc >> 8);
                                 f[f.size() - 1] = std::uint8_t(crc);
                               }},
                      BadFrame{"Tiny", [](auto& f) { f = {0x00, 0x01, 0x00}; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TouchController, FaultPointsFailAFrameCutThePowerAndNack) {
  // Declared before the controller attached to it, so it is destroyed after it.
  Platform platform;
  TouchControllerSettings settings;
  settings.initial.bootloader = true;
  TouchController touch(settings);
  touch.Attach(platform);
  Master m{touch};
  platform.Faults().Add({.point = "touch.frame", .nth = 1});
  // The frame failed by the first fault does not count here. The cut therefore falls on the third
  // frame written, the second one accepted.
  platform.Faults().Add({.point = "touch.power-cut", .nth = 2});
  auto image = touchfiles::FirmwareImage({});
  m.Write(TOUCH_BOOTLOADER_ADDRESS, {TOUCH_BL_UNLOCK_0, TOUCH_BL_UNLOCK_1});
  // Cuts at multiples of 276, which holds for full-size frames only, so the image must have at
  // least two of them.
  auto frame = [&](std::size_t i) { return std::vector<std::uint8_t>(image.begin() + 276 * i, image.begin() + 276 * (i + 1)); };
  auto settle = [&] {
    EXPECT_EQ(m.BootloaderStatus(), TOUCH_BL_FRAME_CHECKING);
    // With a platform attached the check takes simulated time, so the clock must move between the
    // two reads. Flash runs without a platform and simply reads twice.
    platform.Time().Advance(TouchController::kFrameCheckNs);
    return m.BootloaderStatus();
  };
  m.Write(TOUCH_BOOTLOADER_ADDRESS, frame(0));
  EXPECT_EQ(settle(), TOUCH_BL_FRAME_FAILED);  // injected
  m.Write(TOUCH_BOOTLOADER_ADDRESS, frame(0));
  EXPECT_EQ(settle(), TOUCH_BL_FRAME_PASSED);
  // The exception leaves Master::Write before its STOP, so the transfer is cut off in the middle,
  // as a real power loss would do.
  EXPECT_THROW(m.Write(TOUCH_BOOTLOADER_ADDRESS, frame(1)), BootEnded);  // the second frame taken: power cut
  EXPECT_EQ(platform.Tracer().Count("touch", "power-cut"), 1u);
  // The next power-on finds the bootloader waiting for its unlock.
  touch.LoadText(touch.SaveText());
  EXPECT_TRUE(touch.InBootloader());
  EXPECT_EQ(m.BootloaderStatus(), TOUCH_BL_WAITING_UNLOCK);

  platform.Faults().Add({.point = "touch.nack", .nth = 1, .count = 0});
  // This address answered just above, so the refusal comes from the fault. The application address
  // is silent in bootloader mode in any case.
  EXPECT_FALSE(m.Read(TOUCH_BOOTLOADER_ADDRESS, 1));
  EXPECT_FALSE(m.Read(TOUCH_APP_ADDRESS, 1));
}

TEST(TouchController, StateRoundTripsAndBadStateIsRefused) {
  TouchControllerSettings settings;
  settings.initial = touchfiles::UpToDateState(touchfiles::Panel::Wintek);
  TouchController touch(settings);
  TouchController other;
  other.LoadText(touch.SaveText());
  EXPECT_EQ(other.StoredChecksum(), TOUCH_WINTEK_CONFIG_CHECKSUM);
  EXPECT_EQ(other.ProductId(), TOUCH_WINTEK_PRODUCT_ID);
  // The cases are no JSON at all, an array instead of an object, missing fields, a configuration
  // of a single byte, and a family of 300, which does not fit in a byte.
  for (const char* bad : {"", "[]", R"({"mode":"app"})",
                          R"({"mode":"application","family":162,"variant":1,"version":17,"build":170,"config":"00","serial_data":""})",
                          R"({"mode":"application","family":300,"variant":1,"version":17,"build":170,"config":"","serial_data":""})"}) {
    EXPECT_THROW(other.LoadText(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(other.StoredChecksum(), TOUCH_WINTEK_CONFIG_CHECKSUM);  // a refused state changes nothing
}

TEST(TouchFirmwareFiles, PanelFilesReachTheExpectedChecksums) {
  for (auto panel : {touchfiles::Panel::Wintek, touchfiles::Panel::Cando}) {
    auto files = touchfiles::ForPanel(panel);
    EXPECT_EQ(TouchCrc24(files.config), files.checksum);
    // Four header lines and one line per configuration object instance.
    EXPECT_EQ(std::count(files.rawConfig.begin(), files.rawConfig.end(), '\n'), 4 + 6);
  }
  EXPECT_EQ(touchfiles::ForPanel(touchfiles::Panel::Wintek).productId, TOUCH_WINTEK_PRODUCT_ID);
  // RFC 4880's check value.
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(TouchCrc24(check), 0x21CF02u);
}

}  // namespace
}  // namespace vboard
