#include "Board/Files/DeviceSchemas.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "Board/Storage/NvramImage.h"
#include "Core/Hex.h"
#include "Devices/SystemControllerCommands.h"

namespace vboard {

namespace {
constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;

const BoardSchema<SpiFlashSettings> kSpiFlashSchema(
    "the SPI flash settings",
    {
        {"size_kb",
         [](const BoardValue& v, SpiFlashSettings& s) {
           auto kb = v.Unsigned(64, 64 * 1024);
           if (kb % 4) v.Fail("the flash size must be a multiple of 4 KiB");
           s.size = kb * 1024;
         }},
        {"nvram",
         [](const BoardValue& v, SpiFlashSettings& s) {
           if (v.Json().is_null()) {
             s.nvramStore = nullptr;
             return;
           }
           try {
             nvram::BuildFromJson(nlohmann::json::parse(v.Json().dump()));
           } catch (const std::exception& e) {
             v.Fail(e.what());
           }
           s.nvramStore = nlohmann::json::parse(v.Json().dump());
         }},
    });

// "nvram": a JSON store description, or the name of a raw image file of the
// store's size (a relative name starts at the board file's directory).
const BoardSchema<EmmcSettings> kEmmcSchema(
    "the eMMC settings",
    {
        {"nvram",
         [](const BoardValue& v, EmmcSettings& e) {
           if (v.Json().is_string()) {
             std::filesystem::path path = v.String();
             if (path.is_relative()) path = v.Context().directory / path;
             std::ifstream in(path, std::ios::binary);
             if (!in) v.Fail("cannot read the eMMC NVRAM image '" + path.string() + "'");
             std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             if (image.size() != nvram::kStoreSize) {
               v.Fail("the eMMC NVRAM image '" + path.string() + "' has " + std::to_string(image.size()) +
                      " bytes; it must have " + std::to_string(nvram::kStoreSize) + " (0x1F000)");
             }
             e.nvramImage = std::move(image);
             return;
           }
           if (!v.Json().is_object()) v.Expected("a store description (an object) or the name of an image file");
           auto description = nlohmann::json::parse(v.Json().dump());
           try {
             nvram::BuildFromJson(description);
           } catch (const std::exception& error) {
             v.Fail(error.what());
           }
           e.nvramStore = std::move(description);
           e.nvramImage.clear();
         }},
    });

// A hex number as a key, with or without 0x ("C7", "0xC7").
std::optional<unsigned> HexKey(const std::string& text, unsigned max) {
  std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > max) return std::nullopt;
  return value;
}

const BoardSchema<CommandAnswer> kAnswerSchema(
    "a command answer",
    {
        {"read_buffer",
         [](const BoardValue& v, CommandAnswer& a) {
           auto words = v.Elements("an array of up to four 32-bit read-buffer words");
           if (words.size() > 4) v.Fail("the read buffer holds four 32-bit words");
           std::array<std::uint32_t, 4> buffer{};
           for (std::size_t i = 0; i < words.size(); ++i) buffer[i] = static_cast<std::uint32_t>(words[i].Unsigned(0, kU32Max, true));
           a.readBuffer = buffer;
         }},
        {"code", [](const BoardValue& v, CommandAnswer& a) { a.code = static_cast<std::uint8_t>(v.Unsigned(0, 0xFF, true)); }},
        {"error", [](const BoardValue& v, CommandAnswer& a) { a.error = v.Bool(); }},
        {"latency_ns", [](const BoardValue& v, CommandAnswer& a) { a.latencyNs = v.Unsigned(0, 10'000'000'000ull); }},
    });

// "answers": {"0xC7": {...}, "0xEF:3": {...}}: by command, or command and sub-command.
void AnswerSettings(const BoardValue& v, SystemControllerConfig& c) {
  std::vector<std::string> served;
  for (auto command : SystemControllerCommands::Served()) served.push_back(Hex(command));
  for (const auto& [key, value] : v.Members("an object of command answers by \"command\" or \"command:sub-command\"")) {
    auto colon = key.find(':');
    auto command = HexKey(key.substr(0, colon), 0xFF);
    std::optional<unsigned> sub;
    if (colon != std::string::npos) sub = HexKey(key.substr(colon + 1), 0xF);
    if (!command || (colon != std::string::npos && !sub)) {
      value.Fail("not a command; write it in hex as \"0xC7\", or with a sub-command as \"0xEF:3\"");
    }
    const auto& list = SystemControllerCommands::Served();
    if (std::find(list.begin(), list.end(), *command) == list.end()) {
      value.Fail("the controller takes answers for the commands " + JoinNames(served));
    }
    CommandAnswer answer;
    kAnswerSchema.Apply(value, answer);
    std::optional<std::uint8_t> subKey;
    if (sub) subKey = static_cast<std::uint8_t>(*sub);
    c.answers[{static_cast<std::uint8_t>(*command), subKey}] = answer;
  }
}

// "pmic_registers": {"0x0050": 18, ...}: the PMIC's registers by number.
void PmicSettings(const BoardValue& v, SystemControllerConfig& c) {
  for (const auto& [key, value] : v.Members("an object of PMIC registers by number")) {
    auto reg = HexKey(key, 0xFFFF);
    if (!reg) value.Fail("not a PMIC register; write its number in hex, from 0x0000 to 0xFFFF");
    c.pmicRegisters[static_cast<std::uint16_t>(*reg)] = static_cast<std::uint8_t>(value.Unsigned(0, 0xFF, true));
  }
}

const BoardSchema<TpmConfig> kTpmSchema(
    "the TPM settings", {
                            {"present", [](const BoardValue& v, TpmConfig& t) { t.present = v.Bool(); }},
                        });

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
           c.recordLength = static_cast<std::uint32_t>(v.Unsigned(0, 0x2000, true));
         }},
        {"answers", AnswerSettings},
        {"pmic_registers", PmicSettings},
    });

const BoardSchema<SecurityEngineConfig> kSecurityEngineSchema(
    "the security engine settings",
    {
        {"firmware_shadow_status",
         [](const BoardValue& v, SecurityEngineConfig& c) {
           c.firmwareShadowStatus = static_cast<std::uint32_t>(v.Unsigned(0, kU32Max, true));
         }},
        {"rpmb_clear_result",
         [](const BoardValue& v, SecurityEngineConfig& c) {
           c.rpmbClearResult = static_cast<std::uint32_t>(v.Unsigned(0, kU32Max, true));
         }},
        {"message_ns", [](const BoardValue& v, SecurityEngineConfig& c) { c.messageNs = v.Unsigned(0, 10'000'000'000ull); }},
        {"hash_per_byte_ns", [](const BoardValue& v, SecurityEngineConfig& c) { c.hashPerByteNs = v.Unsigned(0, 1'000'000); }},
    });

// "message_bus": {"0x02:0x08": value, ...}: message-bus registers by port and register.
void MessageBusSettings(const BoardValue& v, PciExpressConfig& c) {
  for (const auto& [key, value] : v.Members("an object of message-bus registers by \"port:register\"")) {
    unsigned port = 0, reg = 0;
    char tail = 0;
    if (std::sscanf(key.c_str(), "%x:%x%c", &port, &reg, &tail) != 2 || port > 0xFF || reg > 0xFF) {
      value.Fail("not a message-bus register; write it as \"port:register\" in hex, such as \"0x02:0x08\"");
    }
    c.messageBus[{static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(reg)}] =
        static_cast<std::uint32_t>(value.Unsigned(0, kU32Max, true));
  }
}

const BoardSchema<PciExpressConfig> kPcieSchema(
    "the PCI Express settings", {
                                    {"message_bus", MessageBusSettings},
                                });

BoardField<nlohmann::json> Param(const char* name, std::uint64_t max) {
  return {name, [name, max](const BoardValue& v, nlohmann::json& p) { p[name] = v.Unsigned(0, max, true); }};
}

BoardField<nlohmann::json> Flag(const char* name) {
  return {name, [name](const BoardValue& v, nlohmann::json& p) { p[name] = v.Bool(); }};
}

BoardField<nlohmann::json> Mode(std::vector<std::string> modes) {
  return {"mode", [modes](const BoardValue& v, nlohmann::json& p) {
            auto mode = v.String();
            for (const auto& m : modes) {
              if (m == mode) {
                p["mode"] = mode;
                return;
              }
            }
            v.Expected("one of " + JoinNames(modes));
          }};
}
}  // namespace

const std::vector<DeviceSchema>& DeviceSchemas() {
  static const std::vector<DeviceSchema> schemas = {
      {"spi_flash", [](const BoardValue& v, BoardConfig& c) { kSpiFlashSchema.Apply(v, c.spiFlash); }},
      {"emmc", [](const BoardValue& v, BoardConfig& c) { kEmmcSchema.Apply(v, c.emmc); }},
      {"pcie", [](const BoardValue& v, BoardConfig& c) { kPcieSchema.Apply(v, c.pcie); }},
      {"security_engine", [](const BoardValue& v, BoardConfig& c) { kSecurityEngineSchema.Apply(v, c.securityEngine); }},
      {"system_controller",
       [](const BoardValue& v, BoardConfig& c) { kSystemControllerSchema.Apply(v, c.systemController); }},
      {"tpm", [](const BoardValue& v, BoardConfig& c) { kTpmSchema.Apply(v, c.tpm); }},
  };
  return schemas;
}

const std::vector<FaultPointSchema>& FaultPointSchemas() {
  static const std::vector<FaultPointSchema> schemas = {
      {"spi.program", {"an SPI program fault", {Mode({"ignore", "power-cut"}), Param("after_bytes", kU32Max)}}},
      {"spi.read", {"an SPI read fault", {Mode({"corrupt"}), Param("xor", 0xFF)}}},
      {"mailbox.error", {"a mailbox error", {Param("command", 0xFF), Param("sub", 0xF)}}},
      {"mailbox.busy",
       {"a mailbox that stays busy", {Param("command", 0xFF), Param("sub", 0xF), Param("reads", kU32Max), Flag("forever")}}},
      {"mailbox.no-completion", {"a completion flag never set", {Param("command", 0xFF), Param("sub", 0xF)}}},
      {"security-engine.hash", {"a security engine hash that fails", {Param("result", kU32Max)}}},
  };
  return schemas;
}

}  // namespace vboard
