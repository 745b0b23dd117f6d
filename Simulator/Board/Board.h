// The KP630X board: persistent devices and non-volatile state that survive
// power cycles, and the boot flow that runs the firmware images on a fresh
// platform at every power-on.
//
// Power-on -> PEI (PEI modules, then the platform's own step: the NVRAM
// store at its memory copy, chosen by the early selection when the board
// runs it) -> DXE dispatch -> BDS (connect, all drivers connected,
// ready-to-boot) -> ExitBootServices -> virtual-address change -> runtime
// (scripted OS actions) -> end. A boot ends handed off, reset, halted or
// hung; after a reset the board powers on again, up to its boot limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board/BoardConfig.h"
#include "Board/Registry/DeviceRegistry.h"
#include "Board/Services/CapsuleUpdater.h"
#include "Board/Services/Screenshot.h"
#include "Board/Services/FirmwareVolumes.h"
#include "Board/Services/GraphicsConsole.h"
#include "Board/Services/HostVolumes.h"
#include "Board/Services/ProgressText.h"
#include "Board/Services/TreeProtocol.h"
#include "Devices/HostControl.h"
#include "Devices/SystemControllerCommands.h"
#include "Board/Services/EsrtSnapshot.h"
#include "Board/Services/GraphicsController.h"
#include "Board/Services/IpcLockAgent.h"
#include "Board/Storage/NvramVariableStore.h"
#include "Devices/SpiNorFlash.h"
#include "Devices/SystemController.h"
#include "Core/BootEnd.h"
#include "Core/DebugConsole.h"
#include "Core/Platform.h"
#include "Core/Trace.h"
#include "Core/Variables.h"

namespace vboard {

struct ImageResult {
  std::string name;
  std::optional<std::uint32_t> entryStatus;  // none: never returned
};

// The application the boot manager started from a volume before the
// hand-off: \EFI\BOOT\BOOTIA32.EFI of the first volume that has it.
struct ApplicationResult {
  std::string path;    // on the volume, as the firmware names it
  std::string volume;  // the volume's folder
  std::optional<std::uint32_t> exitStatus;  // none: it ended the boot
  std::string exitData;  // the text it gave Exit, if any
  std::string console;  // what it printed on the console
};

struct BootResult {
  unsigned boot = 0;
  EndKind end = EndKind::Handoff;
  std::string text;       // halt or hang text
  std::string resetType;  // for resets
  std::string requester;  // who ended the boot
  std::uint64_t virtualUs = 0;
  std::vector<ImageResult> images;
  std::string console;    // console text of this boot
  std::vector<DebugLine> debug;  // debug lines of this boot, in order
  std::vector<Platform::Fault> faults;
  std::optional<EsrtInfo> esrt;  // the ESRT the firmware published (none: no table)
  bool romImageCheck = false;    // the firmware image check protocol is installed
  std::optional<ApplicationResult> application;  // the boot application, when a volume has one
  // What the displays showed at the hand-off (or at the boot's end), when the
  // board captures its screens (Board::CaptureScreens); no pictures here.
  std::vector<Screen> screens;
};

class Board {
 public:
  explicit Board(BoardConfig config);
  ~Board();

  const BoardConfig& Config() const { return config_; }
  Trace& Tracer() { return trace_; }

  // Power on and run one boot to its end.
  BootResult Boot();
  // Boot until a boot hands off to the OS (or halts or hangs), at most
  // `maxBoots` times (0: the board's own limit).
  std::vector<BootResult> Run(unsigned maxBoots = 0);
  // Power the board on `count` times, however each boot ends: after a
  // hand-off the OS runs its actions and switches the board off, after a
  // halt or a hang the user does. A board whose OS keeps running
  // (osKeepsRunning) ends the run at its first hand-off.
  std::vector<BootResult> PowerOnTimes(unsigned count);

  // Called once in every boot: at the hand-off (boot services are gone, the
  // OS has not run yet) with `handoff` set, or at the end of a boot that did
  // not hand off. Inspection takes its views here.
  using Checkpoint = std::function<void(Platform& platform, bool handoff)>;
  void SetCheckpoint(Checkpoint checkpoint) { checkpoint_ = std::move(checkpoint); }

  // Take what the displays show in every boot, at its hand-off (boot
  // services gone, the OS not run yet) or, when it does not hand off, at its
  // end: each BootResult describes the screens, and Screens() holds the
  // pictures of boot `pictureBoot` (0: of the latest boot).
  void CaptureScreens(unsigned pictureBoot = 0) {
    captureScreens_ = true;
    pictureBoot_ = pictureBoot;
  }
  const std::vector<Screen>& Screens() const { return screens_; }

  // The platform of the boot in progress, or of the last boot (kept for
  // inspection until the next power-on).
  Platform* LastPlatform() { return platform_.get(); }
  unsigned BootCount() const { return bootCount_; }

  // Persistent devices (the board's device registrations, made when the
  // board is made), by their registered names.
  BoardDevices& Devices() { return devices_; }
  SpiNorFlash& Flash() { return devices_.Get<SpiNorFlash>("spi_flash"); }
  // The eMMC's default NVRAM image (the store's size).
  std::vector<std::uint8_t>& EmmcNvram() { return devices_.Get<std::vector<std::uint8_t>>("emmc"); }
  SystemController& Controller() { return devices_.Get<SystemController>("system_controller"); }
  SecurityEngine& Engine() { return devices_.Get<SecurityEngine>("security_engine"); }
  PciExpress& Pcie() { return devices_.Get<PciExpress>("pcie"); }
  // The controller's host services (device disable, PMIC, the other
  // dispatcher commands) and its host-control page.
  SystemControllerCommands& ControllerCommands() { return devices_.Get<SystemControllerCommands>("controller_commands"); }
  HostControl& HostControlPage() { return devices_.Get<HostControl>("host_control"); }
  // The file-system volumes and the TPM of the boot in progress or of the
  // last boot (no TPM: null).
  HostVolumes* Volumes() { return volumes_.get(); }
  TreeModel* Tpm() { return tpm_.get(); }
  // The graphics function's PCI I/O and the graphics policy of the boot in
  // progress or of the last boot (null before DXE).
  GraphicsController* Graphics() { return graphics_.get(); }
  FirmwareVolumes* FirmwareVolumeSet() { return firmwareVolumes_.get(); }
  ProgressTextService* ProgressText() { return progressText_.get(); }
  // The host folder behind the board file's volume `index`.
  const std::filesystem::path& VolumeRoot(std::size_t index) const { return volumeRoots_.at(index); }
  // Capsules kept for the next power-on, and what the updater made of
  // those it processed (every boot so far, in order).
  const std::vector<std::vector<std::uint8_t>>& PendingCapsules() const { return pendingCapsules_; }
  const std::vector<CapsuleResult>& CapsuleResults() const { return capsuleResults_; }
  // The NVRAM store of the boot in progress or of the last boot.
  NvramVariableStore* Nvram() { return nvram_.get(); }
  IpcLockAgent* IpcLock() { return ipcLock_.get(); }

  // Write persistent state into the board directory (after every boot):
  // each device's state file, and the capsules kept for the next power-on.
  void Save() const;

  // The steps of one boot, in order, for tests that stop in between and
  // drive the firmware themselves. Boot() runs them all.
  void PowerOn();
  void RunPei();  // RunPeiModules, then RunPlatformPei
  void RunPeiModules();
  void RunPlatformPei();
  void RunDxe();
  void RunBds();
  void RunExitBootServices();
  void RunRuntime();
  void EndOfBoot();

 private:
  void ProcessCapsules();
  void InstallVolumes();
  void InstallAllDriversConnected();
  void InstallUpdateStart();
  void RunBootApplication();
  void KeepCapsules();
  void RunTargetDxeImage(const std::string& name);
  void RunTargetPeiImage(const std::string& name);
  void TakeScreens();

  BoardConfig config_;
  Trace trace_;
  std::unique_ptr<Platform> platform_;
  BoardDevices devices_;
  std::vector<std::filesystem::path> volumeRoots_;
  std::filesystem::path scratch_;  // volume folders of a board without a directory
  std::vector<std::vector<std::uint8_t>> pendingCapsules_;
  std::vector<CapsuleResult> capsuleResults_;
  std::unique_ptr<HostVolumes> volumes_;
  std::unique_ptr<TreeModel> tpm_;
  std::unique_ptr<GraphicsController> graphics_;
  std::unique_ptr<FirmwareVolumes> firmwareVolumes_;
  std::unique_ptr<ProgressTextService> progressText_;
  std::unique_ptr<GraphicsConsole> graphicsConsole_;  // the console's drawing on the graphics output
  std::unique_ptr<NvramVariableStore> nvram_;
  std::unique_ptr<IpcLockAgent> ipcLock_;
  struct TargetMode;  // the emulated processor of a target-mode boot (Board/TargetMode.cpp)
  struct TargetModeEnd {
    void operator()(TargetMode* mode) const;
  };
  std::unique_ptr<TargetMode, TargetModeEnd> target_;
  unsigned bootCount_ = 0;
  Checkpoint checkpoint_;
  std::optional<ApplicationResult> application_;  // of the boot in progress
  bool captureScreens_ = false;
  unsigned pictureBoot_ = 0;
  bool screensTaken_ = false;           // in the boot in progress
  std::vector<Screen> bootScreens_;     // of the boot in progress, without pictures
  std::vector<Screen> screens_;         // with pictures
  std::vector<bool> spentOnce_;  // per board-file fault rule: a "once" rule that fired
};

}  // namespace vboard
