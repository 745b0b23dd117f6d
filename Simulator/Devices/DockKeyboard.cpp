/*
 * Simulates a keyboard as an I2C target: key changes go in one side and HID over I2C bytes come
 * out the other. Scripted or direct presses end in Apply, which updates the held modifiers and
 * keys and, when the resulting report differs, queues it; the queue drives the attention line, low
 * while anything waits. On the bus side, Start, Write, Read and Stop step through a transaction,
 * with reads taking reports off that same queue. Attach must come first for scripted steps, faults
 * and traces to work, and the host must send RESET before key changes queue anything.
 */
#include "Devices/DockKeyboard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "Core/Clock.h"
#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Devices/FaultParams.h"

namespace vboard {

namespace {

// Stores low byte first, the order HID descriptors and report lengths use: 0x0630 becomes 30 06.
// There is no bounds check, so the vector must already hold at + 2 bytes.
void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

bool IsModifier(std::uint8_t usage) { return usage >= HID_USAGE_FIRST_MODIFIER && usage <= HID_USAGE_LAST_MODIFIER; }

// The keys of a US keyboard by name, beside the letters and digits.
struct NamedKey {
  const char* name;
  std::uint8_t usage;
};
// UsageNamed upper-cases its input before comparing, so a name added here must be in capitals. It
// also must not start with F, because such names are settled as function keys before this table is
// searched. KP_1 to KP_9 are computed there; KP_0 is listed because its usage follows that of
// KP_9.
constexpr NamedKey kNamedKeys[] = {
    {"ENTER", HID_USAGE_KEY_ENTER},
    {"ESC", HID_USAGE_KEY_ESCAPE},
    {"ESCAPE", HID_USAGE_KEY_ESCAPE},
    {"BACKSPACE", HID_USAGE_KEY_BACKSPACE},
    {"TAB", HID_USAGE_KEY_TAB},
    {"SPACE", HID_USAGE_KEY_SPACE},
    {"MINUS", 0x2D},
    {"EQUAL", 0x2E},
    {"LEFT_BRACKET", 0x2F},
    {"RIGHT_BRACKET", HID_USAGE_KEY_RIGHT_BRACKET},
    {"BACKSLASH", HID_USAGE_KEY_BACKSLASH},
    {"NON_US_HASH", HID_USAGE_KEY_NON_US_HASH},
    {"SEMICOLON", HID_USAGE_KEY_SEMICOLON},
    {"APOSTROPHE", 0x34},
    {"GRAVE", 0x35},
    {"COMMA", 0x36},
    {"PERIOD", 0x37},
    {"SLASH", 0x38},
    {"CAPS_LOCK", HID_USAGE_KEY_CAPS_LOCK},
    {"PRINT_SCREEN", HID_USAGE_KEY_PRINT_SCREEN},
    {"SCROLL_LOCK", HID_USAGE_KEY_SCROLL_LOCK},
    {"PAUSE", HID_USAGE_KEY_PAUSE},
    {"INSERT", HID_USAGE_KEY_INSERT},
    {"HOME", 0x4A},
    {"PAGE_UP", 0x4B},
    {"DELETE", HID_USAGE_KEY_DELETE},
    {"END", 0x4D},
    {"PAGE_DOWN", 0x4E},
    {"RIGHT", 0x4F},
    {"LEFT", 0x50},
    {"DOWN", 0x51},
    {"UP", 0x52},
    {"NUM_LOCK", HID_USAGE_KEY_NUM_LOCK},
    {"KP_SLASH", 0x54},
    {"KP_ASTERISK", 0x55},
    {"KP_MINUS", 0x56},
    {"KP_PLUS", 0x57},
    {"KP_ENTER", 0x58},
    {"KP_0", 0x62},
    {"KP_PERIOD", HID_USAGE_KEYPAD_PERIOD},
    {"NON_US_BACKSLASH", HID_USAGE_KEY_NON_US_BACKSLASH},
    {"APPLICATION", HID_USAGE_KEY_APPLICATION},
    {"MENU", HID_USAGE_KEY_APPLICATION},
    {"LEFT_CTRL", HID_USAGE_LEFT_CONTROL},
    {"LEFT_SHIFT", HID_USAGE_LEFT_SHIFT},
    {"LEFT_ALT", HID_USAGE_LEFT_ALT},
    {"LEFT_GUI", HID_USAGE_LEFT_GUI},
    {"RIGHT_CTRL", HID_USAGE_RIGHT_CONTROL},
    {"RIGHT_SHIFT", HID_USAGE_RIGHT_SHIFT},
    {"RIGHT_ALT", HID_USAGE_RIGHT_ALT},
    {"RIGHT_GUI", HID_USAGE_RIGHT_GUI},
};

// The US layout of the keys that give printable characters: unshifted and
// shifted character of each usage from 0x2D.
struct PunctuationKey {
  std::uint8_t usage;
  char plain;
  char shifted;
};
// Each entry carries its usage because the run has a gap at 0x32, the non-US hash key, so a usage
// can't be worked out from the index.
constexpr PunctuationKey kPunctuation[] = {
    {0x2D, '-', '_'}, {0x2E, '=', '+'}, {0x2F, '[', '{'},  {0x30, ']', '}'}, {0x31, '\\', '|'}, {0x33, ';', ':'},
    {0x34, '\'', '"'}, {0x35, '`', '~'}, {0x36, ',', '<'}, {0x37, '.', '>'}, {0x38, '/', '?'},
};
// The index is the distance from the 1 key: ')' at index 9 gives HID_USAGE_KEY_1 + 9, the 0 key,
// as its usage comes after that of 9.
constexpr char kShiftedDigits[] = "!@#$%^&*()";  // over 1 ... 9, 0

}  // namespace

DockKeyboard::DockKeyboard(DockKeyboardConfig config) : config_(std::move(config)) {}

std::uint16_t DockKeyboard::MaxInputLength() const {
  if (config_.maxInputLength) return config_.maxInputLength;
  // Without an override this is 2 + 8 = 10 bytes, or 11 with a report ID, the size of what
  // QueueReport builds.
  return static_cast<std::uint16_t>(HID_I2C_REPORT_LENGTH_SIZE + (config_.reportId ? 1 : 0) + HID_KEYBOARD_REPORT_SIZE);
}

std::vector<std::uint8_t> DockKeyboard::BootKeyboardDescriptor(std::uint8_t reportId) {
  // The boot keyboard of HID 1.11 appendix B.1: modifiers, a reserved byte,
  // five LEDs and their padding, six key usages.
  static constexpr std::uint8_t kItems[] = {
      0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,  // modifiers
      0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                          //
      0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                          // reserved byte
      0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05,  // LEDs
      0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              // LED padding
      0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07,  // six keys
      0x19, 0x00, 0x29, 0x65, 0x81, 0x00,                          //
      0xC0,
  };
  std::vector<std::uint8_t> d = {0x05, 0x01, 0x09, HID_GENERIC_DESKTOP_KEYBOARD, 0xA1, 0x01};
  d.reserve(d.size() + 2 + sizeof(kItems));
  // The Report ID item has to sit inside the application collection opened above and before the
  // first field, so that it covers the fields that follow.
  if (reportId) {
    d.push_back(0x85);
    d.push_back(reportId);
  }
  // Appended item by item: gcc 12 at -O3 misreads a range insert here (-Warray-bounds).
  for (auto item : kItems) d.push_back(item);
  return d;
}

std::vector<std::uint8_t> DockKeyboard::ReportDescriptor() const {
  // A configured descriptor is returned as it is. The report ID is not merged into it, yet
  // QueueReport still prefixes config_.reportId, so the two settings must agree.
  return config_.reportDescriptor.empty() ? BootKeyboardDescriptor(config_.reportId) : config_.reportDescriptor;
}

std::vector<std::uint8_t> DockKeyboard::HidDescriptor() const {
  // Starts zeroed, so a field not written below reads as 0.
  std::vector<std::uint8_t> d(HID_I2C_DESCRIPTOR_LENGTH, 0);
  Put16(d, HID_I2C_DESC_LENGTH_OFFSET, config_.hidDescriptorLength);
  Put16(d, HID_I2C_DESC_BCD_VERSION_OFFSET, HID_I2C_BCD_VERSION);
  // Measured from the descriptor that a read would return, so the announced length follows any
  // configured replacement.
  Put16(d, HID_I2C_DESC_REPORT_LENGTH_OFFSET, static_cast<std::uint16_t>(ReportDescriptor().size()));
  Put16(d, HID_I2C_DESC_REPORT_REGISTER_OFFSET, ReportDescriptorRegister());
  Put16(d, HID_I2C_DESC_INPUT_REGISTER_OFFSET, InputRegister());
  Put16(d, HID_I2C_DESC_MAX_INPUT_OFFSET, MaxInputLength());
  Put16(d, HID_I2C_DESC_OUTPUT_REGISTER_OFFSET, OutputRegister());
  Put16(d, HID_I2C_DESC_MAX_OUTPUT_OFFSET, 3);
  Put16(d, HID_I2C_DESC_COMMAND_REGISTER_OFFSET, CommandRegister());
  Put16(d, HID_I2C_DESC_DATA_REGISTER_OFFSET, DataRegister());
  Put16(d, HID_I2C_DESC_VENDOR_ID_OFFSET, 0x0001);
  Put16(d, HID_I2C_DESC_PRODUCT_ID_OFFSET, 0x0630);
  Put16(d, HID_I2C_DESC_VERSION_ID_OFFSET, 0x0100);
  return d;
}

// ---------------------------------------------------------------- power-on

void DockKeyboard::Attach(Platform& platform) {
  // A plain pointer, not owned: the platform must outlive its use here, until Detach or the next
  // Attach.
  platform_ = &platform;
  phase_ = Phase::Idle;
  written_.clear();
  pointer_.reset();
  source_.clear();
  modifiers_ = 0;
  keys_.clear();
  pending_.clear();
  // Until a RESET command sets this again, key changes are remembered but not reported.
  ready_ = false;
  sleeping_ = false;
  resets_ = 0;
  // The queue was cleared directly, without UpdateLine, so the line is put back to high here. The
  // driver is told even if the level was already high.
  lineHigh_ = true;
  if (line_) line_(true);
  unsigned boot = platform.Tracer().Boot();
  for (const auto& step : config_.script) {
    if (step.boot != 0 && step.boot != boot) continue;
    // The step is captured by value, since Schedule may grow the script and move its elements
    // before the clock runs this.
    platform.Time().At(step.atNs, [this, step] { Apply(step.usages, step.down); });
  }
}

// Key state, queue and line stay as they are. Without a platform, Emit does nothing, no faults are
// consulted and Schedule only adds to the script.
void DockKeyboard::Detach() { platform_ = nullptr; }

void DockKeyboard::SetAttentionLine(LineDriver driver) {
  line_ = std::move(driver);
  // Tells a new driver the present level at once, since UpdateLine reports only changes.
  if (line_) line_(lineHigh_);
}

// Must run after each change to the queue outside Attach. Only edges reach the driver: a second
// report queued behind a waiting one causes no call.
void DockKeyboard::UpdateLine() {
  bool high = pending_.empty();
  if (high == lineHigh_) return;
  lineHigh_ = high;
  if (line_) line_(high);
}

void DockKeyboard::Emit(std::string_view ev, Json fields) const {
  if (platform_) platform_->Tracer().Emit("dock", ev, std::move(fields));
}

// ---------------------------------------------------------------- keys

void DockKeyboard::Press(std::vector<std::uint8_t> usages) { Apply(usages, true); }
void DockKeyboard::Release(std::vector<std::uint8_t> usages) { Apply(usages, false); }

void DockKeyboard::Schedule(DockKeyEvent event) {
  // The step is kept even when it is not scheduled now, because Attach goes through the script
  // again at each power-on. A step for every boot whose time has already passed in this one
  // therefore still runs in the next.
  config_.script.push_back(event);
  if (platform_ && (event.boot == 0 || event.boot == platform_->Tracer().Boot()) &&
      event.atNs >= platform_->Time().NowNs()) {
    platform_->Time().At(event.atNs, [this, event] { Apply(event.usages, event.down); });
  }
}

void DockKeyboard::Hold(std::vector<std::uint8_t> usages, std::uint64_t atNs, std::uint64_t holdNs, unsigned boot) {
  Schedule({boot, atNs, usages, true});
  // A press at 100 with a hold of 40 is released at 140. The usages are copied for the press first
  // and moved only here.
  Schedule({boot, atNs + holdNs, std::move(usages), false});
}

std::vector<DockKeyEvent> DockKeyboard::TypingSteps(std::string_view text, std::uint64_t atNs,
                                                    std::uint64_t intervalNs, std::uint64_t holdNs, unsigned boot) {
  std::vector<DockKeyEvent> steps;
  std::uint64_t at = atNs;
  for (char c : text) {
    // Typing "Ab" from 0 with an interval of 80 and a hold of 40 gives Shift and A down at 0 and
    // up at 40, then B down at 80 and up at 120. If the hold is longer than the interval, keys
    // overlap, and a doubled letter's second press finds its key still down and changes nothing.
    auto key = KeyFor(c);
    if (!key) throw std::invalid_argument(std::string("no key of a US keyboard types '") + c + "'");
    std::vector<std::uint8_t> usages = key->shift ? std::vector<std::uint8_t>{HID_USAGE_LEFT_SHIFT, key->usage}
                                                  : std::vector<std::uint8_t>{key->usage};
    steps.push_back({boot, at, usages, true});
    steps.push_back({boot, at + holdNs, std::move(usages), false});
    at += intervalNs;
  }
  return steps;
}

std::uint64_t DockKeyboard::Type(std::string_view text, std::uint64_t atNs, std::uint64_t intervalNs,
                                 std::uint64_t holdNs, unsigned boot) {
  // All steps are built before any is scheduled, so a character that can't be typed throws with
  // the script unchanged.
  auto steps = TypingSteps(text, atNs, intervalNs, holdNs, boot);
  // Empty text schedules nothing and returns atNs.
  std::uint64_t end = atNs;
  for (auto& step : steps) {
    end = std::max(end, step.atNs);
    Schedule(std::move(step));
  }
  return end;
}

std::optional<std::uint64_t> DockKeyboard::ScriptEndNs(unsigned boot) const {
  std::optional<std::uint64_t> end;
  for (const auto& step : config_.script) {
    if (step.boot != 0 && step.boot != boot) continue;
    // A step at time 0 still gives a value, which keeps it distinct from nullopt, the answer when
    // no step matches.
    end = std::max(end.value_or(0), step.atNs);
  }
  return end;
}

std::optional<DockKeyboard::TypedKey> DockKeyboard::KeyFor(char c) {
  if (c >= 'a' && c <= 'z') return TypedKey{static_cast<std::uint8_t>(HID_USAGE_KEY_A + (c - 'a')), false};
  if (c >= 'A' && c <= 'Z') return TypedKey{static_cast<std::uint8_t>(HID_USAGE_KEY_A + (c - 'A')), true};
  if (c >= '1' && c <= '9') return TypedKey{static_cast<std::uint8_t>(HID_USAGE_KEY_1 + (c - '1')), false};
  if (c == '0') return TypedKey{HID_USAGE_KEY_0, false};
  // Stops at 10 so that the string's terminating NUL is not compared; otherwise '\0' would count
  // as a shifted key.
  for (int i = 0; i < 10; ++i) {
    if (c == kShiftedDigits[i]) return TypedKey{static_cast<std::uint8_t>(HID_USAGE_KEY_1 + i), true};
  }
  switch (c) {
    case '\r':
    case '\n': return TypedKey{HID_USAGE_KEY_ENTER, false};
    case '\x1B': return TypedKey{HID_USAGE_KEY_ESCAPE, false};
    case '\b': return TypedKey{HID_USAGE_KEY_BACKSPACE, false};
    case '\t': return TypedKey{HID_USAGE_KEY_TAB, false};
    case ' ': return TypedKey{HID_USAGE_KEY_SPACE, false};
    default: break;
  }
  for (const auto& key : kPunctuation) {
    if (c == key.plain) return TypedKey{key.usage, false};
    if (c == key.shifted) return TypedKey{key.usage, true};
  }
  return std::nullopt;
}

std::optional<std::uint8_t> DockKeyboard::UsageNamed(std::string_view name) {
  std::string upper(name);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.size() == 1) {
    char c = upper[0];
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(HID_USAGE_KEY_A + (c - 'A'));
    if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(HID_USAGE_KEY_1 + (c - '1'));
    if (c == '0') return HID_USAGE_KEY_0;
  }
  // Every longer name starting with F is decided here and never reaches the table. "F5" gives
  // HID_USAGE_KEY_F1 + 4, while "F13", "F0" and "F05" give nullopt.
  if (upper.size() >= 2 && upper[0] == 'F') {
    // F1 ... F12
    int n = 0;
    for (std::size_t i = 1; i < upper.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return std::nullopt;
      n = n * 10 + (upper[i] - '0');
    }
    if (n >= 1 && n <= 12 && upper[1] != '0') return static_cast<std::uint8_t>(HID_USAGE_KEY_F1 + n - 1);
    return std::nullopt;
  }
  if (upper.size() == 4 && upper.rfind("KP_", 0) == 0 && upper[3] >= '1' && upper[3] <= '9') {
    // "KP_8" gives HID_USAGE_KEYPAD_1 + 7.
    return static_cast<std::uint8_t>(HID_USAGE_KEYPAD_1 + (upper[3] - '1'));
  }
  for (const auto& key : kNamedKeys) {
    if (upper == key.name) return key.usage;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> DockKeyboard::CurrentReport() const {
  std::vector<std::uint8_t> report(HID_KEYBOARD_REPORT_SIZE, 0);
  report[0] = modifiers_;
  // Only non-modifier keys count towards the limit, so Shift with six letters still fits.
  if (keys_.size() > HID_KEYBOARD_REPORT_KEYS) {
    // More keys than the report holds: the error roll-over usage in every slot.
    std::fill(report.begin() + HID_KEYBOARD_KEYS_OFFSET, report.end(), HID_USAGE_ERROR_ROLL_OVER);
  } else {
    std::copy(keys_.begin(), keys_.end(), report.begin() + HID_KEYBOARD_KEYS_OFFSET);
  }
  return report;
}

void DockKeyboard::Apply(const std::vector<std::uint8_t>& usages, bool down) {
  // The report is compared before and after the whole list, so keys given together make one report
  // instead of one each.
  auto before = CurrentReport();
  for (auto usage : usages) {
    if (IsModifier(usage)) {
      // Left Shift, usage 0xE1, is bit 1, so it sets 0x02.
      auto bit = static_cast<std::uint8_t>(1u << (usage - HID_USAGE_FIRST_MODIFIER));
      modifiers_ = down ? (modifiers_ | bit) : (modifiers_ & ~bit);
      continue;
    }
    if (usage <= HID_USAGE_ERROR_UNDEFINED) continue;  // not keys
    auto it = std::find(keys_.begin(), keys_.end(), usage);
    // A key already held is not added twice, so one release is enough to remove it.
    if (down && it == keys_.end()) keys_.push_back(usage);
    if (!down && it != keys_.end()) keys_.erase(it);
  }
  // The test is on the report, not on the held set. Going from six keys to seven queues a
  // roll-over report, but an eighth key leaves the report the same and queues nothing.
  if (CurrentReport() != before) QueueReport();
}

void DockKeyboard::QueueReport() {
  // Nothing is saved up for later. As each report holds the full key state, changes missed here
  // show in the next one that is queued.
  if (!ready_ || sleeping_) return;
  auto keyboard = CurrentReport();
  std::vector<std::uint8_t> report(HID_I2C_REPORT_LENGTH_SIZE, 0);
  if (config_.reportId) report.push_back(config_.reportId);
  report.insert(report.end(), keyboard.begin(), keyboard.end());
  // Filled in last, when the size is known; the length counts its own two bytes and the report ID.
  Put16(report, 0, static_cast<std::uint16_t>(report.size()));
  Queue(std::move(report));
  Emit("report", {{"report", HexBytes(keyboard)}, {"pending", pending_.size()}});
}

void DockKeyboard::Queue(std::vector<std::uint8_t> bytes) {
  // When full, the oldest entry makes room. The line is updated only after the push, so it stays
  // low throughout.
  if (pending_.size() == kMaxPending) pending_.pop_front();
  pending_.push_back(std::move(bytes));
  UpdateLine();
}

// ---------------------------------------------------------------- bus face

bool DockKeyboard::Start(std::uint8_t address, bool read) {
  if (address != kDockKeyboardAddress) return false;
  // Consulted only once the address has matched, so traffic for other devices does not reach this
  // fault.
  if (platform_ && platform_->Faults().Hit("dock.no-ack")) {
    // With the phase idle, a following Write is refused and Read gives 0xFF.
    phase_ = Phase::Idle;
    return false;
  }
  if (read) {
    // A repeated START after a 2-byte write reads the register it named.
    if (phase_ == Phase::Writing && written_.size() == 2) {
      pointer_ = static_cast<std::uint16_t>(written_[0] | written_[1] << 8);
    }
    BeginRead(pointer_);
    // A register name serves one read; the next read without one is a plain input read.
    pointer_.reset();
    phase_ = Phase::Reading;
  } else {
    phase_ = Phase::Writing;
    written_.clear();
  }
  return true;
}

void DockKeyboard::BeginRead(std::optional<std::uint16_t> reg) {
  source_.clear();
  readAt_ = 0;
  // The largest size_t, so no byte counts as undriven unless the truncation fault lowers it.
  driven_ = ~std::size_t{0};
  readRegister_ = reg;
  if (!reg || *reg == InputRegister()) {
    readWhat_ = "input";
    if (!pending_.empty()) {
      // The report leaves the queue when the read starts, not at Stop, so a read cut short does
      // not get it again. Taking the last one raises the attention line here.
      source_ = std::move(pending_.front());
      pending_.pop_front();
      UpdateLine();
    } else {
      source_.assign(HID_I2C_REPORT_LENGTH_SIZE, 0);
    }
  } else if (*reg == config_.hidDescriptorRegister) {
    readWhat_ = "hid-descriptor";
    source_ = HidDescriptor();
  } else if (*reg == ReportDescriptorRegister()) {
    readWhat_ = "report-descriptor";
    source_ = ReportDescriptor();
    if (platform_) {
      if (const FaultRule* rule = platform_->Faults().Hit("dock.truncated-descriptor")) {
        // A rule without a usable number drives nothing: the whole read is 0xFF.
        driven_ = FaultNumber(*rule, "bytes").value_or(0);
      }
    }
  } else {
    // source_ stays empty, so Read returns 0 for every byte.
    readWhat_ = "register";
  }
}

bool DockKeyboard::Write(std::uint8_t byte) {
  // A refused byte is not stored; Stop acts on the bytes accepted before it.
  if (phase_ != Phase::Writing || written_.size() >= kMaxWrite) return false;
  written_.push_back(byte);
  return true;
}

std::uint8_t DockKeyboard::Read() {
  if (phase_ != Phase::Reading) return 0xFF;
  std::size_t at = readAt_++;
  // Tested before the end of the data: with 10 bytes driven, bytes 0 to 9 are real and all from 10
  // on are 0xFF, even past the end, where an undisturbed read gives 0. The position counts on
  // regardless, so the trace shows how many bytes the host clocked.
  if (at >= driven_) return 0xFF;
  return at < source_.size() ? source_[at] : 0;
}

void DockKeyboard::Stop() {
  if (phase_ == Phase::Writing) {
    if (written_.size() == 2) {
      // A register address alone: the next read reads it.
      pointer_ = static_cast<std::uint16_t>(written_[0] | written_[1] << 8);
    } else if (written_.size() >= 4) {
      auto reg = static_cast<std::uint16_t>(written_[0] | written_[1] << 8);
      if (reg == CommandRegister()) {
        Command(written_);
      } else {
        Emit("write", {{"register", reg}, {"bytes", written_.size() - 2}});
      }
    }
  } else if (phase_ == Phase::Reading) {
    Json fields = {{"what", readWhat_}, {"bytes", readAt_}};
    if (readRegister_) fields["register"] = *readRegister_;
    // The count left after this read, as its report was already taken at the START.
    if (readWhat_ == "input") fields["pending"] = pending_.size();
    Emit("read", std::move(fields));
  }
  phase_ = Phase::Idle;
  written_.clear();
}

void DockKeyboard::Command(const std::vector<std::uint8_t>& bytes) {
  // The opcode is in the high byte of the command word. With R at 0x0001, the write 05 00 00 01
  // goes to register R + 4 with opcode 1, a RESET.
  std::uint8_t opcode = bytes[3] & HID_I2C_OPCODE_MASK;
  if (opcode == HID_I2C_OPCODE_SET_POWER) {
    unsigned power = bytes[2] & HID_I2C_POWER_MASK;
    // Any state other than on counts as sleep. Reports already pending stay readable with the line
    // low, and waking queues nothing by itself.
    sleeping_ = power != HID_I2C_POWER_ON;
    Emit("command", {{"opcode", opcode}, {"name", "set-power"}, {"power", power}});
  } else if (opcode == HID_I2C_OPCODE_RESET) {
    // The reset drops what was pending and answers with a bare length of 0.
    ++resets_;
    ready_ = true;
    sleeping_ = false;
    // Cleared without updating the line, so a line that was low stays low until the answer is
    // queued, with no edge between. The held keys are kept, but they are reported only with the
    // next change.
    pending_.clear();
    Queue(std::vector<std::uint8_t>(HID_I2C_REPORT_LENGTH_SIZE, 0));
    Emit("command", {{"opcode", opcode}, {"name", "reset"}});
  } else {
    Emit("command", {{"opcode", opcode}, {"name", "ignored"}});
  }
}

}  // namespace vboard
