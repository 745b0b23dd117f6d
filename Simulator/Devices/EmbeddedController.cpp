/*
 * Models an embedded controller on an I2C bus that takes flash-update records and answers them
 * after a delay. Write collects bytes and Stop acts on them: TakeBlockWrite checks the framing,
 * then Execute and Program work on the flash array. A timed callback makes the answer readable and
 * pulls the line low, and a STOP after reading that answer raises it again. Records depend on
 * earlier ones: the enter pattern, then parameters, then unlock, before erasing or programming is
 * allowed. Fault rules can change the outcome at several of these steps.
 */
#include "Devices/EmbeddedController.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/Hex.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/FaultParams.h"

namespace vboard {

namespace {
constexpr std::uint8_t kWriteAddress = EC_I2C_ADDRESS << 1;
constexpr std::uint8_t kReadAddress = (EC_I2C_ADDRESS << 1) | 1;
constexpr std::array<std::uint8_t, EC_ENTER_UPDATE_PATTERN_SIZE> kEnterPattern = EC_ENTER_UPDATE_PATTERN;
constexpr std::array<std::uint8_t, EC_PARAMETER_RECORD_SIZE - 1> kParameters = EC_PARAMETER_BYTES;
constexpr std::array<std::uint8_t, EC_SYSTEM_COMMAND_SIZE> kStartCommand = EC_START_COMMAND_BYTES;
constexpr std::array<std::uint8_t, EC_SYSTEM_COMMAND_SIZE> kBootCommand = EC_BOOT_COMMAND_BYTES;
// Longest block write: command, count, 255 data bytes, PEC.
constexpr std::size_t kMaxBlockWrite = 2 + 255 + 1;
// Longest other write the EC takes (a system command).
constexpr std::size_t kMaxOtherWrite = 16;

// Reads b[0] to b[3] unchecked, so callers test the record length first.
std::uint32_t Le32(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

bool Equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
}  // namespace

// The flash starts as erased, all bits set, because programming can only clear bits.
EmbeddedController::EmbeddedController(EcTiming timing) : timing_(timing), flash_(kFlashSize, 0xFF) {}

// A CRC-8 worked bit by bit from the top. The crc argument is the running value, so Pec(out_,
// Pec(head)) equals one pass over head followed by out_.
std::uint8_t EmbeddedController::Pec(std::span<const std::uint8_t> bytes, std::uint8_t crc) {
  for (auto byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ EC_PEC_POLYNOMIAL : crc << 1);
    }
  }
  return crc;
}

void EmbeddedController::Attach(Platform& platform) {
  platform_ = &platform;
  // Attaching resets the protocol state but not flash_ or stats_, so programmed contents carry
  // over.
  updateMode_ = pec_ = parameters_ = unlocked_ = endPending_ = false;
  programAddress_ = 0;
  powerCutAfter_.reset();
  answer_ = {};
  pendingAnswer_ = 0;
  in_.clear();
  out_.clear();
  reading_ = nacked_ = readAnswer_ = false;
  lastPointer_.reset();
  lineLevel_ = true;
  // Called directly because Drive would stay silent when the level has not changed, and the
  // listener should start from a known level.
  if (line_) line_(true);
}

void EmbeddedController::Detach() {
  // The callback captures this and needs the platform, so it must not fire after detaching.
  if (platform_ && pendingAnswer_) platform_->Time().Cancel(pendingAnswer_);
  pendingAnswer_ = 0;
  platform_ = nullptr;
}

Platform& EmbeddedController::Host() const {
  if (!platform_) throw std::logic_error("the embedded controller is not attached to a platform");
  return *platform_;
}

const FaultRule* EmbeddedController::Hit(const char* point, std::uint8_t command) {
  auto& plan = Host().Faults();
  auto matches = [&](const FaultRule& rule) {
    auto filter = FaultNumber(rule, "command");
    return !filter || *filter == command;
  };
  bool relevant = false;
  // The plan is asked only when some rule names this point and accepts this command, so unrelated
  // commands do not reach it. A rule without a command filter accepts every command.
  for (const auto& rule : plan.Rules()) relevant = relevant || (rule.point == point && matches(rule));
  if (!relevant) return nullptr;
  const auto* rule = plan.Hit(point);
  // The plan is given the point alone, so the rule it returns may be meant for another command and
  // is tested again.
  return rule && matches(*rule) ? rule : nullptr;
}

void EmbeddedController::Drive(bool level) {
  // The listener hears of changes only, not of repeated levels.
  if (level == lineLevel_) return;
  lineLevel_ = level;
  if (line_) line_(level);
}

std::string EmbeddedController::VersionText() const {
  std::string text;
  // The text ends at a zero byte or at the size limit. Erased flash holds no zero, so it yields a
  // text of full length made of 0xFF.
  for (std::size_t i = 0; i < EC_VERSION_MAX_CHARS && flash_[EC1_VERSION_OFFSET + i]; ++i) {
    text.push_back(static_cast<char>(flash_[EC1_VERSION_OFFSET + i]));
  }
  return text;
}

std::uint16_t EmbeddedController::WinKeyVersion() const {
  constexpr std::size_t at = EC_WINKEY_FLASH_START + EC_WINKEY_VERSION_OFFSET;
  return static_cast<std::uint16_t>(flash_[at] | flash_[at + 1] << 8);
}

// ---- bus face ----

bool EmbeddedController::Start(std::uint8_t address, bool read) {
  if (address != EC_I2C_ADDRESS) return false;
  if (!read) {
    // Bytes collected before a repeated START for writing are dropped without being acted on,
    // since only Stop processes them.
    in_.clear();
    reading_ = nacked_ = readAnswer_ = false;
    return true;
  }
  // A read after the register byte, in the same transaction (repeated START)
  // or after the write's own STOP.
  std::optional<std::uint8_t> pointer = lastPointer_;
  // One byte written in this same transaction takes precedence over the remembered pointer. The
  // remembered one is not used up by reading, so repeated reads get the same register.
  if (!reading_ && in_.size() == 1) pointer = in_[0];
  reading_ = true;
  readAnswer_ = false;
  PrepareRead(pointer.value_or(0xFF));
  return true;
}

bool EmbeddedController::Write(std::uint8_t byte) {
  // After one refused byte the rest of the transaction is refused too, and Stop ignores what was
  // collected.
  if (reading_ || nacked_) return false;
  const std::size_t limit = !in_.empty() && in_[0] == EC_BLOCK_WRITE ? kMaxBlockWrite : kMaxOtherWrite;
  if (in_.size() >= limit) {
    nacked_ = true;
    return false;
  }
  in_.push_back(byte);
  // With PEC on, the byte after a block write's data is its PEC: a wrong one
  // is not acknowledged and the record is dropped.
  if (pec_ && in_[0] == EC_BLOCK_WRITE && in_.size() >= 2 && in_.size() == std::size_t{in_[1]} + 3u) {
    const std::uint8_t address = kWriteAddress;
    // The PEC also covers the address byte, which never enters in_, so its CRC is the starting
    // value. For a count of 5 the PEC is the eighth byte: command, count, five data bytes, PEC.
    auto expected = Pec(std::span(in_).first(in_.size() - 1), Pec(std::span(&address, 1)));
    if (expected != byte) {
      ++stats_.pecErrors;
      nacked_ = true;
      auto& host = Host();
      host.Tracer().Emit("ec", "pec-error", {{"direction", "write"}, {"expected", expected}, {"got", byte}});
      host.ReportFault(host.Bus().CurrentAccessor(), "ec: block write with PEC " + Hex(byte) + ", expected " +
                                                         Hex(expected));
      return false;
    }
  }
  return true;
}

std::uint8_t EmbeddedController::Read() {
  if (outPos_ < out_.size()) return out_[outPos_++];
  // Reading past the prepared bytes gives 0xFF and does no harm to the answer, which stays
  // available for another read.
  ++outPos_;
  return 0xFF;
}

void EmbeddedController::Stop() {
  if (reading_) {
    // An answer that has been read releases the line.
    if (readAnswer_) Drive(true);
  } else if (!nacked_ && !in_.empty()) {
    // A lone byte is a register pointer, kept for a read in a later transaction. Longer writes
    // that start with neither of the two registers below have no effect.
    if (in_.size() == 1) {
      lastPointer_ = in_[0];
    } else if (in_[0] == EC_BLOCK_WRITE) {
      lastPointer_.reset();
      TakeBlockWrite();
    } else if (in_[0] == EC_SYSTEM_COMMAND_REGISTER) {
      lastPointer_.reset();
      TakeSystemCommand();
    }
  }
  in_.clear();
  reading_ = nacked_ = readAnswer_ = false;
}

// Fixes the whole reply at the START, so an answer that becomes ready during a read is seen only
// by the next one.
void EmbeddedController::PrepareRead(std::uint8_t pointer) {
  out_.clear();
  outPos_ = 0;
  switch (pointer) {
    case EC_BLOCK_READ:
      ++stats_.answerReads;
      if (!answer_.ready) {
        out_.assign(EC_ANSWER_HEADER_SIZE, 0x00);  // no marker yet
        break;
      }
      readAnswer_ = true;
      // The count covers marker, status and data but not the PEC: a query answer with four data
      // bytes has 6.
      out_.push_back(static_cast<std::uint8_t>(2 + answer_.data.size()));
      out_.push_back(EC_ANSWER_MARKER);
      out_.push_back(answer_.status);
      out_.insert(out_.end(), answer_.data.begin(), answer_.data.end());
      if (answer_.pec) {
        // The PEC of a block read runs over both address bytes and the command before the reply
        // itself. A pecXor of zero leaves it correct.
        const std::uint8_t head[] = {kWriteAddress, EC_BLOCK_READ, kReadAddress};
        out_.push_back(static_cast<std::uint8_t>(Pec(out_, Pec(head)) ^ answer_.pecXor));
      }
      break;
    case EC_CMD_VERSION_TEXT: {
      auto text = VersionText();
      out_.push_back(static_cast<std::uint8_t>(text.size()));
      // The count gives the length of the text, but a fixed number of flash bytes follows it
      // whatever that length is.
      out_.insert(out_.end(), flash_.begin() + EC1_VERSION_OFFSET,
                  flash_.begin() + EC1_VERSION_OFFSET + (EC_VERSION_READ_SIZE - 1));
      break;
    }
    case EC_CMD_WINKEY_VERSION: {
      auto version = WinKeyVersion();
      out_ = {EC_WINKEY_READ_SIZE - 1, EC_CMD_WINKEY_VERSION, static_cast<std::uint8_t>(version),
              static_cast<std::uint8_t>(version >> 8), 0x00};
      break;
    }
    default:
      break;  // nothing to read: the bus reads 0xFF
  }
}

void EmbeddedController::TakeSystemCommand() {
  auto& host = Host();
  std::string kind = "other";
  // The comparison takes in the register byte and needs the exact length. Either command is only
  // counted and traced; it changes no other state.
  if (Equal(in_, kStartCommand)) {
    kind = "start";
    ++stats_.startCommands;
  } else if (Equal(in_, kBootCommand)) {
    kind = "boot";
    ++stats_.bootCommands;
  } else {
    ++stats_.otherSystemCommands;
  }
  host.Tracer().Emit("ec", "system-command", {{"kind", kind}, {"length", in_.size()}});
}

void EmbeddedController::TakeBlockWrite() {
  auto& host = Host();
  const std::size_t count = in_.size() >= 2 ? in_[1] : 0;
  const bool bare = in_.size() == count + 2;      // no PEC byte
  const bool withPec = in_.size() == count + 3;   // checked as it came
  // The record is cut to the bytes that came, so a count that is too large cannot reach past in_.
  // A count of 5 with three data bytes makes in_ five long, where 7 or 8 would be right, and is
  // reported below.
  std::span<const std::uint8_t> record = std::span(in_).subspan(2, std::min(count, in_.size() - 2));
  const std::uint8_t command = record.empty() ? 0 : record[0];

  // Branches that leave this alone, such as a bad length or a record outside update mode, still
  // produce an answer, and it says refused.
  std::uint8_t status = EC_STATUS_REFUSED;
  std::vector<std::uint8_t> data;
  std::uint64_t latency = timing_.answerNs;
  if ((!bare && !withPec) || record.empty()) {
    host.ReportFault(host.Bus().CurrentAccessor(), "ec: block write of " + std::to_string(in_.size()) +
                                                       " bytes with count " + std::to_string(count));
  } else if (bare && Equal(record, kEnterPattern)) {
    // The pattern is taken with PEC off, and again in update mode.
    updateMode_ = pec_ = true;
    // Entering again withdraws parameters and unlock, so both have to be sent anew before an
    // erase.
    parameters_ = unlocked_ = false;
    status = EC_STATUS_SUCCESS;
    latency = timing_.enterNs;
    host.Tracer().Emit("ec", "update-mode", {{"on", true}});
  } else if (pec_ && bare) {
    // PEC on and none sent: the record is not taken and nothing answers.
    ++stats_.pecErrors;
    host.Tracer().Emit("ec", "pec-error", {{"direction", "write"}});
    host.ReportFault(host.Bus().CurrentAccessor(), "ec: block write without PEC while PEC is on");
    // Leaving here keeps the previous answer and the line as they were and does not count the
    // record.
    return;
  } else if (!pec_ && withPec) {
    host.ReportFault(host.Bus().CurrentAccessor(), "ec: block write with a PEC byte while PEC is off");
  } else if (!updateMode_) {
    // Outside update mode only the pattern is taken.
  } else if (Hit("ec.busy", command)) {
    // Execute is skipped for a busy or refused record, so flash and update state stay unchanged.
    status = EC_STATUS_BUSY;
  } else if (Hit("ec.refuse", command)) {
    status = EC_STATUS_REFUSED;
  } else {
    status = Execute(record, data, latency);
  }
  ++stats_.records;
  if (host.Tracer().Wants()) {
    Json fields = {{"record", command}, {"status", status}, {"pec", pec_}};
    if (record.size() >= 5 && (command == EC_CMD_ERASE || command == EC_CMD_SET_ADDRESS || command == EC_CMD_CHECKSUM)) {
      fields["address"] = Le32(record.subspan(1, 4));
    }
    host.Tracer().Emit("ec", "command", std::move(fields));
  }

  // A new record withdraws the last answer; its own is ready after its latency.
  if (pendingAnswer_) host.Time().Cancel(pendingAnswer_);
  // Drive ignores an unchanged level, so after an unread answer the line has to go high first;
  // otherwise the new answer would make no falling edge.
  Drive(true);
  // Stores pec_ as it is now. The answer to the enter pattern thus carries a PEC already, and the
  // answer to the end command still does although the mode is off by the time it is read.
  answer_ = {false, status, std::move(data), pec_, 0, command};
  pendingAnswer_ = host.Time().After(latency, [this] {
    pendingAnswer_ = 0;
    answer_.ready = true;
    if (const auto* rule = Hit("ec.pec-error", answer_.command)) {
      answer_.pecXor = static_cast<std::uint8_t>(FaultNumber(*rule, "xor").value_or(0xFF));
      // An xor of zero would leave the PEC correct and the fault without effect.
      if (!answer_.pecXor) answer_.pecXor = 0xFF;
    }
    // Update mode ends when the answer becomes ready, not when the end command is taken.
    if (endPending_) {
      endPending_ = false;
      updateMode_ = pec_ = parameters_ = unlocked_ = false;
      Host().Tracer().Emit("ec", "update-mode", {{"on", false}});
    }
    // With this fault the answer is ready but the line stays high, so only a host that polls will
    // find it.
    if (!Hit("ec.no-edge", answer_.command)) Drive(false);
  });
}

// Carries out one record and returns its status. The record must not be empty; data and latency
// are written only by commands that differ from the caller's defaults.
std::uint8_t EmbeddedController::Execute(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& data,
                                         std::uint64_t& latency) {
  const std::uint8_t command = record[0];
  const std::size_t n = record.size();
  // Evaluated only where it is called, after the length check in each case.
  auto address = [&] { return Le32(record.subspan(1, 4)); };
  switch (command) {
    case EC_CMD_PARAMETERS:
      if (!Equal(record.subspan(1), kParameters)) return EC_STATUS_REFUSED;
      parameters_ = true;
      return EC_STATUS_SUCCESS;
    case EC_CMD_QUERY: {
      if (n != 1) return EC_STATUS_REFUSED;
      const std::uint32_t size = kFlashSize;
      data = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size >> 16),
              static_cast<std::uint8_t>(size >> 24)};
      return EC_STATUS_SUCCESS;
    }
    case EC_CMD_UNLOCK:
      // This needs the parameters first, and it opens erase, set address and program.
      if (n != 5 || !parameters_ || address() != EC_UNLOCK_WORD) return EC_STATUS_REFUSED;
      unlocked_ = true;
      return EC_STATUS_SUCCESS;
    case EC_CMD_ERASE: {
      if (n != 5 || !unlocked_) return EC_STATUS_REFUSED;
      const std::uint32_t at = address();
      if (at >= kFlashSize || at < EC_FLASH_PROTECTED_END) return EC_STATUS_REFUSED;
      // An address anywhere inside a block erases that whole block.
      const std::uint32_t block = at - at % kBlockSize;
      std::fill_n(flash_.begin() + block, kBlockSize, 0xFF);
      stats_.erases.push_back(block);
      latency = timing_.eraseNs;
      return EC_STATUS_SUCCESS;
    }
    case EC_CMD_SET_ADDRESS:
      // An address in the protected range is accepted here; Program is what refuses to write
      // there.
      if (n != 5 || !unlocked_ || address() >= kFlashSize) return EC_STATUS_REFUSED;
      programAddress_ = address();
      return EC_STATUS_SUCCESS;
    case EC_CMD_CHECKSUM: {
      if (n != 9) return EC_STATUS_REFUSED;
      const std::uint64_t at = address();
      const std::uint64_t length = Le32(record.subspan(5, 4));
      // Comparing the length with what is left avoids an overflowing sum. The end of flash itself
      // is allowed, with length zero only.
      if (at > kFlashSize || length > kFlashSize - at) return EC_STATUS_REFUSED;
      std::uint16_t sum = 0;
      // The sum wraps at 16 bits: 258 bytes of 0xFF add up to 65790 and leave 254.
      for (std::uint64_t i = 0; i < length; ++i) sum = static_cast<std::uint16_t>(sum + flash_[at + i]);
      data = {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)};
      latency = timing_.checksumNs;
      return EC_STATUS_SUCCESS;
    }
    case EC_CMD_END:
      if (n != 1) return EC_STATUS_REFUSED;
      ++stats_.ends;
      endPending_ = true;
      return EC_STATUS_SUCCESS;
    default:
      break;
  }
  if ((command & 0xF0) == EC_CMD_PROGRAM) {
    // The low four bits of the command give the number of data bytes, so a count of 4 needs a
    // record of exactly five.
    const std::size_t k = command & 0x0F;
    if ((k != 1 && k != 2 && k != 4 && k != 8) || n != k + 1 || !unlocked_) return EC_STATUS_REFUSED;
    latency = timing_.programNs;
    return Program(record.subspan(1));
  }
  return EC_STATUS_REFUSED;
}

std::uint8_t EmbeddedController::Program(std::span<const std::uint8_t> bytes) {
  auto& host = Host();
  const std::uint64_t at = programAddress_;
  // The test against kFlashSize comes before the subtraction, which would wrap otherwise. After
  // the last byte of flash has been programmed the address equals kFlashSize, and further data is
  // refused.
  if (at < EC_FLASH_PROTECTED_END || at > kFlashSize || bytes.size() > kFlashSize - at) return EC_STATUS_REFUSED;
  const std::uint32_t block = static_cast<std::uint32_t>(at - at % kBlockSize);
  // Moves on before anything is written, so consecutive records continue without a new address,
  // even over a weak block. A refused record leaves the address where it was.
  programAddress_ = static_cast<std::uint32_t>(at + bytes.size());

  if (!powerCutAfter_) {
    // The countdown is set once and runs on across records: with after_bytes 3 and records of two
    // bytes, the second record programs one byte and the cut comes before its other one.
    if (const auto* rule = Hit("ec.power-cut", EC_CMD_PROGRAM | static_cast<std::uint8_t>(bytes.size()))) {
      powerCutAfter_ = FaultNumber(*rule, "after_bytes").value_or(0);
    }
  }
  // A weak block: what is programmed there does not stay.
  bool weak = false;
  for (const auto& rule : host.Faults().Rules()) {
    if (rule.point != "ec.bad-block") continue;
    auto a = FaultNumber(rule, "address");
    // The rule's address may lie anywhere in the block, as only block numbers are compared.
    if (a && *a / kBlockSize == block / kBlockSize) weak = true;
  }
  // Reports success with the flash unchanged, so the host can notice only by checking the
  // contents, for example with the checksum command.
  if (weak && Hit("ec.bad-block", EC_CMD_PROGRAM | static_cast<std::uint8_t>(bytes.size()))) return EC_STATUS_SUCCESS;

  std::uint64_t over = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (powerCutAfter_ && *powerCutAfter_ == 0) {
      host.Tracer().Emit("ec", "power-cut", {{"address", at + i}, {"programmed", stats_.bytesProgrammed}});
      EndBoot(EndKind::Reset, "power cut", "ec", "power-cut");
    }
    auto& cell = flash_[at + i];
    // A byte counts when it asks for a 1 where the cell holds 0. Writing 0x3C over 0xF0 stores
    // 0x30 and counts, because the bits 0x0C cannot be set.
    if (bytes[i] & ~cell) ++over;
    cell &= bytes[i];
    ++stats_.bytesProgrammed;
    ++stats_.programmedPerBlock[block];
    if (powerCutAfter_) --*powerCutAfter_;
  }
  // The host still gets a success status; the excess is visible only in the statistics and the
  // fault report.
  if (over) {
    stats_.overProgrammedBytes += over;
    host.ReportFault(host.Bus().CurrentAccessor(), "ec: program at " + Hex(at) +
                                                       " needs bits set that only an erase sets (" +
                                                       std::to_string(over) + " bytes)");
  }
  return EC_STATUS_SUCCESS;
}

}  // namespace vboard
