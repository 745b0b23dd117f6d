// The dock and its keyboard: a HID over I2C keyboard on bus 2 at 0x16 with
// its attention line on GPIO 89, attached when the dock is. The board file's
// "dock" key says whether it is attached, which arguments the platform passes
// to the keyboard's Start, what the keyboard reports about itself and what is
// typed on it (a key script at virtual times).
#include <algorithm>

#include "Board/Files/DeviceSchemas.h"
#include "Board/Services/DockConsole.h"
#include "Core/Platform.h"
#include "Devices/DockKeyboard.h"
#include "Devices/GpioController.h"
#include "Devices/I2cController.h"

namespace vboard {

namespace {

using Block = std::optional<std::array<std::uint8_t, I2C_KEYBOARD_START_BLOCK_SIZE>>;

std::uint8_t Byte(const BoardValue& v) { return static_cast<std::uint8_t>(v.Unsigned(0, 0xFF, true)); }

Block StartBlock(const BoardValue& v) {
  if (v.Json().is_null()) return std::nullopt;
  auto bytes = v.Hex();
  if (bytes.size() != I2C_KEYBOARD_START_BLOCK_SIZE) v.Expected("4 bytes as hex (\"00000000\") or null");
  std::array<std::uint8_t, I2C_KEYBOARD_START_BLOCK_SIZE> block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

const BoardSchema<DockStartArguments> kStartSchema(
    "the keyboard's Start arguments",
    {
        {"byte1", [](const BoardValue& v, DockStartArguments& a) { a.byte1 = Byte(v); }},
        {"byte2", [](const BoardValue& v, DockStartArguments& a) { a.byte2 = Byte(v); }},
        {"hid_descriptor_register",
         [](const BoardValue& v, DockStartArguments& a) {
           a.hidDescriptorRegister = static_cast<std::uint16_t>(v.Unsigned(0, 0xFFFA, true));
         }},
        {"block1", [](const BoardValue& v, DockStartArguments& a) { a.block1 = StartBlock(v); }},
        {"byte5", [](const BoardValue& v, DockStartArguments& a) { a.byte5 = Byte(v); }},
        {"block2", [](const BoardValue& v, DockStartArguments& a) { a.block2 = StartBlock(v); }},
        {"byte7", [](const BoardValue& v, DockStartArguments& a) { a.byte7 = Byte(v); }},
    });

// One key of a step: a name (DockKeyboard::UsageNamed) or a usage number.
std::uint8_t Usage(const BoardValue& v) {
  if (v.Json().is_string()) {
    auto usage = DockKeyboard::UsageNamed(v.String());
    if (!usage) v.Expected("a key name (A-Z, 0-9, ENTER, ESC, LEFT_SHIFT, KP_8, F1, ...) or a usage number");
    return *usage;
  }
  return static_cast<std::uint8_t>(v.Unsigned(HID_USAGE_KEY_A, HID_USAGE_LAST_MODIFIER, true));
}

std::vector<std::uint8_t> Usages(const BoardValue& v) {
  if (!v.Json().is_array()) return {Usage(v)};
  std::vector<std::uint8_t> usages;
  for (const auto& element : v.Elements("a key or an array of keys")) usages.push_back(Usage(element));
  if (usages.empty()) v.Fail("an array of keys needs at least one key");
  return usages;
}

struct StepDraft {
  unsigned boot = 0;
  std::uint64_t atNs = 0;
  std::optional<std::vector<std::uint8_t>> press, release;
  std::optional<std::string> type;
  std::optional<std::uint64_t> holdNs;
  std::optional<std::uint64_t> intervalNs;
};

constexpr std::uint64_t kMsMax = 86'400'000;
constexpr std::uint64_t kNsPerMs = 1'000'000;

const BoardSchema<StepDraft> kStepSchema(
    "a dock key step",
    {
        {"boot", [](const BoardValue& v, StepDraft& s) { s.boot = static_cast<unsigned>(v.Unsigned(0, 100)); }},
        {"at_ms", [](const BoardValue& v, StepDraft& s) { s.atNs = v.Unsigned(0, kMsMax) * kNsPerMs; }},
        {"press", [](const BoardValue& v, StepDraft& s) { s.press = Usages(v); }},
        {"release", [](const BoardValue& v, StepDraft& s) { s.release = Usages(v); }},
        {"type",
         [](const BoardValue& v, StepDraft& s) {
           auto text = v.NonEmptyString();
           for (char c : text) {
             if (!DockKeyboard::KeyFor(c)) v.Fail(std::string("no key of a US keyboard types '") + c + "'");
           }
           s.type = text;
         }},
        {"hold_ms", [](const BoardValue& v, StepDraft& s) { s.holdNs = v.Unsigned(1, kMsMax) * kNsPerMs; }},
        {"interval_ms", [](const BoardValue& v, StepDraft& s) { s.intervalNs = v.Unsigned(1, kMsMax) * kNsPerMs; }},
    });

std::vector<DockKeyEvent> Script(const BoardValue& v) {
  std::vector<DockKeyEvent> script;
  for (const auto& element : v.Elements("an array of dock key steps")) {
    StepDraft s;
    kStepSchema.Apply(element, s);
    int kinds = (s.press ? 1 : 0) + (s.release ? 1 : 0) + (s.type ? 1 : 0);
    if (kinds != 1) element.Fail("a dock key step needs exactly one of \"press\", \"release\" and \"type\"");
    if (s.release && s.holdNs) element.Fail("\"hold_ms\" goes with \"press\" or \"type\", not with \"release\"");
    if (s.intervalNs && !s.type) element.Fail("\"interval_ms\" goes with \"type\"");
    if (s.type) {
      auto steps = DockKeyboard::TypingSteps(*s.type, s.atNs, s.intervalNs.value_or(DockKeyboard::kTypeIntervalNs),
                                             s.holdNs.value_or(DockKeyboard::kTypeHoldNs), s.boot);
      script.insert(script.end(), steps.begin(), steps.end());
    } else if (s.press) {
      script.push_back({s.boot, s.atNs, *s.press, true});
      if (s.holdNs) script.push_back({s.boot, s.atNs + *s.holdNs, *s.press, false});
    } else {
      script.push_back({s.boot, s.atNs, *s.release, false});
    }
  }
  return script;
}

const BoardSchema<DockSettings> kDockSchema(
    "the dock",
    {
        {"attached", [](const BoardValue& v, DockSettings& d) { d.attached = v.Bool(); }},
        {"start", [](const BoardValue& v, DockSettings& d) { kStartSchema.Apply(v, d.start); }},
        {"report_id",
         [](const BoardValue& v, DockSettings& d) { d.keyboard.reportId = static_cast<std::uint8_t>(v.Unsigned(0, 0xFF, true)); }},
        {"report_descriptor",
         [](const BoardValue& v, DockSettings& d) {
           auto bytes = v.Hex();
           if (bytes.size() > 0xFFFF) v.Fail("a report descriptor has at most 65535 bytes");
           d.keyboard.reportDescriptor = std::move(bytes);
         }},
        {"hid_descriptor_length",
         [](const BoardValue& v, DockSettings& d) {
           d.keyboard.hidDescriptorLength = static_cast<std::uint16_t>(v.Unsigned(0, 0xFFFF, true));
         }},
        {"max_input_length",
         [](const BoardValue& v, DockSettings& d) {
           d.keyboard.maxInputLength = static_cast<std::uint16_t>(v.Unsigned(0, 0xFFFF, true));
         }},
        {"keys", [](const BoardValue& v, DockSettings& d) { d.keyboard.script = Script(v); }},
    });

}  // namespace

DeviceRegistration DockKeyboardDevice() {
  return {
      .name = kDockDevice,
      .settings = SettingsIn<DockSettings>(kDockDevice, kDockSchema),
      .needs = {"i2c", "gpio"},
      .make =
          [](const BoardConfig& config, BoardDevices& made) {
            auto settings = config.devices.Value<DockSettings>(kDockDevice);
            DockKeyboardConfig keyboard = settings.keyboard;
            keyboard.hidDescriptorRegister = settings.start.hidDescriptorRegister;
            auto model = std::make_unique<DockKeyboard>(std::move(keyboard));
            if (settings.attached) {
              made.Get<I2cControllers>("i2c").Bus(kDockKeyboardBus).Attach(kDockKeyboardAddress, model.get());
              auto& gpio = made.Get<GpioController>("gpio");
              model->SetAttentionLine([&gpio](bool high) { gpio.DriveInput(kDockKeyboardAttentionPin, high); });
            }
            return MakeDevice(std::move(model), {.powerOn = [](DockKeyboard& k, Platform& p) { k.Attach(p); },
                                                 .powerOff = [](DockKeyboard& k) { k.Detach(); }});
          },
      .wiring = {.buses = {{"i2c", kDockKeyboardBus, kDockKeyboardAddress}},
                 .lines = {{"gpio", kDockKeyboardAttentionPin, "attention"}}},
      .faults = {{"dock.no-ack", {"a dock keyboard that does not acknowledge its address", {}}},
                 {"dock.truncated-descriptor",
                  {"a dock keyboard that stops driving its report descriptor", {FaultParamNumber("bytes", 0xFFFF)}}}},
  };
}

}  // namespace vboard
