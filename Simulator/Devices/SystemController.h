// The SoC's system controller as the host sees it: the IPC mailbox, a 4 KiB
// register page at IPC_MAILBOX_BASE, and the work the controller does behind it.
//
//   0x00 command      writing it starts a command
//   0x04 status       bit 0 busy, bit 1 error, bits 23-16 a command-specific code
//   0x08 source       parameter register
//   0x0C destination  parameter register
//   0x80 write buffer four 32-bit words, byte and word lanes allowed
//   0x90 read buffer  four 32-bit words (read only), byte and word lanes allowed
//
// Command word: bits 7-0 command, 15-12 sub-command, 23-16 size; the other
// bits are reserved (a word with any of them set is reported). A command
// latches the parameter registers and the write buffer, sets busy, and
// completes after its latency on the board's clock: busy clears and the error
// bit tells whether it failed. A command written while busy is a protocol
// violation: it is reported and ignored.
//
// Built in: 0xE2 the SPI service (SystemControllerSpi.cpp) and 0xF0-0xF3 the
// reset requests. Other commands are added with RegisterCommand (a later
// registration replaces an earlier one); a command nobody handles completes
// with the error bit set.
//
// Fault points (the platform's FaultPlan; each rule may filter on
// {"command": C, "sub": S}; a rule's nth counts the commands its filter
// matches):
//   "mailbox.error"          the command fails without doing its work (an SPI
//                            read, write or erase still sets its completion flag)
//   "mailbox.busy"           {"reads": N}: busy shows for N more status reads
//                            after completion; {"forever": true}: it never clears
//   "mailbox.no-completion"  an SPI read, write or erase does its work but never
//                            sets its completion flag
//   "mailbox.late"           {"delay_ns": N}: the command completes, and does
//                            its work, N ns after its own latency
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Devices/RegisterDevice.h"
#include "Devices/SpiNorFlash.h"

#include <Platform/IpcMailboxRegisters.h>

namespace vboard {

struct FaultRule;

inline constexpr PhysAddr kMailboxBase = IPC_MAILBOX_BASE;
inline constexpr std::uint64_t kMailboxSize = IPC_MAILBOX_SIZE;

// What a command found when it started (decoded word, latched registers).
struct MailboxRequest {
  std::uint32_t word = 0;
  std::uint8_t command = 0;  // bits 7-0
  std::uint8_t sub = 0;      // bits 15-12
  std::uint8_t size = 0;     // bits 23-16
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
  std::array<std::uint32_t, 4> writeBuffer{};
  std::array<std::uint32_t, 4> readBuffer{};  // as the command found it
  std::string requester;                      // the image that wrote the command word
  Platform* host = nullptr;                   // the board the command runs on
};

// What a handler answers when the command starts. The status, code and read
// buffer become visible at completion, when busy clears.
struct MailboxReply {
  std::uint64_t latencyNs = 0;  // 0: the controller's default command latency
  bool error = false;
  std::uint8_t code = 0;        // status bits 23-16
  std::optional<std::array<std::uint32_t, 4>> readBuffer;  // nullopt: left as it is
  // Work done when the latency has passed, before busy clears; it may change
  // the error, the code and the read buffer.
  std::function<void(MailboxReply&)> complete;
};

// An answer the board file configures for one of the host-service commands
// (SystemControllerCommands.h): what the command reports instead of what the
// controller would answer by itself.
struct CommandAnswer {
  std::optional<std::array<std::uint32_t, 4>> readBuffer;  // the read buffer at completion
  std::optional<std::uint8_t> code;                       // status bits 23-16
  bool error = false;                                     // fail, without doing the work
  std::uint64_t latencyNs = 0;                            // 0: the command's own latency
};
// Lay a configured answer over a command's own reply: its latency, and at
// completion (after the command's own work) its read buffer, code and error.
void ApplyAnswer(MailboxReply& reply, const CommandAnswer& answer);

// By command, and by sub-command (nullopt: every sub-command without an
// answer of its own).
using CommandAnswers = std::map<std::pair<std::uint8_t, std::optional<std::uint8_t>>, CommandAnswer>;

struct SystemControllerConfig {
  std::uint64_t commandNs = 10'000;            // any command without its own timing
  std::uint64_t spiSetupNs = 20'000;           // every SPI transfer
  std::uint64_t spiReadPerByteNs = 80;         // 50 MHz single-lane SPI, with overhead
  std::uint64_t spiProgramPerPageNs = 700'000; // per 256-byte page touched
  std::uint64_t spiEraseNs = 30'000'000;       // one 4 KiB block
  std::uint64_t resetDelayNs = 20'000;         // from the request to the reset
  std::uint32_t recordLength = 128;            // bytes of the settings record (sub-command 3)
  CommandAnswers answers;                      // configured answers of the host-service commands
  std::map<std::uint16_t, std::uint8_t> pmicRegisters;  // the PMIC's registers at the board's making (others 0)
};

class SystemController : public RegisterDevice {
 public:
  static constexpr std::uint64_t kCommand = IPC_REG_COMMAND;
  static constexpr std::uint64_t kStatus = IPC_REG_STATUS;
  static constexpr std::uint64_t kSource = IPC_REG_SOURCE;
  static constexpr std::uint64_t kDestination = IPC_REG_DESTINATION;
  static constexpr std::uint64_t kWriteBuffer = IPC_REG_WRITE_BUFFER;
  static constexpr std::uint64_t kReadBuffer = IPC_REG_READ_BUFFER;
  static constexpr std::uint32_t kBusy = IPC_STATUS_BUSY;
  static constexpr std::uint32_t kError = IPC_STATUS_ERROR;

  // SPI completion flags: bit 0 read, bit 1 write, bit 2 erase.
  static constexpr PhysAddr kSpiFlagsStepping1 = SPI_DONE_FLAGS_STEPPING1;
  static constexpr PhysAddr kSpiFlagsOther = SPI_DONE_FLAGS_OTHER;
  // Codes in status bits 23-16 of a failed SPI command.
  enum SpiResult : std::uint8_t { kSpiOk = 0, kSpiOutsideFlash = 1, kSpiNotRam = 2, kSpiUnsupported = 3 };

  using Handler = std::function<MailboxReply(const MailboxRequest&)>;

  // The flash belongs to the board and outlives every power cycle; the
  // controller's registers reset at each power-on.
  explicit SystemController(SpiNorFlash& flash, SystemControllerConfig config = {});

  // Power-on: map the page on the new platform, reset the registers, attach the flash.
  void Attach(Platform& platform);
  void Detach();

  void RegisterCommand(std::uint8_t command, Handler handler);

  // ---- control face ----
  struct CommandRecord {
    unsigned boot = 0;
    std::uint64_t startNs = 0;
    MailboxRequest request;  // host is null here
    bool accepted = true;    // false: written while busy and ignored
    bool completed = false;
    std::uint32_t status = 0;  // status register after completion
  };
  const std::vector<CommandRecord>& Commands() const { return log_; }
  void ClearCommands() { log_.clear(); }
  // The last settings record that sub-command 3 delivered (empty: none yet).
  const std::vector<std::uint8_t>& LastRecord() const { return lastRecord_; }
  bool Busy() const { return running_ || stuckBusy_ || extraBusyReads_ > 0; }
  // Where this board's processor finds the completion flags.
  PhysAddr SpiFlagsAddress() const;
  SpiNorFlash& Flash() { return flash_; }
  const SystemControllerConfig& Config() const { return config_; }

 protected:
  std::uint64_t OnRead(const RegisterDecl& reg, std::uint64_t value) override;
  void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) override;
  void OnReset() override;

 private:
  void Start(std::uint32_t word, std::uint64_t previousCommand);
  // A command between its start and its completion.
  struct Pending {
    std::size_t index = 0;  // in the command log
    MailboxRequest request;
    MailboxReply reply;
    bool injectedError = false;
    std::optional<std::uint64_t> busyReads;  // "mailbox.busy" fault
    bool busyForever = false;
    std::uint64_t lateNs = 0;  // "mailbox.late" fault
  };
  void Complete(Pending& pending);
  MailboxRequest Latch(std::uint32_t word) const;
  const FaultRule* FaultFor(const std::string& point, const MailboxRequest& request);
  MailboxReply Reset(const MailboxRequest& request);

  // SPI service (command 0xE2), SystemControllerSpi.cpp.
  MailboxReply Spi(const MailboxRequest& request);
  MailboxReply SpiTransfer(const MailboxRequest& request);
  MailboxReply SpiRecord(const MailboxRequest& request);
  MailboxReply SpiReadback(const MailboxRequest& request) const;
  MailboxReply SpiFailure(std::uint8_t sub, std::uint64_t offset, SpiResult result, const std::string& what);
  // A read, write or erase that fails still ends with its completion flag.
  void EndTransferWithError(std::uint8_t sub, MailboxReply& reply);
  void SetSpiFlag(std::uint8_t bit, bool set);

  SpiNorFlash& flash_;
  SystemControllerConfig config_;
  std::map<std::uint8_t, Handler> handlers_;
  std::vector<CommandRecord> log_;
  std::vector<std::uint8_t> lastRecord_;

  // Per power-on.
  bool running_ = false;
  bool stuckBusy_ = false;
  std::uint64_t extraBusyReads_ = 0;
  struct LastSpi {
    std::uint32_t result = kSpiOk;
    std::uint32_t sub = 0xFFFFFFFF;  // none yet
    std::uint32_t offset = 0;
    std::uint32_t transferred = 0;
  } lastSpi_;
};

}  // namespace vboard
