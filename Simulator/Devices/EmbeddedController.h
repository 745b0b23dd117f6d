// The board's embedded controller (EC) as an I2C target (bus EC_I2C_BUS,
// address EC_I2C_ADDRESS), with its 512 KiB flash and its answer line (SoC
// GPIO GPIO_PIN_EC_ANSWER, pulled low when an answer is ready).
//
// Bus face (facts in Include/Platform/EmbeddedController.h):
//   write 0x0A + 9 bytes          system command (the start and boot records)
//   write 0x02, read 32           version text: byte 0 its length, bytes 1..31
//                                 the flash at EC1_VERSION_OFFSET
//   write 0x33, read 5            key-firmware version: bytes 2, 3 the flash at
//                                 EC_WINKEY_FLASH_START + EC_WINKEY_VERSION_OFFSET
//   write 0x41 n data [PEC]       block write of a command record; taken at the
//                                 STOP. With PEC on, a wrong PEC byte is NACKed
//                                 and a missing one drops the record. The answer
//                                 is ready after the record's latency: the line
//                                 goes low (falling edge) until it is read.
//   write 0x6A, read              block read of the answer: count, 0x11, status,
//                                 data, then (PEC on) the PEC over 0x2E 0x6A 0x2F
//                                 and those bytes. Before the answer is ready
//                                 the marker byte reads 0x00.
// Outside update mode only the enter-update pattern is taken (it turns update
// mode and PEC on); in update mode: the parameter record, the query (4 data
// bytes), unlock, erase, set address, program 1/2/4/8 bytes (NOR: only clears
// bits; programming over unerased bytes is reported), the 16-bit sum of a
// range (2 data bytes, little-endian) and end (answered, then update mode,
// PEC and the unlock are off). Erase and program need the unlock and never
// touch the blocks below EC_FLASH_PROTECTED_END; every refusal answers
// EC_STATUS_REFUSED. Power-on leaves update mode (the EC restarts with the
// board); the flash persists.
//
// Fault points (each may filter on {"command": C}, the record's first byte;
// a rule's nth counts the records its filter matches):
//   "ec.no-edge"     the answer is ready but the line is never pulled
//   "ec.busy"        the record is not carried out; the answer says busy
//   "ec.refuse"      the record is not carried out; the answer says refused
//   "ec.pec-error"   {"xor": X}: the answer's PEC byte is XORed with X (0xFF)
//   "ec.bad-block"   {"address": A}: a program into the block holding A
//                    does not reach the flash (asked per program record there)
//   "ec.power-cut"   {"after_bytes": N}: N more bytes are programmed, then
//                    the power goes (the boot ends)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Devices/I2cTarget.h"

#include <Platform/EmbeddedController.h>

namespace vboard {

class Platform;
struct FaultRule;

// How long the EC takes to answer a record, by kind.
struct EcTiming {
  std::uint64_t answerNs = 40'000;       // most records
  std::uint64_t enterNs = 200'000;       // the enter-update pattern
  std::uint64_t eraseNs = 15'000'000;    // one 4 KiB block
  std::uint64_t programNs = 60'000;      // one program record
  std::uint64_t checksumNs = 400'000;    // the sum of a range
};

// What a board says of its EC (board-file key devices.embedded_controller):
// whether it answers on the bus, the versions its flash holds when the board
// is new (images of the board's own fill), and its latencies.
inline constexpr std::uint16_t kEcStockWinKeyVersion = 0x0103;
inline constexpr std::uint32_t kEcProvisionedImageSeed = 1;
struct EmbeddedControllerSettings {
  bool present = true;
  std::string ec1Version = EC_EXPECTED_VERSION;
  std::uint16_t winKeyVersion = kEcStockWinKeyVersion;
  EcTiming timing;
};

struct EcStats {
  std::uint64_t records = 0;          // block-write records taken
  std::uint64_t answerReads = 0;      // block reads of an answer (ready or not)
  std::uint64_t startCommands = 0;    // the start record at driver entry
  std::uint64_t bootCommands = 0;     // the boot record
  std::uint64_t otherSystemCommands = 0;
  std::uint64_t pecErrors = 0;        // block writes with a wrong or missing PEC
  std::uint64_t bytesProgrammed = 0;
  std::uint64_t overProgrammedBytes = 0;
  std::vector<std::uint32_t> erases;            // block addresses, in order
  std::map<std::uint32_t, std::uint32_t> programmedPerBlock;  // block address -> bytes
  std::uint64_t ends = 0;             // end-of-update records
};

class EmbeddedController final : public I2cTarget {
 public:
  static constexpr std::size_t kFlashSize = EC_FLASH_SIZE;
  static constexpr std::size_t kBlockSize = EC_FLASH_BLOCK_SIZE;

  explicit EmbeddedController(EcTiming timing = {});

  // Power-on: the EC restarts (update mode off) and reports to `platform`.
  void Attach(Platform& platform);
  void Detach();
  // The answer line: called with the new level when it changes (low: an
  // answer is ready). The board wires it to the GPIO controller's pin.
  void SetAnswerLine(std::function<void(bool level)> line) { line_ = std::move(line); }
  bool LineLevel() const { return lineLevel_; }

  // ---- bus face ----
  bool Start(std::uint8_t address, bool read) override;
  bool Write(std::uint8_t byte) override;
  std::uint8_t Read() override;
  void Stop() override;

  // ---- control face ----
  std::span<std::uint8_t> Flash() { return flash_; }
  std::span<const std::uint8_t> Flash() const { return flash_; }
  // The version text and key-firmware version the EC reports (from its flash).
  std::string VersionText() const;
  std::uint16_t WinKeyVersion() const;
  bool InUpdateMode() const { return updateMode_; }
  bool PecEnabled() const { return pec_; }
  bool Unlocked() const { return unlocked_; }
  const EcStats& Stats() const { return stats_; }
  void ResetStats() { stats_ = {}; }
  const EcTiming& Timing() const { return timing_; }

  // SMBus packet error code (CRC-8, polynomial 0x07) of `bytes`, from `crc`.
  static std::uint8_t Pec(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0);

 private:
  struct Answer {
    bool ready = false;
    std::uint8_t status = 0;
    std::vector<std::uint8_t> data;
    bool pec = false;  // PEC was on when the record came
    std::uint8_t pecXor = 0;   // an injected PEC error
    std::uint8_t command = 0;  // the record's first byte
  };
  Platform& Host() const;
  const FaultRule* Hit(const char* point, std::uint8_t command);
  void Drive(bool level);
  void TakeBlockWrite();
  void TakeSystemCommand();
  // Carries out one record; returns the answer status and fills `data`.
  std::uint8_t Execute(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& data, std::uint64_t& latency);
  std::uint8_t Program(std::span<const std::uint8_t> bytes);
  void PrepareRead(std::uint8_t pointer);

  EcTiming timing_;
  std::vector<std::uint8_t> flash_;
  Platform* platform_ = nullptr;
  std::function<void(bool)> line_;
  bool lineLevel_ = true;

  // Protocol state (cleared at power-on).
  bool updateMode_ = false;
  bool pec_ = false;
  bool parameters_ = false;
  bool unlocked_ = false;
  std::uint32_t programAddress_ = 0;
  std::optional<std::uint64_t> powerCutAfter_;
  Answer answer_;
  std::uint64_t pendingAnswer_ = 0;  // clock event id, 0: none
  bool endPending_ = false;          // leave update mode once the end is answered

  // The transaction in progress.
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
  std::size_t outPos_ = 0;
  bool reading_ = false;
  bool nacked_ = false;
  bool readAnswer_ = false;  // this transaction read a ready answer
  std::optional<std::uint8_t> lastPointer_;  // a one-byte write kept for the next read

  EcStats stats_;
};

}  // namespace vboard
