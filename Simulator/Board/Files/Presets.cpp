#include "Board/Files/Presets.h"

#include <algorithm>

#include "Board/Files/BoardSchema.h"
#include "Board/Services/DockConsole.h"
#include "Board/Services/GraphicsController.h"
#include "Board/Storage/NvramImage.h"
#include "Board/Storage/TestCapsule.h"
#include "Board/Storage/IdentityBackupImage.h"
#include "Board/Storage/TouchFirmwareFiles.h"
#include "Devices/GpioController.h"
#include "Devices/TouchController.h"
#include "Board/Storage/EcImages.h"
#include "Core/Events.h"
#include "Core/HostFile.h"
#include "Core/ImageLoader.h"
#include "Core/Trace.h"
#include "Core/GuidText.h"
#include "Devices/EmbeddedController.h"
#include "Devices/GpioController.h"
#include "Devices/EdidEeprom.h"

#include <Platform/PlatformPcds.h>
#include <Platform/SetupPolicy.h>
#include <Platform/Vbt.h>
#include <Platform/SetupUpdateFlags.h>
#include <Platform/EmbeddedController.h>

namespace vboard {

namespace {
const EFI_GUID kSetupVariableGuid = SETUP_VARIABLE_GUID;

// The defaults of the setup engine's "Setup" variable on this board. The
// eMMC default store and a provisioned SPI store carry the same ones, so the
// early selection finds them in agreement.
const nlohmann::json kStockSetupDefaults = {{"size", nvram::kSetupSize}};

const EFI_GUID kSetupEngineVariableGuid = SETUP_ENGINE_VARIABLE_GUID;

// A store description whose "Setup" variable holds `setup` (a hex string,
// {"size": n, "bytes": {...}}, or "setup_defaults"), beside the setup
// engine's "ZOLPVESetup" (zeroes), whose update byte the device updaters set.
nlohmann::json StoreWithSetup(nlohmann::json setup) {
  return {{"setup_defaults", kStockSetupDefaults},
          {"variables", nlohmann::json::array({{{"name", "Setup"},
                                                {"guid", GuidToString(kSetupVariableGuid)},
                                                {"attributes", 7u},
                                                {"data", std::move(setup)}},
                                               {{"name", "ZOLPVESetup"},
                                                {"guid", GuidToString(kSetupEngineVariableGuid)},
                                                {"attributes", 7u},
                                                {"data", {{"size", SETUP_ENGINE_VARIABLE_SIZE}}}}})}};
}

// The firmware of the stock board, in dispatch order. Each image joins its
// list here once it is built.
const std::vector<std::string> kStockPeiImages = {"SpiNvStorePei"};
const std::vector<std::string> kStockDxeImages = {"SpiNvStore",       "RpmbDataDxe",     "BoardAddonDxe",
                                                  "NvIdentityBackup", "EsrtPublishDxe",  "RomImageCheckDxe",
                                                  "HashServiceDxe",   "TouchFwUpdateDxe", "EcFwUpdateDxe",
                                                  "I2cKeyboardDxe",   "GfxOutputDxe"};

// The platform settings the early NVRAM selection sends to the system
// controller: tokens PCD_TOKEN_SETTINGS_FIRST to _LAST, each of the width its
// field of the record has.
void AddPlatformSettings(BoardConfig& config) {
  const std::pair<std::uint64_t, std::uint64_t> bytes[] = {
      {4, 1}, {8, 0}, {12, 1}, {13, 2}, {15, 0}, {20, 1}, {21, 3}, {23, 0}, {24, 1}, {26, 0}, {32, 1},
  };
  const std::pair<std::uint64_t, std::uint64_t> words[] = {
      {3, 2048}, {5, 100000}, {6, 10000}, {7, 100}, {9, 800},  {10, 300}, {11, 400}, {14, 3000}, {16, 1500},
      {17, 50},  {18, 0},     {19, 1},    {22, 60}, {27, 8000}, {28, 16}, {29, 600}, {30, 4},    {31, 200},
  };
  for (const auto& [token, value] : bytes) config.pcds[token] = PcdToken{PcdType::U8, value, {}};
  for (const auto& [token, value] : words) config.pcds[token] = PcdToken{PcdType::U32, value, {}};
  std::string text = "KP630X platform settings";
  std::vector<std::uint8_t> buffer(text.begin(), text.end());
  buffer.resize(32, 0);
  config.pcds[PCD_TOKEN_SETTINGS_BYTES] = PcdToken{PcdType::Pointer, 0, buffer};
}

BoardConfig Stock() {
  BoardConfig config;
  config.peiImages = kStockPeiImages;
  config.dxeImages = kStockDxeImages;
  // A firmware update or a setting change resets the board; let it come up
  // again a few times before the run stops.
  config.maxBoots = 4;
  // The platform's configuration database: the address of the security
  // engine's status page.
  config.pcds[PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE] = PcdToken{PcdType::U64, config.securityEngine.statusPage, {}};
  // Tokens the board configuration driver clears (8-bit) and fills from the
  // setup policy (32-bit); Setup byte 0x25 also decides how mailbox command
  // 0xCA waits.
  for (std::uint64_t token : {PCD_TOKEN_BOOT_FLAG_A, PCD_TOKEN_BOOT_FLAG_B, PCD_TOKEN_BOOT_FLAG_C, PCD_TOKEN_BOOT_FLAG_D}) {
    config.pcds[token] = PcdToken{PcdType::U8, 0, {}};
  }
  for (std::uint64_t token : {PCD_TOKEN_SETUP_BYTE_4B, PCD_TOKEN_SETUP_BYTE_25}) config.pcds[token] = PcdToken{PcdType::U32, 0, {}};
  AddPlatformSettings(config);
  // The eMMC's default store: the defaults section, then the Setup variable
  // with those defaults. The SPI flash leaves the factory provisioned with
  // the same store, so the two agree.
  config.emmc.nvramStore = StoreWithSetup(nlohmann::json("setup_defaults"));
  config.spiFlash.nvramStore = config.emmc.nvramStore;
  // The touch controller's firmware and configuration files in a volume of
  // their own; the controller leaves the factory with the carried firmware
  // and the Wintek panel's configuration.
  // Both volumes and the controller's state follow from constants alone:
  // built once per process, copied into every stock board.
  static const FirmwareVolumeConfig touchVolume = touchfiles::TouchFirmwareVolume();
  static const auto touchState = touchfiles::UpToDateState(touchfiles::Panel::Wintek);
  config.firmwareVolumes.push_back(touchVolume);
  config.devices.Get<TouchControllerSettings>("touch").initial = touchState;
  // The firmware volume carries the EC firmware and key firmware the stock
  // EC runs: no EC update is due.
  static const FirmwareVolumeConfig ecVolume = ec::Volume(EC_EXPECTED_VERSION, kEcStockWinKeyVersion);
  config.firmwareVolumes.push_back(ecVolume);
  return config;
}

// A board straight from the factory: blank SPI flash. Its first boot writes
// the eMMC default into the flash and resets; the OS reads and sets a
// variable of its own at every run, and the board is switched off and on
// after each run.
BoardConfig FactoryFresh() {
  BoardConfig config = Stock();
  config.spiFlash.nvramStore = nullptr;
  config.maxBoots = 3;
  config.osPowerCycle = true;
  OsAction read;
  read.kind = OsAction::Kind::GetVariable;
  read.name = "OsRunMark";
  read.guid = "5B6D1C0E-7A2F-4E39-9C41-2D8E6F3A1B70";
  OsAction write = read;
  write.kind = OsAction::Kind::SetVariable;
  write.attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  write.data = {0x01};
  config.osRuntime = {read, write};
  return config;
}

// The configuration driver and the setup policy it reads join the images
// after the variable store (once the stock list has them, this adds nothing).
void WithConfigurationDriver(BoardConfig& config) {
  auto& dxe = config.dxeImages;
  auto at = std::find(dxe.begin(), dxe.end(), "SpiNvStore");
  at = at == dxe.end() ? dxe.end() : at + 1;
  for (const char* name : {"RpmbDataDxe", "BoardAddonDxe"}) {
    if (std::find(dxe.begin(), dxe.end(), name) == dxe.end()) at = dxe.insert(at, name) + 1;
    else at = std::find(dxe.begin(), dxe.end(), name) + 1;
  }
}

// Setup's RPMB clear option on; the user confirms with volume-up a few
// seconds into the first boot.
BoardConfig RpmbClear() {
  BoardConfig config = Stock();
  WithConfigurationDriver(config);
  // The stored Setup differs from its defaults by the clear option; the
  // defaults section stays as the eMMC default has it.
  config.spiFlash.nvramStore = StoreWithSetup({{"size", nvram::kSetupSize}, {"bytes", {{"0x6F", 1u}}}});
  config.keys.push_back({1, ScriptedKey{3'000'000, 0x0003, 0}});
  return config;
}

// The security engine reports that shadowing its firmware failed.
BoardConfig SecurityEngineError() {
  BoardConfig config = Stock();
  WithConfigurationDriver(config);
  config.securityEngine.firmwareShadowStatus = 0x10000005;
  return config;
}

// An updater left a firmware capsule on the eMMC's system partition.
BoardConfig CapsuleOnEsp() {
  BoardConfig config = Stock();
  WithConfigurationDriver(config);
  VolumeConfig esp;
  esp.folder = "esp";
  esp.label = "ESP";
  std::string text = "KP630X test firmware 0x601";
  esp.files["KP630X.CAP"] = capsule::Build({kCapsuleOnEspVersion, std::vector<std::uint8_t>(text.begin(), text.end())});
  config.volumes.push_back(esp);
  return config;
}

// After an NVRAM wipe: the store lost the identity variables, the SPI
// backup area still holds the factory values.
BoardConfig NvramWipe() {
  BoardConfig config = Stock();
  for (const auto& entry : identity::Table()) {
    config.spiFlash.regions.push_back(identity::BackupRegion(entry, identity::FactoryValue(entry)));
  }
  return config;
}

// A new SKU written for good: the store holds the factory identity with the
// new SKU and "CLEANOA3" = 1, the backups still hold the old SKU.
BoardConfig IdentityReset() {
  BoardConfig config = Stock();
  auto variables = nlohmann::json::array();
  for (const auto& entry : identity::Table()) {
    auto value = identity::FactoryValue(entry);
    config.spiFlash.regions.push_back(identity::BackupRegion(entry, value));
    if (entry.name == "KOVASKU") {
      std::fill(value.begin(), value.end(), 0);
      const std::string sku = "KP630X-W128-EU";
      std::copy(sku.begin(), sku.end(), value.begin());
    }
    variables.push_back(identity::StoreVariable(entry, value));
  }
  const std::uint8_t request[] = {1, 0, 0, 0};
  variables.push_back({{"name", "CLEANOA3"}, {"guid", GuidToString(identity::VariableGuid())}, {"data", HexBytes(request)}});
  // The store keeps the stock defaults section, so that it agrees with the
  // eMMC default and the boot keeps it.
  for (auto& variable : variables) config.spiFlash.nvramStore["variables"].push_back(variable);
  return config;
}

// The touch controller was left in its bootloader by an interrupted flash.
BoardConfig TouchRecovery() {
  BoardConfig config = Stock();
  config.devices.Get<TouchControllerSettings>("touch").initial.bootloader = true;
  return config;
}

// The touch controller runs an older firmware (variant 1, V1.10, build AB)
// and has no configuration stored.
BoardConfig TouchFirmwareUpdate() {
  BoardConfig config = Stock();
  config.devices.Get<TouchControllerSettings>("touch").initial = touchfiles::FactoryState(0x01, 0x10, 0xAB);
  return config;
}

// The carried touch firmware with no configuration stored, on a Wintek panel.
BoardConfig TouchConfigUpdateWintek() {
  BoardConfig config = Stock();
  config.devices.Get<TouchControllerSettings>("touch").initial =
      touchfiles::FactoryState(0x01, TOUCH_TARGET_VERSION, TOUCH_TARGET_BUILD);
  return config;
}

// A Cando panel behind a touch controller that holds the Wintek configuration.
BoardConfig TouchConfigUpdateCando() {
  BoardConfig config = Stock();
  config.devices.Get<GpioSettings>("gpio").SetPanel(PanelMaker::Cando);
  return config;
}

// No touch controller answers on I2C bus 0.
BoardConfig TouchAbsent() {
  BoardConfig config = Stock();
  config.devices.Get<TouchControllerSettings>("touch").present = false;
  return config;
}

EmbeddedControllerSettings& Ec(BoardConfig& config) {
  return config.devices.Get<EmbeddedControllerSettings>("embedded_controller");
}

// The EC runs firmware "TBL-EC52K-0030"; the volume carries "TBL-EC52K-0031".
BoardConfig EcUpdate() {
  BoardConfig config = Stock();
  Ec(config).ec1Version = "TBL-EC52K-0030";
  return config;
}

// The key firmware 0x0102 on the EC, 0x0103 in the volume, with this panel
// (and the touch controller configured for it, so only the EC has work).
BoardConfig WinKeyUpdate(PanelMaker panel) {
  BoardConfig config = Stock();
  Ec(config).winKeyVersion = 0x0102;
  config.devices.Get<GpioSettings>("gpio").SetPanel(panel);
  config.devices.Get<TouchControllerSettings>("touch").initial =
      touchfiles::UpToDateState(panel == PanelMaker::Cando ? touchfiles::Panel::Cando : touchfiles::Panel::Wintek);
  return config;
}
BoardConfig WinKeyUpdateWintek() { return WinKeyUpdate(PanelMaker::Wintek); }
BoardConfig WinKeyUpdateCando() { return WinKeyUpdate(PanelMaker::Cando); }

// An EC update is due, but the EC never signals an answer on GPIO 45.
BoardConfig EcNoAnswer() {
  BoardConfig config = EcUpdate();
  FaultRule silent;
  silent.point = "ec.no-edge";
  silent.count = 0;
  config.faults.push_back(silent);
  return config;
}

// The dock attached: a second after power-on its keyboard types a line,
// which the console reader shows on the console.
BoardConfig DockTyping() {
  BoardConfig config = Stock();
  auto& dock = config.devices.Get<DockSettings>(kDockDevice);
  dock.attached = true;
  dock.keyboard.script = DockKeyboard::TypingSteps("Hello from the dock!\r", 1'000'000'000,
                                                    DockKeyboard::kTypeIntervalNs, DockKeyboard::kTypeHoldNs);
  return config;
}

// An HDMI monitor of 1920x1080 plugged into the stock board: the panel stays
// the active output, the monitor gets a child of its own.
BoardConfig HdmiMonitor() {
  BoardConfig config = Stock();
  auto& monitor = config.devices.Get<EdidEepromSettings>("hdmi_monitor");
  monitor.plugged = true;
  monitor.width = 1920;
  monitor.height = 1080;
  return config;
}

// The panel and the monitor driven together: the table's first combination
// is the pair, so the two-display child is the active one.
BoardConfig DualDisplay() {
  BoardConfig config = HdmiMonitor();
  auto& vbt = config.devices.Get<DisplaySettings>("display").vbt;
  vbt["combinations"] = {{VBT_DISPLAY_BIT_PANEL, VBT_DISPLAY_BIT_EXTERNAL0, 0},
                         {VBT_DISPLAY_BIT_PANEL, 0, 0},
                         {VBT_DISPLAY_BIT_EXTERNAL0, 0, 0}};
  return config;
}

// Another built-in panel on the DSI port: a command-mode panel of interface 1
// (set-up S2, exit sleep, its timing windows and the DSI backlight), or a
// DSI-to-LVDS bridge of interface 3 at 18 bits (set-up S3, the bridge's
// register writes and its mode word).
BoardConfig PanelOfInterface(unsigned interface, bool bits24) {
  BoardConfig config = Stock();
  auto& panel = config.devices.Get<DisplaySettings>("display").vbt["panel"];
  panel["interface"] = interface;
  panel["bpp24"] = bits24;
  panel["power_on_delay_us"] = 70000;
  panel["backlight_on_delay_us"] = 50000;
  panel["power_off_delay_us"] = 30000;
  return config;
}
BoardConfig DsiCommandPanel() { return PanelOfInterface(1, true); }
BoardConfig BridgePanel() { return PanelOfInterface(3, false); }

// The system partition carries a boot application: the script runner as
// \EFI\BOOT\BOOTIA32.EFI (on the host: its host image), with a script that
// hashes a file of the partition, reads a variable and lists the handles.
// Without a built runner the partition holds the script and the file only.
BoardConfig EspScript() {
  BoardConfig config = Stock();
  VolumeConfig esp;
  esp.folder = "esp";
  esp.label = "ESP";
  try {
    esp.files["EFI/BOOT/BOOTIA32.EFI"] = ReadRegularFile(ImageLoader::PathOf("ScriptRunner"), "the script runner");
  } catch (const std::exception&) {
  }
  std::string script =
      "# run by the boot application before the hand-off\n"
      "echo KP630X script runner\n"
      "hash data/hello.txt\n"
      "getvar RpmbData\n"
      "handles\n";
  std::string hello = "Hello from the system partition.\n";
  esp.files["startup.nsh"] = std::vector<std::uint8_t>(script.begin(), script.end());
  esp.files["data/hello.txt"] = std::vector<std::uint8_t>(hello.begin(), hello.end());
  config.volumes.push_back(esp);
  return config;
}

// The system partition as the QEMU run's disk: the check application as
// \EFI\BOOT\BOOTIA32.EFI and, in the root folder, the images it loads and
// examines (on the host: their host images). Before the hand-off it prints
// one line per check and returns its verdict to the boot manager. An image
// not built is left off the partition (its group reports a skip).
BoardConfig OvmfCheck() {
  BoardConfig config = Stock();
  VolumeConfig esp;
  esp.folder = "esp";
  esp.label = "ESP";
  auto put = [&esp](const std::string& file, const std::string& image) {
    try {
      esp.files[file] = ReadRegularFile(ImageLoader::PathOf(image), "image " + image);
    } catch (const std::exception&) {
    }
  };
  put("EFI/BOOT/BOOTIA32.EFI", "OvmfCheck");
  for (const char* image : {"SpiNvStore", "RomImageCheckDxe", "EsrtPublishDxe", "RpmbDataDxe", "HashServiceDxe"}) {
    put(std::string(image) + ".efi", image);
  }
  config.volumes.push_back(esp);
  return config;
}

const std::vector<Preset> kPresets = {
    {"stock", "the stock KP630X board: default platform, stock firmware, no scripted input or faults", Stock},
    {"factory-fresh",
     "the stock board with a blank SPI flash: the first boot writes the eMMC default NVRAM and resets; the OS marks "
     "each run with a variable and the board is power-cycled",
     FactoryFresh},
    {"rpmb-clear", "Setup's RPMB clear option on; volume-up pressed 3 s into the first boot confirms it", RpmbClear},
    {"security-engine-error", "the security engine reports firmware-shadow status 0x10000005 at every boot",
     SecurityEngineError},
    {"capsule-on-esp", "a test firmware capsule (version 0x601, the running one) as \\KP630X.CAP on the eMMC's system partition",
     CapsuleOnEsp},
    {"nvram-wipe", "identity variables wiped from the NVRAM store, their backups still in SPI: restored at ready-to-boot",
     NvramWipe},
    {"identity-reset",
     "a new SKU with \"CLEANOA3\" = 1: the identity backups are erased at ready-to-boot, backed up anew at the next boot",
     IdentityReset},
    {"touch-recovery", "the touch controller is stuck in its bootloader: the first boot re-flashes it and resets", TouchRecovery},
    {"touch-firmware-update",
     "the touch controller runs firmware V1.10.AB with no configuration: one boot flashes the carried firmware, the "
     "next writes the Wintek configuration, the third has nothing to do",
     TouchFirmwareUpdate},
    {"touch-config-update-wintek", "the carried touch firmware without a configuration on a Wintek panel: the first boot "
     "writes the panel's configuration and resets", TouchConfigUpdateWintek},
    {"touch-config-update-cando", "a Cando panel behind a touch controller with the Wintek configuration: the first boot "
     "writes the Cando configuration and resets", TouchConfigUpdateCando},
    {"touch-absent", "no touch controller on I2C bus 0: the touch updater does nothing", TouchAbsent},
    {"ec-update",
     "the EC runs firmware TBL-EC52K-0030, the volume carries TBL-EC52K-0031: blocks 16-31 are rewritten and the board "
     "resets; the next boot examines the key firmware",
     EcUpdate},
    {"winkey-update-wintek", "key firmware 0x0102 on the EC, 0x0103 in the volume, Wintek panel: the block at 0x3F000 is rewritten",
     WinKeyUpdateWintek},
    {"winkey-update-cando", "key firmware 0x0102 on the EC, 0x0103 in the volume, Cando panel: the block at 0x3F000 is rewritten",
     WinKeyUpdateCando},
    {"ec-no-answer", "an EC update is due but the EC never signals its answers: the update gives up and the boot goes on",
     EcNoAnswer},
    {"dock-typing", "the dock attached; a second after power-on its keyboard types \"Hello from the dock!\" and Enter, "
     "which the console shows, each key stroke traced", DockTyping},
    {"hdmi-monitor", "the stock board with a 1920x1080 HDMI monitor plugged: the panel stays the active output", HdmiMonitor},
    {"dual-display", "the built-in panel and a 1920x1080 HDMI monitor driven together as one output", DualDisplay},
    {"dsi-command-panel", "the stock board with an interface-1 DSI panel: its own command sequence and DSI backlight", DsiCommandPanel},
    {"bridge-panel", "the stock board with an 18-bit panel behind an interface-3 DSI-to-LVDS bridge", BridgePanel},
    {"esp-script",
     "the script runner as \\EFI\\BOOT\\BOOTIA32.EFI on the system partition: before the hand-off it hashes a file "
     "with the hash service, reads a variable and lists the handles, as its \\startup.nsh says",
     EspScript},
    {"ovmf-check",
     "the check application of the QEMU run as \\EFI\\BOOT\\BOOTIA32.EFI, the images it examines beside it: before "
     "the hand-off it loads each from the partition and prints one line per check; its exit status is the verdict",
     OvmfCheck},
};
}  // namespace

const std::vector<Preset>& Presets() { return kPresets; }

const Preset* FindPreset(std::string_view name) {
  for (const auto& preset : kPresets) {
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

BoardConfig PresetBoard(const Preset& preset) {
  BoardConfig config = preset.make();
  config.name = preset.name;
  config.description = preset.description;
  return config;
}

std::string PresetNames() {
  std::vector<std::string> names;
  for (const auto& preset : kPresets) names.push_back(preset.name);
  return JoinNames(names);
}

}  // namespace vboard
