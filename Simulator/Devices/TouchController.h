// The board's touch controller on I2C bus 0: an I2C target, not memory-mapped.
//
// Application mode, address TOUCH_APP_ADDRESS (HID over I2C 1.0):
//   - a 2-byte write sets the register pointer; the next read returns that
//     register: the HID descriptor at TOUCH_HID_DESCRIPTOR_REGISTER
//     (descriptor length, max input/output lengths, output register and
//     product ID from the settings and the stored serial data);
//   - a read with no register write before it reads the input register: the
//     next queued input report (2-byte length, report ID, ...), or an empty
//     report (length 0) when none is queued;
//   - a write that starts with the output register is an output report; the
//     object-access report (ID TOUCH_OBJECT_REPORT_ID, command
//     TOUCH_OBJECT_COMMAND) reads or writes object memory and queues its
//     response as an input report of wMaxInputLength bytes:
//       request  [reg:2][len:2][id][cmd][b6][b7][address:2][data...]
//                read: b6 = 2, b7 = count; write: b6 = count + 2, b7 = 0
//       response [len:2 = wMaxInputLength][id][status][count][data...]
//                status TOUCH_OBJECT_STATUS_READ_DONE / _WRITE_DONE, or
//                kStatusBadRequest for a request outside object memory.
// Object memory: the information block (family, variant, version, build,
// matrix X/Y, objects), the object table (type, start LE16, size-1,
// instances-1, report IDs per instance), then the objects. Report IDs are
// numbered from 1 in table order. Objects:
//   T5  message processor: reading it pops the next message
//       ([report ID][payload...], TOUCH_NO_MESSAGE_REPORT_ID when none);
//   T6  command processor: reset field 0xA5 enters the bootloader, other
//       non-zero values reset (the configuration comes back from its
//       non-volatile copy); back-up field 0x55 stores the configuration and
//       the serial data; report-all queues the T6 message [status][checksum
//       LSB first] (the configuration checksum) and one status message per
//       instance of every other object with report IDs;
//   T68 serial data command: a write that covers the command byte (offset
//       70) takes the frame: first (its extent from the stream header it
//       starts with) / next (its length byte) / end; the end frame keeps the
//       stream ([product ID BE16][length LE16 = bytes after the ID][mark]
//       [data]) when it is whole, and a message [status][0][0][0] answers
//       each frame (status 0: taken); the HID product ID comes from the
//       stored stream at the next reset;
//   the other objects (T7, T8, T9 x2, T38, T43) are configuration memory,
//   whose checksum is CRC-24 (RFC 4880) over their bytes in table order.
//
// Bootloader mode, address TOUCH_BOOTLOADER_ADDRESS (a read is the status
// byte): TOUCH_BL_WAITING_UNLOCK until the unlock bytes arrive (unlocking
// erases the application), then TOUCH_BL_WAITING_FRAME; a frame, which may
// come in several writes (it is whole when as many bytes as its length field
// says have arrived), is checked (TOUCH_BL_FRAME_CHECKING for kFrameCheckNs of virtual time, then
// TOUCH_BL_FRAME_PASSED or _FAILED once, then waiting for the next frame).
// Firmware frames, as this controller's firmware files carry them:
//   [L: BE16][payload: L - 3 bytes][CRC-24 of the L field and the payload, BE]
// The first frame's payload starts with the firmware header (kFirmwareMagic,
// family, variant, version, build, frame count BE16); when the last frame of
// that count has passed, the new firmware runs (application mode). A write
// that runs past its frame's length, a bad CRC, a first frame without the
// header or for another family fails.
//
// Only one mode answers: the other address NACKs. The persistent state
// (mode, firmware, the stored configuration and serial data) survives power
// cycles; a board power-on resets the controller (configuration from its
// stored copy, queues empty, the bootloader waiting for its unlock).
//
// Fault points (the platform's FaultPlan):
//   "touch.nack"       asked at every START: the controller does not
//                      acknowledge its address (count 0: never again)
//   "touch.frame"      asked at every frame check: the frame fails
//   "touch.power-cut"  asked after every frame the bootloader took: the power
//                      goes (the boot ends; the application stays erased)
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include <Platform/TouchController.h>

#include "Core/Trace.h"
#include "Devices/I2cTarget.h"

namespace vboard {

class Platform;

// CRC-24 as RFC 4880 defines it (init 0xB704CE, polynomial 0x864CFB).
std::uint32_t TouchCrc24(std::span<const std::uint8_t> bytes);

struct TouchObjectSpec {
  std::uint8_t type = 0;
  std::uint8_t size = 1;       // bytes per instance
  std::uint8_t instances = 1;
  std::uint8_t reportIds = 0;  // per instance
};

// What the controller keeps across power cycles.
struct TouchControllerState {
  bool bootloader = false;  // the application is erased or was never whole
  std::uint8_t family = TOUCH_FAMILY_ID;
  std::uint8_t variant = 0x01;
  std::uint8_t version = TOUCH_TARGET_VERSION;
  std::uint8_t build = TOUCH_TARGET_BUILD;
  std::vector<std::uint8_t> config;      // stored configuration memory (ConfigSize() bytes)
  std::vector<std::uint8_t> serialData;  // stored serial-data stream (empty: none)
};

// What a new board's controller is: its report lengths, what its HID
// descriptor's length field says (more than 30: vendor bytes follow), and
// the state it leaves the factory with.
struct TouchControllerSettings {
  bool present = true;  // false: nothing answers at either address
  std::uint16_t maxInputLength = 64;
  std::uint16_t maxOutputLength = 64;
  std::uint16_t descriptorLength = TOUCH_HID_DESCRIPTOR_SIZE;  // what wHIDDescLength says
  std::uint16_t defaultProductId = 0x8400;                      // before any serial data is stored
  TouchControllerState initial;                                 // config empty: all zero
};

// Frame-level record of what the bootloader took, for tests.
struct TouchFrameRecord {
  std::size_t length = 0;
  bool passed = false;
};
struct TouchSerialFrameRecord {
  std::uint8_t command = 0;
  std::uint8_t length = 0;
};

class TouchController final : public I2cTarget {
 public:
  static constexpr std::uint8_t kStatusBadRequest = 0x05;
  static constexpr std::uint64_t kFrameCheckNs = 500'000;
  static constexpr std::array<std::uint8_t, 2> kFirmwareMagic = {'K', 'F'};
  static constexpr std::size_t kFirmwareHeaderSize = 8;  // magic, family, variant, version, build, frames BE16
  static constexpr std::uint16_t kOutputRegister = 0x0004;
  static constexpr std::uint16_t kInputRegister = 0x0003;

  explicit TouchController(TouchControllerSettings settings = {});

  // The controller's objects, in table order, and where each starts.
  static const std::vector<TouchObjectSpec>& Objects();
  static std::uint16_t ObjectAddress(std::uint8_t type);  // 0: no such object
  static std::size_t ConfigSize();
  // Offset of a configuration object instance's bytes in the configuration
  // memory; throws for a type that is not configuration.
  static std::size_t ConfigOffset(std::uint8_t type, unsigned instance = 0);
  static std::uint8_t FirstReportId(std::uint8_t type);  // 0: none

  // Power-on: attached to the platform's trace, clock and faults; reset.
  void Attach(Platform& platform);
  void Detach() { platform_ = nullptr; }
  // A new board: the factory state of the settings.
  void Provision();

  // ---- bus face ----
  bool Start(std::uint8_t address, bool read) override;
  bool Write(std::uint8_t byte) override;
  std::uint8_t Read() override;
  void Stop() override;

  // ---- control face ----
  const TouchControllerSettings& Settings() const { return settings_; }
  TouchControllerState& State() { return state_; }
  const TouchControllerState& State() const { return state_; }
  bool InBootloader() const { return blActive_; }
  std::uint32_t Checksum() const;            // of the running configuration
  std::uint32_t StoredChecksum() const;      // of the stored one
  std::uint16_t ProductId() const;           // what the HID descriptor says now
  std::span<const std::uint8_t> RunningConfig() const { return config_; }
  void QueueInputReport(std::vector<std::uint8_t> report);
  void QueueMessage(std::uint8_t reportId, std::vector<std::uint8_t> payload);
  const std::vector<TouchFrameRecord>& Frames() const { return frames_; }
  const std::vector<TouchSerialFrameRecord>& SerialFrames() const { return serialFrames_; }
  unsigned Backups() const { return backups_; }
  unsigned Resets() const { return resets_; }
  // Object writes as (address, bytes) and object reads as (address, count), in order.
  const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& ObjectWrites() const { return writes_; }
  const std::vector<std::pair<std::uint16_t, std::size_t>>& ObjectReads() const { return reads_; }
  std::size_t ReadsAt(std::uint16_t address) const;

  // Persistent state as JSON text (the board directory's state file).
  std::string SaveText() const;
  void LoadText(const std::string& text);

 private:
  enum class BlState { WaitingUnlock, WaitingFrame, Checking };

  void PowerOnReset();
  void ApplicationReset();
  void EnterBootloader(const char* reason);
  void RunFirmware(const char* reason);
  void EndWrite();
  void OutputReport(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> ReadObjectMemory(std::uint16_t address, std::size_t count);
  bool WriteObjectMemory(std::uint16_t address, std::span<const std::uint8_t> data);
  void Respond(std::uint8_t status, std::span<const std::uint8_t> data);
  void SerialDataCommand();
  void BootloaderWrite(std::span<const std::uint8_t> bytes);
  std::uint8_t BootloaderStatus();
  bool CheckFrame(std::span<const std::uint8_t> frame, std::string& why);
  std::vector<std::uint8_t> Descriptor() const;
  std::vector<std::uint8_t> ObjectTableBytes() const;
  void Trace(const char* ev, Json fields) const;

  TouchControllerSettings settings_;
  TouchControllerState state_;
  Platform* platform_ = nullptr;

  // running state (reset at power-on)
  std::vector<std::uint8_t> config_;
  std::vector<std::uint8_t> cmdObject_;
  std::vector<std::uint8_t> serialObject_;
  std::vector<std::uint8_t> serialStream_;  // the stream being received
  std::vector<std::uint8_t> serialDone_;    // a whole stream, kept by the next back-up
  bool serialOpen_ = false;
  bool blActive_ = false;                   // answering as the bootloader
  std::uint16_t productId_ = 0;
  std::deque<std::vector<std::uint8_t>> inputReports_;
  std::deque<std::vector<std::uint8_t>> messages_;

  // transaction state
  bool reading_ = false;
  bool bootloaderTxn_ = false;
  std::vector<std::uint8_t> writeBytes_;
  std::vector<std::uint8_t> readBytes_;
  std::size_t readPos_ = 0;
  bool pointerArmed_ = false;
  std::uint16_t pointer_ = 0;

  // bootloader
  BlState blState_ = BlState::WaitingUnlock;
  std::vector<std::uint8_t> frameBuf_;  // the frame being received
  bool frameResult_ = false;
  bool checkingShown_ = false;
  std::uint64_t checkDoneNs_ = 0;
  unsigned framesTaken_ = 0;
  unsigned framesExpected_ = 0;
  std::array<std::uint8_t, 4> newFirmware_{};  // family, variant, version, build

  std::vector<TouchFrameRecord> frames_;
  std::vector<TouchSerialFrameRecord> serialFrames_;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> writes_;
  std::vector<std::pair<std::uint16_t, std::size_t>> reads_;
  unsigned backups_ = 0;
  unsigned resets_ = 0;
};

}  // namespace vboard
