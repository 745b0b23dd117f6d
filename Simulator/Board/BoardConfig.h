// Everything that describes one KP630X board: the platform parameters, the
// images and their order, the PCD values, scripted input, fault plans and
// what the simulated operating system does at runtime. A board file (JSON)
// is parsed into this; presets are ready-made values of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <Platform/PlatformMemoryMap.h>

#include "Core/Console.h"
#include "Core/FaultPlan.h"
#include "Core/Pcd.h"
#include "Core/Platform.h"
#include "Devices/SpiNorFlash.h"
#include "Devices/SystemController.h"
#include "Devices/SecurityEngine.h"
#include "Devices/PciExpress.h"
#include "Board/Services/IpcLockAgent.h"
#include "Board/Services/HostVolumes.h"
#include "Board/Services/FirmwareVolumes.h"
#include "Board/Services/TreeProtocol.h"
#include "Board/Registry/DeviceSettings.h"

namespace vboard {

// One action of the simulated OS after the virtual-address change.
struct OsAction {
  enum class Kind { SetVariable, GetVariable } kind = Kind::SetVariable;
  std::string name;
  std::string guid;           // registry form, without braces
  std::uint32_t attributes = 0;
  std::vector<std::uint8_t> data;  // empty: delete
};

struct KeyPress {
  unsigned boot = 0;          // 0: every boot
  ScriptedKey key;
};

// Bytes a new flash holds at an offset outside the NVRAM store (the
// identity backup blocks, for instance).
struct SpiFlashRegion {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// The SPI NOR flash: its size, and the NVRAM store a blank flash is
// provisioned with when the board is made (a JSON store description, see
// docs/nvram-store.md; null: the flash stays blank), then the regions.
struct SpiFlashSettings {
  std::uint64_t size = SpiNorFlash::kDefaultSize;
  nlohmann::json nvramStore = nlohmann::json::object();
  std::vector<SpiFlashRegion> regions;
};

// The eMMC's default NVRAM image, which the platform's PEI places at the
// store's memory copy for the early selection: a JSON store description
// (docs/nvram-store.md), or a raw image of the store's size read from a file.
struct EmmcSettings {
  nlohmann::json nvramStore = nlohmann::json::object();
  std::vector<std::uint8_t> nvramImage;  // not empty: this image as it is
};

// The NVRAM description the earlier boot phase hands to DXE.
struct NvramHobSettings {
  bool present = true;
  std::uint32_t nvSize = NVRAM_STORE_SIZE;
  std::uint32_t mode = 0;
};

// When the boot manager installs its all-drivers-connected protocol:
// after it has connected every controller (before ready-to-boot), already
// before the DXE images start, or never.
enum class AllDriversConnected { AfterConnect, BeforeDxe, Never };

struct BdsSettings {
  AllDriversConnected allDriversConnected = AllDriversConnected::AfterConnect;
};

// Which build's images the board runs: the host images (shared objects) or
// the target's PE32 images on the emulated IA32 processor.
enum class ImageMode { Host, Target };

struct BoardConfig {
  std::string name = "stock";
  std::string description;
  PlatformConfig platform;
  std::vector<std::string> peiImages;
  std::vector<std::string> dxeImages;
  std::map<std::uint64_t, PcdToken> pcds;
  std::vector<KeyPress> keys;
  std::vector<FaultRule> faults;
  std::uint64_t faultSeed = 0;  // seed of the faults' random outcomes (which bits a cut erase left)
  std::vector<OsAction> osRuntime;
  unsigned maxBoots = 1;       // boots to run at most (a reset starts the next)
  std::string imageDirectory;  // empty: the built images
  ImageMode imageMode = ImageMode::Host;
  std::string targetImageDirectory;  // empty: the target build's images
  std::string directory;       // board directory (persistent device state beside board.json); empty: none
  DeviceSettings devices;      // settings of device models without a field of their own, by device
  SpiFlashSettings spiFlash;
  SystemControllerConfig systemController;
  SecurityEngineConfig securityEngine;
  PciExpressConfig pcie = PciExpressConfig::Kp630x();
  NvramHobSettings nvramHob;
  IpcLockConfig ipcLock;  // the OS side of the mailbox lock
  EmmcSettings emmc;
  bool osPowerCycle = false;  // after the OS has run, the board is switched off and on again
  bool osKeepsRunning = false;  // after a hand-off the OS stays up: a run of N power-ons ends there
  std::vector<VolumeConfig> volumes;  // file-system volumes, in handle order
  TpmConfig tpm;
  BdsSettings bds;
  std::vector<FirmwareVolumeConfig> firmwareVolumes;  // the firmware volumes, in handle order
};

// Where the security engine's status page is: the address PCD
// PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE holds, which the firmware reads;
// without the token, the engine's own setting.
PhysAddr SecurityEngineStatusPage(const BoardConfig& config);

// The areas of RAM the board's firmware uses at fixed addresses, with their
// memory types: the NVRAM memory copy and the verification buffer stay in
// use at runtime, the SPI bounce buffer serves PEI. (The security engine's
// status page is not among them: it lies where its token says.)
const std::vector<FixedArea>& FirmwareFixedAreas();

}  // namespace vboard
