// The embedded controller: an I2C target on bus EC_I2C_BUS at EC_I2C_ADDRESS
// whose answer line drives SoC GPIO GPIO_PIN_EC_ANSWER; its 512 KiB flash is
// the board directory's ec-flash.bin. A new board's flash holds the EC
// firmware and the key firmware of the versions its settings name.
#include "Board/Files/DeviceSchemas.h"
#include "Board/Storage/EcImages.h"
#include "Core/HostFile.h"
#include "Core/Platform.h"
#include "Devices/EmbeddedController.h"
#include "Devices/GpioController.h"
#include "Devices/I2cController.h"

namespace vboard {

namespace {
// Board-file values pass through kSchema into an EmbeddedControllerSettings, which the make hook
// and Provision each read back from the configuration under kName. The make hook builds the model
// with its latencies and connects it to the I2C bus and the GPIO controller, so both must be made
// before it. The storage hooks share the flash array: Provision fills it from the settings, Load
// replaces it whole from a file and Save writes it out whole.
constexpr const char* kName = "embedded_controller";

// The field is a template argument rather than a function argument, so each use gets its own
// setter and the lambda captures nothing. A value may run from 0 to 10,000,000,000, which is ten
// seconds in nanoseconds.
template <std::uint64_t EcTiming::*Field>
BoardField<EmbeddedControllerSettings> Latency(const char* name) {
  return {name, [](const BoardValue& v, EmbeddedControllerSettings& s) { s.timing.*Field = v.Unsigned(0, 10'000'000'000ull); }};
}

const BoardSchema<EmbeddedControllerSettings> kSchema(
    "the embedded controller settings",
    {
        {"present", [](const BoardValue& v, EmbeddedControllerSettings& s) { s.present = v.Bool(); }},
        {"ec1_version",
         [](const BoardValue& v, EmbeddedControllerSettings& s) {
           auto text = v.String();
           if (text.size() > EC_VERSION_MAX_CHARS) v.Fail("an EC version text has at most 31 characters");
           if (text.find('\0') != std::string::npos) v.Fail("an EC version text holds no NUL");
           s.ec1Version = text;
         }},
        {"winkey_version",
         [](const BoardValue& v, EmbeddedControllerSettings& s) {
           // The range ends at 0xFFFF, so the cast to 16 bits loses nothing.
           s.winKeyVersion = static_cast<std::uint16_t>(v.Unsigned(0, 0xFFFF, true));
         }},
        Latency<&EcTiming::answerNs>("answer_ns"),
        Latency<&EcTiming::enterNs>("enter_ns"),
        Latency<&EcTiming::eraseNs>("erase_ns"),
        Latency<&EcTiming::programNs>("program_ns"),
        Latency<&EcTiming::checksumNs>("checksum_ns"),
    });

void Provision(EmbeddedController& ec, const BoardConfig& config) {
  auto settings = config.devices.Value<EmbeddedControllerSettings>(kName);
  // The fill comes first so that the bytes neither image covers hold 0xFF, the erased value of NOR
  // flash; after the two placements it would wipe them.
  std::fill(ec.Flash().begin(), ec.Flash().end(), 0xFF);
  ec::PlaceEc1(ec.Flash(), ec::Ec1Image(settings.ec1Version, kEcProvisionedImageSeed));
  ec::PlaceWinKey(ec.Flash(), ec::WinKeyImage(settings.winKeyVersion, kEcProvisionedImageSeed));
}

void Load(EmbeddedController& ec, const std::filesystem::path& file) {
  auto image = ReadRegularFile(file, "the EC flash image");
  // The sizes must be equal, since the copy below is bounded by the file alone: a longer file
  // would write past the flash, and a shorter one would leave the old bytes in its tail.
  if (image.size() != ec.Flash().size()) {
    std::string problem = "it holds " + std::to_string(image.size()) + " bytes; the EC flash is " +
                          std::to_string(ec.Flash().size()) + " bytes";
    // The error carries two texts: the full message with the path, and the bare problem for a
    // caller that names the file itself.
    throw HostFileError("EC flash image " + file.string() + " holds " + std::to_string(image.size()) +
                            " bytes; the EC flash is " + std::to_string(ec.Flash().size()) + " bytes",
                        problem);
  }
  std::copy(image.begin(), image.end(), ec.Flash().begin());
}

void Save(const EmbeddedController& ec, const std::filesystem::path& file) {
  ReplaceFile(file.parent_path(), file.filename().string(), ec.Flash(), "the EC flash image");
}
}  // namespace

DeviceRegistration EmbeddedControllerDevice() {
  using Params = std::vector<BoardField<nlohmann::json>>;
  // Puts the "command" parameter before a fault's own ones: "ec.busy" takes just the command,
  // while "ec.pec-error" takes the command and then "xor".
  auto filter = [](Params more = {}) {
    Params params = {FaultParamNumber("command", 0xFF)};
    params.insert(params.end(), more.begin(), more.end());
    return params;
  };
  return {
      .name = kName,
      .settings = SettingsIn<EmbeddedControllerSettings>(kName, kSchema),
      .needs = {"i2c", "gpio"},
      .make =
          [](const BoardConfig& config, BoardDevices& made) {
            auto settings = config.devices.Value<EmbeddedControllerSettings>(kName);
            auto ec = std::make_unique<EmbeddedController>(settings.timing);
            // An absent controller is still built, with its flash and answer line; it just has no
            // target at its bus address.
            if (settings.present) made.Get<I2cControllers>("i2c").Bus(EC_I2C_BUS).Attach(EC_I2C_ADDRESS, ec.get());
            auto& gpio = made.Get<GpioController>("gpio");
            // The callback keeps a reference to the GPIO controller after this hook returns, so
            // that model must live as long as this one can drive the line.
            ec->SetAnswerLine([&gpio](bool level) { gpio.DriveInput(GPIO_PIN_EC_ANSWER, level); });
            return MakeDevice(std::move(ec), {.provision = Provision,
                                              .load = Load,
                                              .save = Save,
                                              .powerOn = [](EmbeddedController& e, Platform& p) { e.Attach(p); },
                                              .powerOff = [](EmbeddedController& e) { e.Detach(); }});
          },
      .stateFile = "ec-flash.bin",
      .wiring = {.buses = {{"i2c", EC_I2C_BUS, EC_I2C_ADDRESS}}, .lines = {{"gpio", GPIO_PIN_EC_ANSWER, "answer"}}},
      .faults = {{"ec.no-edge", {"an EC answer without its edge", filter()}},
                 {"ec.busy", {"an EC that answers busy", filter()}},
                 {"ec.refuse", {"an EC that refuses a record", filter()}},
                 {"ec.pec-error", {"an EC answer with a wrong PEC", filter({FaultParamNumber("xor", 0xFF)})}},
                 {"ec.bad-block", {"an EC flash block that keeps nothing programmed", filter({FaultParamNumber("address", EC_FLASH_SIZE - 1)})}},
                 {"ec.power-cut", {"a power cut while the EC programs", filter({FaultParamNumber("after_bytes", kBoardU32Max)})}}},
  };
}

}  // namespace vboard
