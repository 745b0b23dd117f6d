// The touch controller on I2C bus 0: application address and bootloader
// address. Its state (mode, firmware, stored configuration and serial data)
// is the board directory's touch.json.
#include "Board/Files/DeviceSchemas.h"
#include "Board/Storage/TouchFirmwareFiles.h"
#include "Core/HostFile.h"
#include "Core/Platform.h"
#include "Devices/I2cController.h"
#include "Devices/TouchController.h"

namespace vboard {

namespace {

// One constant names the device, files its settings and looks them up again in make. The last two
// have to agree, or make would ask for settings under a key where none were stored.
constexpr const char* kDevice = "touch";
constexpr const char* kStateFile = "touch.json";

// The entries write to two places: those under s.initial describe the state the controller starts
// with, while presence and the three length limits sit directly in the settings.
const BoardSchema<TouchControllerSettings> kTouchSchema(
    "the touch controller settings",
    {
        {"present", [](const BoardValue& v, TouchControllerSettings& s) { s.present = v.Bool(); }},
        {"mode",
         [](const BoardValue& v, TouchControllerSettings& s) {
           auto mode = v.String();
           // Checked before the conversion to a flag, since the comparison below would turn a
           // misspelled mode into application mode.
           if (mode != "application" && mode != "bootloader") v.Fail("the mode is \"application\" or \"bootloader\"");
           s.initial.bootloader = mode == "bootloader";
         }},
        {"variant", [](const BoardValue& v, TouchControllerSettings& s) { s.initial.variant = std::uint8_t(v.Unsigned(0, 0xFF, true)); }},
        {"version", [](const BoardValue& v, TouchControllerSettings& s) { s.initial.version = std::uint8_t(v.Unsigned(0, 0xFF, true)); }},
        {"build", [](const BoardValue& v, TouchControllerSettings& s) { s.initial.build = std::uint8_t(v.Unsigned(0, 0xFF, true)); }},
        {"family", [](const BoardValue& v, TouchControllerSettings& s) { s.initial.family = std::uint8_t(v.Unsigned(0, 0xFF, true)); }},
        {"configuration",
         [](const BoardValue& v, TouchControllerSettings& s) {
           auto which = v.String();
           if (which == "wintek" || which == "cando") {
             // The configuration and the serial data are taken from the same state, so the two
             // belong to the same panel.
             auto state = touchfiles::UpToDateState(which == "wintek" ? touchfiles::Panel::Wintek : touchfiles::Panel::Cando);
             s.initial.config = state.config;
             s.initial.serialData = state.serialData;
           } else if (which == "blank") {
             // A blank controller still has a configuration of full size, filled with zeros, but
             // its serial data is empty. Both are set, so nothing of an earlier value remains.
             s.initial.config.assign(TouchController::ConfigSize(), 0);
             s.initial.serialData.clear();
           } else {
             v.Fail("the configuration is \"wintek\", \"cando\" or \"blank\"");
           }
         }},
        {"max_input_length",
         [](const BoardValue& v, TouchControllerSettings& s) { s.maxInputLength = std::uint16_t(v.Unsigned(16, 255)); }},
        {"max_output_length",
         [](const BoardValue& v, TouchControllerSettings& s) { s.maxOutputLength = std::uint16_t(v.Unsigned(16, 255)); }},
        {"hid_descriptor_length",
         [](const BoardValue& v, TouchControllerSettings& s) { s.descriptorLength = std::uint16_t(v.Unsigned(2, 255)); }},
    });

// Reads the state file as text and leaves the parsing to the controller. Text it refuses comes out
// as a HostFileError, the same type the file helpers throw, so a caller has one kind of failure to
// handle.
void Load(TouchController& touch, const std::filesystem::path& file) {
  auto bytes = ReadRegularFile(file, "the touch controller state");
  try {
    touch.LoadText(std::string(bytes.begin(), bytes.end()));
  } catch (const std::invalid_argument& e) {
    // The first argument is the full message with the file's path, the second the bare problem
    // without it.
    throw HostFileError(file.string() + ": " + e.what(), e.what());
  }
}

// The inverse of Load: the text from SaveText is what LoadText has to accept on a later run.
// ReplaceFile wants the folder and the file name separately, hence the split of the path.
void Save(const TouchController& touch, const std::filesystem::path& file) {
  auto text = touch.SaveText();
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  ReplaceFile(file.parent_path(), file.filename().string(), bytes, "the touch controller state");
}

}  // namespace

// Describes the device to the registry: its settings, the devices it depends on, how it is made,
// and the hooks that load, save and power it.
DeviceRegistration TouchControllerDevice() {
  return {
      .name = kDevice,
      .settings = SettingsIn<TouchControllerSettings>(std::string(kDevice), kTouchSchema),
      .needs = {"i2c"},
      .make =
          [](const BoardConfig& config, BoardDevices& made) {
            // Fetched by type as well as by name, so the type here must be the one given to
            // SettingsIn above.
            auto settings = config.devices.Value<TouchControllerSettings>(kDevice);
            auto touch = std::make_unique<TouchController>(settings);
            // One target at both addresses; it NACKs the one its mode does not
            // serve. A board without the controller has nothing at either.
            if (settings.present) {
              // The bus gets a raw pointer and the same object for both addresses. This has to
              // happen before the std::move below, which leaves touch empty; the object itself
              // stays where it is on the heap, so the pointers remain good for as long as the
              // device lives.
              auto& bus = made.Get<I2cControllers>("i2c").Bus(TOUCH_I2C_BUS);
              bus.Attach(TOUCH_APP_ADDRESS, touch.get());
              bus.Attach(TOUCH_BOOTLOADER_ADDRESS, touch.get());
            }
            // The device is made even when it is not present. Such a board still has the object
            // with its load, save and power hooks, just not on the bus.
            return MakeDevice(std::move(touch),
                              {.provision = [](TouchController& t, const BoardConfig&) { t.Provision(); },
                               .load = Load,
                               .save = Save,
                               .powerOn = [](TouchController& t, Platform& p) { t.Attach(p); },
                               .powerOff = [](TouchController& t) { t.Detach(); }});
          },
      .stateFile = kStateFile,
      .wiring = {.buses = {{"i2c", TOUCH_I2C_BUS, TOUCH_APP_ADDRESS}, {"i2c", TOUCH_I2C_BUS, TOUCH_BOOTLOADER_ADDRESS}}},
      .faults = {{"touch.nack", {"a touch controller NACK", {}}},
                 {"touch.frame", {"a touch firmware frame the bootloader fails", {}}},
                 {"touch.power-cut", {"a power cut after a touch firmware frame", {}}}},
  };
}

}  // namespace vboard
