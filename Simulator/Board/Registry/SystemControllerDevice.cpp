// The system controller's IPC mailbox page, and the SPI flash it drives. Its
// board-file settings also carry the answers and PMIC registers of its host
// services (ControllerCommandsDevice.cpp).
#include <algorithm>
#include <charconv>
#include <optional>

#include "Board/Files/DeviceSchemas.h"
#include "Core/Hex.h"
#include "Core/Platform.h"
#include "Devices/SystemController.h"
#include "Devices/SystemControllerCommands.h"

#include <Platform/IpcCommands.h>

namespace vboard {

namespace {
// A hex number as a key, with or without 0x ("C7", "0xC7").
std::optional<unsigned> HexKey(const std::string& text, unsigned max) {
  // std::from_chars in base 16 does not accept a "0x" prefix, so it is cut off first. rfind with
  // position 0 matches at the start of the text alone: "0xC7" and "C7" both reach the parser as
  // "C7", giving 199.
  std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // from_chars stops quietly at the first character that is not a hex digit, so the end pointer
  // has to be compared as well: "C7g" would otherwise pass as 0xC7. A bare "0x" leaves no digits
  // and is refused too.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > max) return std::nullopt;
  return value;
}

// Each entry sets one member of the CommandAnswer it is handed, so a setting left out of the board
// file keeps that member's default.
const BoardSchema<CommandAnswer> kAnswerSchema(
    "a command answer",
    {
        {"read_buffer",
         [](const BoardValue& v, CommandAnswer& a) {
           auto words = v.Elements("an array of up to four 32-bit read-buffer words");
           // This check has to come before the loop, which indexes the four-element buffer by word
           // number. A shorter list is allowed: two words fill the first two slots and the others
           // stay zero.
           if (words.size() > 4) v.Fail("the read buffer holds four 32-bit words");
           std::array<std::uint32_t, 4> buffer{};
           for (std::size_t i = 0; i < words.size(); ++i) buffer[i] = static_cast<std::uint32_t>(words[i].Unsigned(0, kBoardU32Max, true));
           a.readBuffer = buffer;
         }},
        {"code", [](const BoardValue& v, CommandAnswer& a) { a.code = static_cast<std::uint8_t>(v.Unsigned(0, 0xFF, true)); }},
        {"error", [](const BoardValue& v, CommandAnswer& a) { a.error = v.Bool(); }},
        {"latency_ns", [](const BoardValue& v, CommandAnswer& a) { a.latencyNs = v.Unsigned(0, 10'000'000'000ull); }},
    });

// "answers": {"0xC7": {...}, "0xEF:3": {...}}: by command, or command and sub-command.
void AnswerSettings(const BoardValue& v, SystemControllerConfig& c) {
  // The host services and the PMIC's command take configured answers.
  std::vector<std::uint8_t> list = SystemControllerCommands::Served();
  // The PMIC command is added to this local list, so the check below accepts it along with the
  // host services' commands.
  list.push_back(IPC_CMD_PMIC);
  std::vector<std::string> served;
  for (auto command : list) served.push_back(Hex(command));
  for (const auto& [key, value] : v.Members("an object of command answers by \"command\" or \"command:sub-command\"")) {
    auto colon = key.find(':');
    // Without a colon, find returns npos and substr(0, npos) is the whole key. "0xEF:3" splits
    // into command 0xEF and sub-command 3.
    auto command = HexKey(key.substr(0, colon), 0xFF);
    std::optional<unsigned> sub;
    if (colon != std::string::npos) sub = HexKey(key.substr(colon + 1), 0xF);
    // An empty sub means either that no sub-command was written or that it did not parse, and the
    // colon tells the two apart. So "0xEF:" and "0xEF:10" (0x10 is above 0xF) are refused, while
    // "0xEF" is accepted. The dereferences further down rely on Fail not returning.
    if (!command || (colon != std::string::npos && !sub)) {
      value.Fail("not a command; write it in hex as \"0xC7\", or with a sub-command as \"0xEF:3\"");
    }
    if (std::find(list.begin(), list.end(), *command) == list.end()) {
      value.Fail("the controller takes answers for the commands " + JoinNames(served));
    }
    // A fresh answer for each key, so no setting carries over from the previous one.
    CommandAnswer answer;
    kAnswerSchema.Apply(value, answer);
    std::optional<std::uint8_t> subKey;
    if (sub) subKey = static_cast<std::uint8_t>(*sub);
    // The key keeps "no sub-command" apart from sub-command 0. Spellings of the same number meet
    // here: "C7" and "0xC7" name one entry, and the one visited later replaces the other.
    c.answers[{static_cast<std::uint8_t>(*command), subKey}] = answer;
  }
}

// "pmic_registers": {"0x0050": 18, ...}: the PMIC's registers by number.
void PmicSettings(const BoardValue& v, SystemControllerConfig& c) {
  // Keys are read as hex even without a prefix, while the values are ordinary board numbers of one
  // byte: "0x0050": 18 puts 0x12 into register 0x50.
  for (const auto& [key, value] : v.Members("an object of PMIC registers by number")) {
    auto reg = HexKey(key, 0xFFFF);
    if (!reg) value.Fail("not a PMIC register; write its number in hex, from 0x0000 to 0xFFFF");
    c.pmicRegisters[static_cast<std::uint16_t>(*reg)] = static_cast<std::uint8_t>(value.Unsigned(0, 0xFF, true));
  }
}

// Makes the schema entry for one latency member. The member is a template argument, so the lambda
// captures nothing and one function serves all the latency settings. The ceiling of 10'000'000'000
// ns is ten seconds.
template <std::uint64_t SystemControllerConfig::*Field>
BoardField<SystemControllerConfig> Latency(const char* name) {
  return {name, [](const BoardValue& v, SystemControllerConfig& c) { c.*Field = v.Unsigned(0, 10'000'000'000ull); }};
}

const BoardSchema<SystemControllerConfig> kSystemControllerSchema(
    "the system controller settings",
    {
        Latency<&SystemControllerConfig::commandNs>("command_ns"),
        Latency<&SystemControllerConfig::spiSetupNs>("spi_setup_ns"),
        Latency<&SystemControllerConfig::spiReadPerByteNs>("spi_read_per_byte_ns"),
        Latency<&SystemControllerConfig::spiProgramPerPageNs>("spi_program_per_page_ns"),
        Latency<&SystemControllerConfig::spiEraseNs>("spi_erase_ns"),
        Latency<&SystemControllerConfig::resetDelayNs>("reset_delay_ns"),
        {"record_length",
         [](const BoardValue& v, SystemControllerConfig& c) {
           // The upper bound is 0x2000, or 8192, so the narrowing to 32 bits loses nothing.
           c.recordLength = static_cast<std::uint32_t>(v.Unsigned(0, 0x2000, true));
         }},
        {"answers", AnswerSettings},
        {"pmic_registers", PmicSettings},
    });
}  // namespace

DeviceRegistration SystemControllerDevice() {
  using Params = std::vector<BoardField<nlohmann::json>>;
  // Builds a fault's parameter list: the command and sub-command come first for each mailbox
  // fault, then whatever that fault adds, such as "reads" and "forever" for the busy one.
  auto filter = [](Params more = {}) {
    Params params = {FaultParamNumber("command", 0xFF), FaultParamNumber("sub", 0xF)};
    params.insert(params.end(), more.begin(), more.end());
    return params;
  };
  // "spi_flash" is listed under needs because make fetches that device from the ones already made
  // and hands it to the controller's constructor.
  return {
      .name = "system_controller",
      .settings = SettingsIn(&BoardConfig::systemController, kSystemControllerSchema),
      .needs = {"spi_flash"},
      .make =
          [](const BoardConfig& config, BoardDevices& made) {
            return MakeDevice(
                std::make_unique<SystemController>(made.Get<SpiNorFlash>("spi_flash"), config.systemController),
                {.powerOn = [](SystemController& c, Platform& p) { c.Attach(p); },
                 .powerOff = [](SystemController& c) { c.Detach(); }});
          },
      .wiring = {.mmio = {{kMailboxBase, kMailboxSize}}, .mailboxCommands = {IPC_CMD_SPI, IPC_CMD_WARM_RESET, IPC_CMD_COLD_RESET, IPC_CMD_SHUTDOWN, IPC_CMD_GLOBAL_RESET}},
      .faults = {{"mailbox.error", {"a mailbox error", filter()}},
                 {"mailbox.busy",
                  {"a mailbox that stays busy", filter({FaultParamNumber("reads", kBoardU32Max), FaultParamFlag("forever")})}},
                 {"mailbox.no-completion", {"a completion flag never set", filter()}},
                 {"mailbox.late",
                  {"a mailbox that completes late", filter({FaultParamNumber("delay_ns", 10'000'000'000ull)})}}},
  };
}

}  // namespace vboard
