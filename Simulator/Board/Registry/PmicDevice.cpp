// The PMIC behind the system controller's command 0xFF (Devices/Pmic.h). Its
// registers at the board's making are the system controller's
// "pmic_registers" setting; afterwards they live in the board's pmic.json,
// since the PMIC keeps them while the SoC is off.
#include <string>

#include <nlohmann/json.hpp>

#include "Board/Registry/DeviceRegistry.h"
#include "Core/Hex.h"
#include "Core/HostFile.h"
#include "Core/Platform.h"
#include "Devices/Pmic.h"

#include <Platform/IpcCommands.h>

namespace vboard {
namespace {

// Keeps the PMIC's registers in a JSON object that maps hexadecimal register numbers to byte
// values, written by Save and read by Load. Load collects the registers in a map of its own and
// hands them to the model once the whole file has passed, so a bad file leaves the model as it
// was. The model is built on the system controller, which must be made first.
constexpr const char* kStateFile = "pmic.json";

void Load(Pmic& pmic, const std::filesystem::path& file) {
  const std::string text = ReadRegularText(file, "the PMIC state");
  std::map<std::uint16_t, std::uint8_t> registers;
  try {
    const auto json = nlohmann::json::parse(text);
    for (const auto& [key, value] : json.at("registers").items()) {
      // Base 16 accepts a key with or without "0x", and a key that starts with no hex digit
      // throws. The wide result keeps 0x10000 visible to the range check instead of wrapping it to
      // register 0.
      const unsigned long reg = std::stoul(key, nullptr, 16);
      // The type test refuses negative numbers, fractions and strings, and it runs before get()
      // reads the value.
      if (reg > 0xFFFF || !value.is_number_unsigned() || value.get<std::uint64_t>() > 0xFF) {
        throw std::invalid_argument("register " + key + " is not a 16-bit number with a byte value");
      }
      registers[static_cast<std::uint16_t>(reg)] = static_cast<std::uint8_t>(value.get<std::uint64_t>());
    }
  } catch (const std::exception& e) {
    // Parse errors, a missing "registers" and refused entries all end here as one HostFileError; a
    // failure to read the file is thrown outside the try and passes unchanged.
    throw HostFileError(file.string() + ": " + e.what(), e.what());
  }
  pmic.Restore(std::move(registers));
}

void Save(const Pmic& pmic, const std::filesystem::path& file) {
  // Starting from an explicit object makes an empty register set come out as {} rather than null.
  nlohmann::ordered_json registers = nlohmann::ordered_json::object();
  for (const auto& [reg, value] : pmic.Registers()) registers[Hex(reg)] = value;
  const std::string text = nlohmann::ordered_json{{"registers", registers}}.dump(2) + "\n";
  ReplaceFile(file.parent_path(), file.filename().string(), std::vector<std::uint8_t>(text.begin(), text.end()),
              "the PMIC state");
}

}  // namespace

DeviceRegistration PmicDevice() {
  return {
      .name = "pmic",
      .needs = {"system_controller"},
      .make =
          [](const BoardConfig&, BoardDevices& made) {
            return MakeDevice(std::make_unique<Pmic>(made.Get<SystemController>("system_controller")),
                              {.load = Load,
                               .save = Save,
                               .state = [](const Pmic& p) {
                                 return nlohmann::ordered_json{{"backlight_on", p.BacklightOn()},
                                                               {"panel_power_on", p.PanelPowerOn()},
                                                               {"pwm_divisor", p.PwmDivisor()},
                                                               {"pwm_duty", p.PwmDuty()}};
                               }});
          },
      .stateFile = kStateFile,
      .wiring = {.mailboxCommands = {IPC_CMD_PMIC}},
  };
}

}  // namespace vboard
