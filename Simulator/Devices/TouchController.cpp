#include "Devices/TouchController.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/Platform.h"

namespace vboard {

std::uint32_t TouchCrc24(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xB704CE;
  for (auto b : bytes) {
    crc ^= static_cast<std::uint32_t>(b) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

namespace {

const std::vector<TouchObjectSpec> kObjects = {
    {TOUCH_OBJECT_MESSAGE_PROCESSOR, 10, 1, 0},
    {TOUCH_OBJECT_COMMAND_PROCESSOR, 6, 1, 1},
    {TOUCH_OBJECT_POWER_CONFIG, 4, 1, 0},
    {8, 10, 1, 0},   // acquisition
    {9, 35, 2, 10},  // multiple touch, two instances
    {38, 8, 1, 0},   // user data
    {TOUCH_OBJECT_DIGITIZER_HID, 12, 1, 1},
    {TOUCH_OBJECT_SERIAL_DATA, TOUCH_SERIAL_FRAME_SIZE, 1, 1},
};

bool IsConfig(std::uint8_t type) {
  return type != TOUCH_OBJECT_MESSAGE_PROCESSOR && type != TOUCH_OBJECT_COMMAND_PROCESSOR &&
         type != TOUCH_OBJECT_SERIAL_DATA;
}

// The information block's CRC follows the object table.
constexpr std::uint16_t kInfoCrcSize = 3;

std::uint16_t FirstObjectAddress() {
  return static_cast<std::uint16_t>(TOUCH_OBJECT_TABLE_ADDRESS + TOUCH_OBJECT_ENTRY_SIZE * kObjects.size() + kInfoCrcSize);
}

struct Placed {
  const TouchObjectSpec* spec;
  std::uint16_t address;
  std::size_t bytes;
};

std::vector<Placed> Layout() {
  std::vector<Placed> out;
  std::uint16_t at = FirstObjectAddress();
  for (const auto& o : kObjects) {
    std::size_t bytes = std::size_t{o.size} * o.instances;
    out.push_back({&o, at, bytes});
    at = static_cast<std::uint16_t>(at + bytes);
  }
  return out;
}

std::uint16_t MemoryEnd() {
  auto layout = Layout();
  return static_cast<std::uint16_t>(layout.back().address + layout.back().bytes);
}

std::string ToHexText(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> FromHexText(const std::string& text, const char* what) {
  if (text.size() % 2) throw std::invalid_argument(std::string("touch controller state: ") + what + " has an odd number of digits");
  std::vector<std::uint8_t> out;
  auto nibble = [&](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    throw std::invalid_argument(std::string("touch controller state: ") + what + " is not hex");
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
  }
  return out;
}

}  // namespace

TouchController::TouchController(TouchControllerSettings settings) : settings_(settings) {
  if (settings_.maxInputLength < TOUCH_OBJECT_RESPONSE_HEADER + 1 || settings_.maxOutputLength < TOUCH_OBJECT_REQUEST_HEADER) {
    throw std::invalid_argument("touch controller: the report lengths are too short for the object-access report");
  }
  if (settings_.descriptorLength < 2) throw std::invalid_argument("touch controller: a HID descriptor holds at least its length");
  Provision();
}

void TouchController::Provision() {
  state_ = settings_.initial;
  if (state_.config.empty()) state_.config.assign(ConfigSize(), 0);
  if (state_.config.size() != ConfigSize()) throw std::invalid_argument("touch controller: the configuration has the wrong size");
  PowerOnReset();
}

const std::vector<TouchObjectSpec>& TouchController::Objects() { return kObjects; }

std::uint16_t TouchController::ObjectAddress(std::uint8_t type) {
  for (const auto& p : Layout()) {
    if (p.spec->type == type) return p.address;
  }
  return 0;
}

std::size_t TouchController::ConfigSize() {
  std::size_t n = 0;
  for (const auto& o : kObjects) {
    if (IsConfig(o.type)) n += std::size_t{o.size} * o.instances;
  }
  return n;
}

std::size_t TouchController::ConfigOffset(std::uint8_t type, unsigned instance) {
  std::size_t n = 0;
  for (const auto& o : kObjects) {
    if (!IsConfig(o.type)) continue;
    if (o.type == type) {
      if (instance >= o.instances) throw std::invalid_argument("touch controller: no such object instance");
      return n + std::size_t{o.size} * instance;
    }
    n += std::size_t{o.size} * o.instances;
  }
  throw std::invalid_argument("touch controller: object type " + std::to_string(type) + " is not configuration");
}

std::uint8_t TouchController::FirstReportId(std::uint8_t type) {
  unsigned id = 1;
  for (const auto& o : kObjects) {
    if (o.type == type) return o.reportIds ? static_cast<std::uint8_t>(id) : 0;
    id += unsigned{o.instances} * o.reportIds;
  }
  return 0;
}

void TouchController::Attach(Platform& platform) {
  platform_ = &platform;
  PowerOnReset();
}

void TouchController::Trace(const char* ev, Json fields) const {
  if (platform_ && platform_->Tracer().Wants()) platform_->Tracer().Emit("touch", ev, std::move(fields));
}

void TouchController::PowerOnReset() {
  blActive_ = state_.bootloader;
  frameBuf_.clear();
  blState_ = BlState::WaitingUnlock;
  framesTaken_ = framesExpected_ = 0;
  reading_ = bootloaderTxn_ = pointerArmed_ = false;
  writeBytes_.clear();
  readBytes_.clear();
  ApplicationReset();
}

void TouchController::ApplicationReset() {
  config_ = state_.config;
  config_.resize(ConfigSize(), 0);
  cmdObject_.assign(kObjects[1].size, 0);  // the command processor
  serialObject_.assign(TOUCH_SERIAL_FRAME_SIZE, 0);
  serialStream_.clear();
  serialDone_.clear();
  serialOpen_ = false;
  productId_ = state_.serialData.size() >= 2
                   ? static_cast<std::uint16_t>(state_.serialData[0] << 8 | state_.serialData[1])
                   : settings_.defaultProductId;
  inputReports_.clear();
  messages_.clear();
}

std::size_t TouchController::ReadsAt(std::uint16_t address) const {
  return static_cast<std::size_t>(std::count_if(reads_.begin(), reads_.end(), [&](const auto& r) { return r.first == address; }));
}

std::uint32_t TouchController::Checksum() const { return TouchCrc24(config_); }
std::uint32_t TouchController::StoredChecksum() const { return TouchCrc24(state_.config); }
std::uint16_t TouchController::ProductId() const { return productId_; }

void TouchController::QueueInputReport(std::vector<std::uint8_t> report) { inputReports_.push_back(std::move(report)); }

void TouchController::QueueMessage(std::uint8_t reportId, std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> m(kObjects[0].size, 0);
  m[0] = reportId;
  for (std::size_t i = 0; i < payload.size() && i + 1 < m.size(); ++i) m[i + 1] = payload[i];
  messages_.push_back(std::move(m));
}

// ---- bus face ----

bool TouchController::Start(std::uint8_t address, bool read) {
  if (!settings_.present) return false;
  if (platform_) {
    if (platform_->Faults().Hit("touch.nack")) {
      Trace("nack", {{"address", address}});
      return false;
    }
  }
  bool bl = address == TOUCH_BOOTLOADER_ADDRESS;
  if (bl != blActive_ || (address != TOUCH_APP_ADDRESS && address != TOUCH_BOOTLOADER_ADDRESS)) return false;
  if (read) {
    // A read after a write of the same transaction: the write is complete.
    if (!reading_ && !writeBytes_.empty()) EndWrite();
    reading_ = true;
    readBytes_.clear();
    readPos_ = 0;
    if (bl) {
      readBytes_.push_back(BootloaderStatus());
    } else if (pointerArmed_ && pointer_ == TOUCH_HID_DESCRIPTOR_REGISTER) {
      readBytes_ = Descriptor();
    } else if (!pointerArmed_ || pointer_ == kInputRegister) {
      if (!inputReports_.empty()) {
        readBytes_ = std::move(inputReports_.front());
        inputReports_.pop_front();
      } else {
        readBytes_ = {0, 0};  // nothing to report
      }
    }
    pointerArmed_ = false;
  } else {
    // A repeated START in the write direction continues the message: the
    // bus controller cuts long writes into chunks this way.
    if (reading_) writeBytes_.clear();
    reading_ = false;
  }
  bootloaderTxn_ = bl;
  return true;
}

bool TouchController::Write(std::uint8_t byte) {
  if (reading_) return false;
  // The receive buffer holds one output report (or one bootloader frame).
  std::size_t limit = bootloaderTxn_ ? 0xFFFF + 2 : std::size_t{settings_.maxOutputLength} + 2;
  if (writeBytes_.size() >= limit) return false;
  writeBytes_.push_back(byte);
  return true;
}

std::uint8_t TouchController::Read() {
  if (readPos_ < readBytes_.size()) return readBytes_[readPos_++];
  ++readPos_;
  return 0;
}

void TouchController::Stop() {
  if (!reading_ && !writeBytes_.empty()) EndWrite();
  reading_ = false;
  writeBytes_.clear();
}

void TouchController::EndWrite() {
  std::vector<std::uint8_t> bytes;
  bytes.swap(writeBytes_);
  if (bootloaderTxn_) {
    BootloaderWrite(bytes);
    return;
  }
  if (bytes.size() == 2) {
    pointer_ = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    pointerArmed_ = true;
    return;
  }
  if (bytes.size() > 2 && (bytes[0] | bytes[1] << 8) == kOutputRegister) OutputReport(bytes);
}

// ---- application mode ----

std::vector<std::uint8_t> TouchController::Descriptor() const {
  std::vector<std::uint8_t> d(std::max<std::size_t>(settings_.descriptorLength, TOUCH_HID_DESCRIPTOR_SIZE), 0);
  auto put = [&](std::size_t at, std::uint16_t v) {
    d[at] = static_cast<std::uint8_t>(v);
    d[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put(TOUCH_HID_DESC_LENGTH_OFFSET, settings_.descriptorLength);
  put(2, 0x0100);  // bcdVersion
  put(4, 0x0200);  // wReportDescLength
  put(6, 0x0002);  // wReportDescRegister
  put(8, kInputRegister);
  put(TOUCH_HID_MAX_INPUT_OFFSET, settings_.maxInputLength);
  put(TOUCH_HID_OUTPUT_REGISTER_OFFSET, kOutputRegister);
  put(TOUCH_HID_MAX_OUTPUT_OFFSET, settings_.maxOutputLength);
  put(16, 0x0005);  // wCommandRegister
  put(18, 0x0006);  // wDataRegister
  put(20, 0x1A2B);  // wVendorID
  put(TOUCH_HID_PRODUCT_ID_OFFSET, productId_);
  put(24, static_cast<std::uint16_t>(state_.version << 8 | state_.build));
  // A longer descriptor carries vendor bytes after the standard ones.
  for (std::size_t i = TOUCH_HID_DESCRIPTOR_SIZE; i < d.size(); ++i) d[i] = 0xEE;
  d.resize(settings_.descriptorLength < TOUCH_HID_DESCRIPTOR_SIZE ? TOUCH_HID_DESCRIPTOR_SIZE : settings_.descriptorLength);
  return d;
}

std::vector<std::uint8_t> TouchController::ObjectTableBytes() const {
  std::vector<std::uint8_t> t = {state_.family, state_.variant, state_.version, state_.build, 0x20, 0x34,
                                 static_cast<std::uint8_t>(kObjects.size())};
  for (const auto& p : Layout()) {
    t.push_back(p.spec->type);
    t.push_back(static_cast<std::uint8_t>(p.address));
    t.push_back(static_cast<std::uint8_t>(p.address >> 8));
    t.push_back(static_cast<std::uint8_t>(p.spec->size - 1));
    t.push_back(static_cast<std::uint8_t>(p.spec->instances - 1));
    t.push_back(p.spec->reportIds);
  }
  auto crc = TouchCrc24(t);
  t.push_back(static_cast<std::uint8_t>(crc));
  t.push_back(static_cast<std::uint8_t>(crc >> 8));
  t.push_back(static_cast<std::uint8_t>(crc >> 16));
  return t;
}

void TouchController::Respond(std::uint8_t status, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> r(settings_.maxInputLength, 0);
  r[0] = static_cast<std::uint8_t>(settings_.maxInputLength);
  r[1] = static_cast<std::uint8_t>(settings_.maxInputLength >> 8);
  r[2] = TOUCH_OBJECT_REPORT_ID;
  r[3] = status;
  r[4] = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), r.begin() + TOUCH_OBJECT_RESPONSE_HEADER);
  inputReports_.push_back(std::move(r));
}

void TouchController::OutputReport(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < TOUCH_OBJECT_REQUEST_HEADER || bytes[4] != TOUCH_OBJECT_REPORT_ID || bytes[5] != TOUCH_OBJECT_COMMAND) {
    return;  // another output report: nothing the model acts on
  }
  std::uint16_t address = static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8);
  std::size_t room = settings_.maxInputLength - TOUCH_OBJECT_RESPONSE_HEADER;
  if (bytes[7] != 0) {
    std::size_t count = bytes[7];
    if (bytes[6] != 2 || count > room || std::size_t{address} + count > MemoryEnd()) {
      Respond(kStatusBadRequest, {});
      return;
    }
    reads_.emplace_back(address, count);
    auto data = ReadObjectMemory(address, count);
    Respond(TOUCH_OBJECT_STATUS_READ_DONE, data);
    return;
  }
  if (bytes[6] < 2 || TOUCH_OBJECT_REQUEST_HEADER + std::size_t{bytes[6]} - 2 > bytes.size()) {
    Respond(kStatusBadRequest, {});
    return;
  }
  auto data = bytes.subspan(TOUCH_OBJECT_REQUEST_HEADER, bytes[6] - 2u);
  writes_.emplace_back(address, std::vector<std::uint8_t>(data.begin(), data.end()));
  // The acknowledgement goes out before a command acts: a reset drops it.
  if (!WriteObjectMemory(address, data)) {
    Respond(kStatusBadRequest, {});
    return;
  }
  Respond(TOUCH_OBJECT_STATUS_WRITE_DONE, {});

  auto covers = [&](std::uint16_t at) { return at >= address && at < address + data.size(); };
  std::uint16_t cmd = ObjectAddress(TOUCH_OBJECT_COMMAND_PROCESSOR);
  if (covers(cmd + TOUCH_CMD_BACKUP_OFFSET) && cmdObject_[TOUCH_CMD_BACKUP_OFFSET] == TOUCH_CMD_BACKUP) {
    state_.config = config_;
    if (!serialDone_.empty()) state_.serialData = serialDone_;
    ++backups_;
    Trace("command", {{"command", "backup"}, {"checksum", TouchCrc24(state_.config)}});
  }
  if (covers(cmd + TOUCH_CMD_REPORT_ALL_OFFSET) && cmdObject_[TOUCH_CMD_REPORT_ALL_OFFSET] != 0) {
    auto crc = Checksum();
    QueueMessage(FirstReportId(TOUCH_OBJECT_COMMAND_PROCESSOR),
                 {0x00, static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc >> 16)});
    unsigned id = 1;
    for (const auto& o : kObjects) {
      for (unsigned i = 0; i < o.instances; ++i) {
        if (o.reportIds && o.type != TOUCH_OBJECT_COMMAND_PROCESSOR) QueueMessage(static_cast<std::uint8_t>(id), {0x00});
        id += o.reportIds;
      }
    }
    Trace("command", {{"command", "report-all"}, {"checksum", crc}});
  }
  if (covers(ObjectAddress(TOUCH_OBJECT_SERIAL_DATA) + TOUCH_SERIAL_COMMAND_OFFSET)) SerialDataCommand();
  if (covers(cmd + TOUCH_CMD_RESET_OFFSET) && cmdObject_[TOUCH_CMD_RESET_OFFSET] != 0) {
    std::uint8_t value = cmdObject_[TOUCH_CMD_RESET_OFFSET];
    if (value == TOUCH_CMD_ENTER_BOOTLOADER) {
      EnterBootloader("the command processor's reset field");
    } else {
      ++resets_;
      Trace("command", {{"command", "reset"}, {"checksum", TouchCrc24(state_.config)}});
      ApplicationReset();
    }
  }
  std::fill(cmdObject_.begin(), cmdObject_.end(), 0);
}

std::vector<std::uint8_t> TouchController::ReadObjectMemory(std::uint16_t address, std::size_t count) {
  std::vector<std::uint8_t> out(count, 0);
  auto table = ObjectTableBytes();
  std::uint16_t msg = ObjectAddress(TOUCH_OBJECT_MESSAGE_PROCESSOR);
  std::vector<std::uint8_t> message;
  if (address == msg) {
    if (!messages_.empty()) {
      message = std::move(messages_.front());
      messages_.pop_front();
    } else {
      message.assign(kObjects[0].size, 0);
      message[0] = TOUCH_NO_MESSAGE_REPORT_ID;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t a = address + i;
    if (a < table.size()) {
      out[i] = table[a];
      continue;
    }
    for (const auto& p : Layout()) {
      if (a < p.address || a >= p.address + p.bytes) continue;
      std::size_t off = a - p.address;
      switch (p.spec->type) {
        case TOUCH_OBJECT_MESSAGE_PROCESSOR: out[i] = off < message.size() ? message[off] : 0; break;
        case TOUCH_OBJECT_COMMAND_PROCESSOR: out[i] = cmdObject_[off]; break;
        case TOUCH_OBJECT_SERIAL_DATA: out[i] = serialObject_[off]; break;
        default: out[i] = config_[ConfigOffset(p.spec->type) + off]; break;
      }
    }
  }
  return out;
}

bool TouchController::WriteObjectMemory(std::uint16_t address, std::span<const std::uint8_t> data) {
  // Every byte must land in a writable object; otherwise nothing is written.
  std::vector<std::pair<std::uint8_t*, std::uint8_t>> targets;
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::size_t a = address + i;
    std::uint8_t* cell = nullptr;
    for (const auto& p : Layout()) {
      if (a < p.address || a >= p.address + p.bytes) continue;
      std::size_t off = a - p.address;
      switch (p.spec->type) {
        case TOUCH_OBJECT_MESSAGE_PROCESSOR: break;
        case TOUCH_OBJECT_COMMAND_PROCESSOR: cell = &cmdObject_[off]; break;
        case TOUCH_OBJECT_SERIAL_DATA: cell = &serialObject_[off]; break;
        default: cell = &config_[ConfigOffset(p.spec->type) + off]; break;
      }
    }
    if (!cell) return false;
    targets.emplace_back(cell, data[i]);
  }
  for (auto& [cell, value] : targets) *cell = value;
  return true;
}

void TouchController::SerialDataCommand() {
  std::uint8_t command = serialObject_[TOUCH_SERIAL_COMMAND_OFFSET];
  std::uint8_t length = serialObject_[TOUCH_SERIAL_LENGTH_OFFSET];
  serialFrames_.push_back({command, length});
  std::uint8_t status = 0;
  bool framed = serialObject_[TOUCH_SERIAL_CONTROL_OFFSET] == TOUCH_SERIAL_CONTROL &&
                (serialObject_[TOUCH_SERIAL_TYPE_OFFSET] | serialObject_[TOUCH_SERIAL_TYPE_OFFSET + 1] << 8) ==
                    TOUCH_SERIAL_DATA_TYPE &&
                length <= TOUCH_SERIAL_DATA_SIZE;
  auto data = std::span<const std::uint8_t>(serialObject_).subspan(TOUCH_SERIAL_DATA_OFFSET, framed ? length : 0);
  if (!framed) {
    status = 1;
  } else if (command == TOUCH_SERIAL_FIRST_FRAME) {
    // The first frame's extent comes from the stream header it starts with
    // (its length byte counts only the file bytes of a short stream).
    auto all = std::span<const std::uint8_t>(serialObject_).subspan(TOUCH_SERIAL_DATA_OFFSET, TOUCH_SERIAL_DATA_SIZE);
    std::size_t total = std::size_t(all[2] | all[3] << 8) + 2;
    if (all[4] != TOUCH_SERIAL_HEADER_MARK || total < TOUCH_SERIAL_HEADER_SIZE) {
      status = 2;
    } else {
      serialStream_.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(total, all.size())));
      serialOpen_ = true;
    }
  } else if (command == TOUCH_SERIAL_NEXT_FRAME && serialOpen_) {
    serialStream_.insert(serialStream_.end(), data.begin(), data.end());
  } else if (command == TOUCH_SERIAL_END_FRAME && serialOpen_) {
    serialOpen_ = false;
    const auto& s = serialStream_;
    bool whole = s.size() >= TOUCH_SERIAL_HEADER_SIZE && s[4] == TOUCH_SERIAL_HEADER_MARK &&
                 std::size_t(s[2] | s[3] << 8) + 2 == s.size();
    if (whole) {
      serialDone_ = s;
    } else {
      status = 2;
    }
    Trace("serial-data", {{"bytes", s.size()},
                          {"product_id", s.size() >= 2 ? unsigned(s[0] << 8 | s[1]) : 0u},
                          {"status", status}});
  } else {
    status = 3;  // a frame out of order
  }
  serialObject_[TOUCH_SERIAL_COMMAND_OFFSET] = 0;
  QueueMessage(FirstReportId(TOUCH_OBJECT_SERIAL_DATA), {status, 0, 0, 0});
}

// ---- bootloader mode ----

void TouchController::EnterBootloader(const char* reason) {
  blActive_ = true;
  blState_ = BlState::WaitingUnlock;
  framesTaken_ = framesExpected_ = 0;
  inputReports_.clear();
  messages_.clear();
  Trace("mode", {{"mode", "bootloader"}, {"reason", reason}});
}

void TouchController::RunFirmware(const char* reason) {
  state_.bootloader = false;
  state_.family = newFirmware_[0];
  state_.variant = newFirmware_[1];
  state_.version = newFirmware_[2];
  state_.build = newFirmware_[3];
  blActive_ = false;
  ApplicationReset();
  Trace("mode", {{"mode", "application"}, {"reason", reason}});
}

std::uint8_t TouchController::BootloaderStatus() {
  switch (blState_) {
    case BlState::WaitingUnlock: return TOUCH_BL_WAITING_UNLOCK;
    case BlState::WaitingFrame: return TOUCH_BL_WAITING_FRAME;
    case BlState::Checking: break;
  }
  std::uint64_t now = platform_ ? platform_->Time().NowNs() : checkDoneNs_;
  if (!checkingShown_ || now < checkDoneNs_) {
    checkingShown_ = true;
    return TOUCH_BL_FRAME_CHECKING;
  }
  blState_ = BlState::WaitingFrame;
  if (!frameResult_) return TOUCH_BL_FRAME_FAILED;
  if (framesExpected_ && framesTaken_ == framesExpected_) RunFirmware("the last firmware frame passed");
  return TOUCH_BL_FRAME_PASSED;
}

bool TouchController::CheckFrame(std::span<const std::uint8_t> f, std::string& why) {
  if (f.size() < 5) {
    why = "shorter than a frame";
    return false;
  }
  std::size_t length = std::size_t(f[0] << 8 | f[1]);
  if (length + 2 != f.size()) {
    why = "one write of " + std::to_string(f.size()) + " bytes for a frame of " + std::to_string(length + 2);
    return false;
  }
  auto body = f.first(f.size() - 3);
  std::uint32_t crc = std::uint32_t(f[f.size() - 3]) << 16 | std::uint32_t(f[f.size() - 2]) << 8 | f[f.size() - 1];
  if (TouchCrc24(body) != crc) {
    why = "bad CRC";
    return false;
  }
  if (framesTaken_ == 0) {
    auto payload = body.subspan(2);
    if (payload.size() < kFirmwareHeaderSize || payload[0] != kFirmwareMagic[0] || payload[1] != kFirmwareMagic[1]) {
      why = "the first frame carries no firmware header";
      return false;
    }
    if (payload[2] != state_.family) {
      why = "firmware for another family";
      return false;
    }
    unsigned frames = unsigned(payload[6] << 8 | payload[7]);
    if (frames == 0) {
      why = "a firmware of no frames";
      return false;
    }
    std::copy_n(payload.begin() + 2, 4, newFirmware_.begin());
    framesExpected_ = frames;
  }
  return true;
}

void TouchController::BootloaderWrite(std::span<const std::uint8_t> bytes) {
  if (blState_ == BlState::WaitingUnlock) {
    if (bytes.size() == 2 && bytes[0] == TOUCH_BL_UNLOCK_0 && bytes[1] == TOUCH_BL_UNLOCK_1) {
      blState_ = BlState::WaitingFrame;
      framesTaken_ = framesExpected_ = 0;
      frameBuf_.clear();
      if (!state_.bootloader) {
        state_.bootloader = true;
        Trace("mode", {{"mode", "bootloader"}, {"reason", "unlocked: the application is erased"}});
      }
    }
    return;
  }
  if (blState_ != BlState::WaitingFrame) return;  // a frame while one is checked is dropped
  // A frame may come in several writes: it is whole once its length field
  // and as many bytes as that field says have arrived.
  frameBuf_.insert(frameBuf_.end(), bytes.begin(), bytes.end());
  if (frameBuf_.size() < 2 || frameBuf_.size() < std::size_t(frameBuf_[0] << 8 | frameBuf_[1]) + 2) return;
  std::vector<std::uint8_t> frame;
  frame.swap(frameBuf_);
  std::string why;
  bool passed = CheckFrame(frame, why);
  if (passed && platform_ && platform_->Faults().Hit("touch.frame")) {
    passed = false;
    why = "injected";
  }
  if (passed) ++framesTaken_;
  frames_.push_back({frame.size(), passed});
  blState_ = BlState::Checking;
  frameResult_ = passed;
  checkingShown_ = false;
  checkDoneNs_ = (platform_ ? platform_->Time().NowNs() : 0) + kFrameCheckNs;
  Json fields = {{"index", frames_.size()}, {"length", frame.size()}, {"result", passed ? "passed" : "failed"}};
  if (!passed) fields["reason"] = why;
  Trace("frame", std::move(fields));
  if (passed && platform_ && platform_->Faults().Hit("touch.power-cut")) {
    Trace("power-cut", {{"frames", framesTaken_}});
    EndBoot(EndKind::Reset, "power cut", "touch", "power-cut");
  }
}

// ---- persistence ----

std::string TouchController::SaveText() const {
  nlohmann::ordered_json j = {{"mode", state_.bootloader ? "bootloader" : "application"},
                              {"family", state_.family},
                              {"variant", state_.variant},
                              {"version", state_.version},
                              {"build", state_.build},
                              {"config", ToHexText(state_.config)},
                              {"serial_data", ToHexText(state_.serialData)}};
  return j.dump(2) + "\n";
}

void TouchController::LoadText(const std::string& text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("touch controller state: not JSON: ") + e.what());
  }
  if (!j.is_object()) throw std::invalid_argument("touch controller state: not a JSON object");
  TouchControllerState s;
  auto byte = [&](const char* key) -> std::uint8_t {
    if (!j.contains(key) || !j[key].is_number_unsigned() || j[key].get<std::uint64_t>() > 0xFF) {
      throw std::invalid_argument(std::string("touch controller state: \"") + key + "\" must be a number from 0 to 255");
    }
    return j[key].get<std::uint8_t>();
  };
  auto text_of = [&](const char* key) -> std::string {
    if (!j.contains(key) || !j[key].is_string()) {
      throw std::invalid_argument(std::string("touch controller state: \"") + key + "\" must be a string");
    }
    return j[key].get<std::string>();
  };
  auto mode = text_of("mode");
  if (mode != "application" && mode != "bootloader") {
    throw std::invalid_argument("touch controller state: \"mode\" is \"application\" or \"bootloader\"");
  }
  s.bootloader = mode == "bootloader";
  s.family = byte("family");
  s.variant = byte("variant");
  s.version = byte("version");
  s.build = byte("build");
  s.config = FromHexText(text_of("config"), "\"config\"");
  if (s.config.size() != ConfigSize()) {
    throw std::invalid_argument("touch controller state: \"config\" holds " + std::to_string(s.config.size()) +
                                " bytes; the controller's configuration is " + std::to_string(ConfigSize()));
  }
  s.serialData = FromHexText(text_of("serial_data"), "\"serial_data\"");
  if (s.serialData.size() > 0xFFFF) throw std::invalid_argument("touch controller state: \"serial_data\" is too long");
  state_ = std::move(s);
  PowerOnReset();
}

}  // namespace vboard
