#include "Board/Board.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "Core/ConfigTables.h"
#include "Core/Console.h"
#include "Core/DebugConsole.h"
#include "Core/Events.h"
#include "Core/ImageLoader.h"
#include "Core/ImageManifest.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Pcd.h"
#include "Core/PeiServices.h"
#include "Core/Protocols.h"
#include "Core/RuntimeServices.h"
#include "Core/Variables.h"
#include "Board/Storage/NvramImage.h"
#include "Board/Services/SecurityEngineHandle.h"
#include "Board/Services/DockConsole.h"
#include "Board/Services/DisplayScreens.h"
#include "Core/GuidText.h"

#include <Guid/StandardGuids.h>
#include <Platform/AllDriversConnected.h>
#include <Platform/GfxDevice.h>
#include <Platform/UpdateStart.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>
#include <Platform/SpiNvStore.h>
#include <Platform/SpiNvStorePpi.h>

namespace vboard {

namespace {
const EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID;
const EFI_GUID kDxeServicesGuid = DXE_SERVICES_TABLE_GUID;
const EFI_GUID kPcdPpiGuid = PCD_PPI_GUID;
const EFI_GUID kPiPcdPpiGuid = EFI_PEI_PCD_PPI_GUID;
const EFI_GUID kNvramHobGuid = NVRAM_HOB_GUID;
const EFI_GUID kSpiNvStorePpiGuid = SPI_NV_STORE_PPI_GUID;
// Installed by the boot manager once every driver is connected; it carries no interface.
const EFI_GUID kAllDriversConnectedGuid = ALL_DRIVERS_CONNECTED_PROTOCOL_GUID;
const EFI_GUID kUpdateStartGuid = UPDATE_START_PROTOCOL_GUID;

// Fixed areas the firmware uses at their physical addresses.
constexpr PhysAddr kNvramCopy = NVRAM_MEMORY_BASE;
constexpr std::uint64_t kNvramCopySize = NVRAM_DEFAULT_SIZE;
constexpr std::uint64_t kSpiNvramOffset = SPI_NVRAM_OFFSET;
// A reset the early selection requests takes effect this long after it
// returns, while the board is still in PEI.
constexpr std::uint64_t kPlatformPeiSettleNs = 1'000'000;
constexpr const char* kEarlySelection = "SpiNvStorePei";

// The kind of an image the board dispatches among its PEI modules (pei) or
// among its DXE images, as the image's manifest gives it.
ImageKind DispatchKind(const std::string& name, const std::string& directory, bool pei) {
  ImageKind kind = ReadImageManifest(name, directory).kind;
  if ((kind == ImageKind::Peim) != pei) {
    throw ImageManifestError("image " + name + " is a " + ToString(kind) + ", so it cannot be listed among the " +
                             (pei ? "PEI modules" : "DXE images"));
  }
  return kind;
}
}  // namespace

Board::Board(BoardConfig config) : config_(std::move(config)), devices_(BoardDeviceRegistry(), config_) {
  devices_.Restore(config_, config_.directory);
  // The volumes' media: a relative folder lives in the board directory, or
  // in a scratch directory of this board's own when it has none.
  for (const auto& volume : config_.volumes) {
    std::filesystem::path root = volume.folder;
    if (root.is_relative()) {
      if (config_.directory.empty() && scratch_.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vboard-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch directory for the volumes");
        scratch_ = pattern;
      }
      root = (config_.directory.empty() ? scratch_ : std::filesystem::path(config_.directory)) / root;
    }
    PrepareVolumeFolder(volume, root);
    volumeRoots_.push_back(root);
  }
  if (!config_.directory.empty()) pendingCapsules_ = CapsuleUpdater::LoadPending(config_.directory);
}

Board::~Board() {
  target_.reset();
  volumes_.reset();
  tpm_.reset();
  graphics_.reset();
  firmwareVolumes_.reset();
  progressText_.reset();
  if (platform_) platform_->Con().SetScreen(nullptr);
  graphicsConsole_.reset();
  platform_.reset();
  if (!scratch_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
}

void Board::Save() const {
  if (config_.directory.empty()) return;
  devices_.Save(config_.directory);
  CapsuleUpdater::SavePending(config_.directory, pendingCapsules_);
}

void Board::PowerOn() {
  // A "once" rule that fired in the boot before is spent for the rest of the run.
  if (platform_) {
    spentOnce_.resize(config_.faults.size(), false);
    for (std::size_t i = 0; i < config_.faults.size(); ++i) {
      if (config_.faults[i].once && platform_->Faults().Fired(i)) spentOnce_[i] = true;
    }
  }
  // The previous boot's platform goes before the new one exists, and the
  // protocols served on it before the platform.
  target_.reset();
  volumes_.reset();
  tpm_.reset();
  graphics_.reset();
  firmwareVolumes_.reset();
  progressText_.reset();
  if (platform_) platform_->Con().SetScreen(nullptr);
  graphicsConsole_.reset();
  platform_.reset();
  ++bootCount_;
  trace_.SetBoot(bootCount_);
  screensTaken_ = false;
  bootScreens_.clear();
  // The firmware's fixed areas, and the security engine's status page: memory
  // the firmware only reads, where its token says.
  PlatformConfig platformConfig = config_.platform;
  std::vector<FixedArea> fixed = FirmwareFixedAreas();
  fixed.push_back({SecurityEngineStatusPage(config_), SECURITY_ENGINE_STATUS_PAGE_SIZE, EfiReservedMemoryType,
                   "the security engine's status page"});
  // The graphics function's stolen memory, where the board's RAM holds it.
  if (GraphicsStolenMemoryInRam(platformConfig.ram)) {
    fixed.push_back({GFX_STOLEN_MEMORY_BASE, GFX_STOLEN_MEMORY_SIZE, EfiReservedMemoryType, "the graphics stolen memory"});
  }
  platformConfig.fixedAreas.insert(platformConfig.fixedAreas.begin(), fixed.begin(), fixed.end());
  platform_ = std::make_unique<Platform>(platformConfig, &trace_);
  auto& p = *platform_;
  // The security engine writes its status page; the firmware reads it only
  // through the Io library.
  p.Bus().ShareRam(SecurityEngineStatusPage(config_), SECURITY_ENGINE_STATUS_PAGE_SIZE);
  for (const auto& rule : config_.faults) p.Faults().Add(rule);
  p.Faults().SetBoot(bootCount_);
  p.Faults().SetSeed(config_.faultSeed);
  for (std::size_t i = 0; i < spentOnce_.size(); ++i) {
    if (spentOnce_[i]) p.Faults().MarkSpent(i);
  }
  for (const auto& [token, value] : config_.pcds) p.Pcd().Define(token, value);
  for (const auto& press : config_.keys) {
    if (press.boot == 0 || press.boot == bootCount_) p.Con().ScheduleKey(press.key);
  }
  // The persistent devices join the new platform; their registers reset.
  devices_.PowerOn(p);
  volumes_ = std::make_unique<HostVolumes>(p);
  if (config_.tpm.present) tpm_ = std::make_unique<TreeModel>(p);
  firmwareVolumes_ = std::make_unique<FirmwareVolumes>(p);
  progressText_ = std::make_unique<ProgressTextService>(p);
  nvram_ = std::make_unique<NvramVariableStore>(p, kNvramCopy, static_cast<std::uint32_t>(kNvramCopySize));
  if (devices_.Find("spi_flash")) nvram_->MirrorOf(&Flash(), kSpiNvramOffset);
  ipcLock_ = std::make_unique<IpcLockAgent>(p, config_.ipcLock);
  p.SetPhase(Phase::PowerOn);
}

void Board::RunPlatformPei() {
  auto& p = *platform_;
  const auto& pei = config_.peiImages;
  if (std::find(pei.begin(), pei.end(), kEarlySelection) != pei.end()) {
    // The platform's PEI places the eMMC default image at the store's memory
    // copy and lets the early selection decide which store the boot keeps.
    const auto& emmc = EmmcNvram();
    p.Memory().Write(kNvramCopy, emmc.data(), emmc.size());
    p.Tracer().Emit("board", "nvram-copy", {{"source", "emmc"}, {"size", emmc.size()}});
    void* found = nullptr;
    if (EFI_ERROR(p.Pei().LocatePpi(&kSpiNvStorePpiGuid, 0, nullptr, &found, "board")) || !found) {
      EndBoot(EndKind::Halt, "platform PEI: the SPI NV store PPI is not installed", "board");
    }
    auto* ppi = static_cast<SPI_NV_STORE_PPI*>(found);
    EFI_STATUS status = ppi->SyncNvram(p.PeiServicesPointer(), ppi, static_cast<UINT32>(kNvramCopy), 0,
                                       static_cast<UINT32>(kNvramCopySize));
    p.Tracer().Emit("board", "sync-nvram",
                    {{"base", kNvramCopy}, {"source", 0}, {"size", kNvramCopySize}, {"status", status}});
    p.Time().Advance(kPlatformPeiSettleNs);
  } else {
    // No early selection on this board: the SPI store is copied as it is.
    auto spi = Flash().View(kSpiNvramOffset, kNvramCopySize);
    p.Memory().Write(kNvramCopy, spi.data(), spi.size());
    p.Tracer().Emit("board", "nvram-copy", {{"source", "spi"}, {"offset", kSpiNvramOffset}, {"size", kNvramCopySize}});
  }
  // The NVRAM description for DXE.
  if (config_.nvramHob.present) {
    std::uint8_t data[0x20] = {};
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(data + at, &v, 4); };
    put32(0x00, static_cast<std::uint32_t>(kNvramCopy));
    put32(0x08, static_cast<std::uint32_t>(kNvramCopy + kNvramCopySize));
    put32(0x10, config_.nvramHob.nvSize);
    put32(0x1C, config_.nvramHob.mode);
    p.Pei().AddGuidHob(kNvramHobGuid, data, sizeof data);
  }
}

void Board::RunPei() {
  RunPeiModules();
  RunPlatformPei();
}

void Board::RunPeiModules() {
  auto& p = *platform_;
  p.SetPhase(Phase::Pei);
  ProcessCapsules();
  static EFI_PEI_PPI_DESCRIPTOR pcdPpis[2];
  pcdPpis[0] = {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID*>(&kPcdPpiGuid), p.Pcd().Protocol()};
  pcdPpis[1] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, const_cast<EFI_GUID*>(&kPiPcdPpiGuid),
                p.Pcd().PiProtocol()};
  p.Pei().InstallPpi(pcdPpis);
  for (const auto& name : config_.peiImages) {
    if (config_.imageMode == ImageMode::Target) {
      RunTargetPeiImage(name);
      continue;
    }
    p.Images().LoadAndStart(name, DispatchKind(name, config_.imageDirectory, true),
                            ImageLoader::PathOf(name, config_.imageDirectory));
  }
}

void Board::RunDxe() {
  auto& p = *platform_;
  p.SetPhase(Phase::Dxe);
  // The SoC's controllers that BDS connects; first, so that a driver which
  // takes the first controller it is offered gets its own.
  InstallSecurityEngineHandle(p);
  if (GraphicsStolenMemoryInRam(config_.platform.ram)) {
    graphics_ = std::make_unique<GraphicsController>(p, Pcie(), config_.devices.Value<DisplaySettings>("display"));
    graphics_->Install();
  }
  p.ConfigTables().Install(&kHobListGuid, p.Pei().HobList());
  p.ConfigTables().Install(&kDxeServicesGuid, p.DxeServices());
  p.Pcd().InstallProtocols();
  p.Con().Install(*p.SystemTable());
  // The console draws on the graphics output too, once the driver gives one.
  graphicsConsole_ = std::make_unique<GraphicsConsole>(p);
  p.Con().SetScreen(graphicsConsole_.get());
  p.Variables().SetStore(nvram_.get());
  p.Variables().LoadFromStore();
  if (tpm_) tpm_->Install();
  InstallVolumes();
  // The firmware volumes holding the device images, and the progress text
  // the device updaters show.
  for (const auto& volume : config_.firmwareVolumes) firmwareVolumes_->Install(volume, config_.directory);
  progressText_->Install();
  if (config_.bds.allDriversConnected == AllDriversConnected::BeforeDxe) InstallAllDriversConnected();
  for (const auto& name : config_.dxeImages) {
    if (config_.imageMode == ImageMode::Target) {
      RunTargetDxeImage(name);
      continue;
    }
    p.Images().LoadAndStart(name, DispatchKind(name, config_.imageDirectory, false),
                            ImageLoader::PathOf(name, config_.imageDirectory));
  }
}

void Board::RunBds() {
  auto& p = *platform_;
  p.SetPhase(Phase::Bds);
  p.Protocols().ConnectAll();
  if (graphics_) graphics_->ReportOutput();
  // Device updates may run now: the controllers are connected and text can
  // be shown.
  InstallUpdateStart();
  // The dock's keyboard, when the dock is attached, and what is typed on it.
  RunDock(p, config_, devices_);
  if (config_.bds.allDriversConnected == AllDriversConnected::AfterConnect) InstallAllDriversConnected();
  // The OS's users of the mailbox publish their lock before ready-to-boot.
  ipcLock_->Install();
  p.Events().SignalGroup(kReadyToBootGroup);
  RunBootApplication();
}

namespace {
// A name of a folder as FAT finds it: ignoring the case of ASCII letters.
std::filesystem::path FindIgnoringCase(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string entry = it->path().filename().string();
    if (entry.size() == name.size() &&
        std::equal(entry.begin(), entry.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return it->path();
    }
  }
  return {};
}
}  // namespace

void Board::RunBootApplication() {
  // As the boot manager boots removable media: \EFI\BOOT\BOOTIA32.EFI of the
  // first volume that has it, in handle order. On the host the file is the
  // application's host image.
  auto& p = *platform_;
  const auto& volumes = volumes_->Volumes();
  for (const auto& volume : volumes) {
    std::filesystem::path file = volume.root;
    for (const char* part : {"EFI", "BOOT", "BOOTIA32.EFI"}) {
      file = file.empty() ? file : FindIgnoringCase(file, part);
    }
    std::error_code error;
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) continue;
    application_ = ApplicationResult{"\\EFI\\BOOT\\BOOTIA32.EFI", volume.config.folder, std::nullopt, {}};
    p.Con().Flush();
    std::size_t before = p.Con().Text().size();
    LoadedImage* image = nullptr;
    try {
      image = &p.Images().Load("BOOTIA32.EFI", ImageKind::UefiApplication, file.string());
    } catch (const std::exception& e) {
      // A file that is no application of this board: the boot manager goes on.
      p.ReportFault("bds", std::string("cannot load \\EFI\\BOOT\\BOOTIA32.EFI of volume ") + volume.config.folder +
                               ": " + e.what());
      application_->console = std::string("(not loaded: ") + e.what() + ")";
      return;
    }
    if (image->loadedImage) image->loadedImage->DeviceHandle = volume.handle;
    struct Console {
      Platform& p;
      std::size_t before;
      std::optional<ApplicationResult>& result;
      ~Console() {
        p.Con().Flush();
        const std::string& text = p.Con().Text();
        if (text.size() >= before) result->console = text.substr(before);
      }
    } console{p, before, application_};
    // Started as the boot manager starts a boot option: StartImage, which
    // hands back what the application gave Exit.
    UINTN dataSize = 0;
    CHAR16* data = nullptr;
    application_->exitStatus = p.Images().StartImageService(image->handle, &dataSize, &data);
    if (data) {
      std::u16string text;
      for (UINTN i = 0; i < dataSize / sizeof(CHAR16) && data[i] != 0; ++i) {
        // One line in the summary: control characters become spaces.
        text.push_back(data[i] < 0x20 ? u' ' : static_cast<char16_t>(data[i]));
      }
      application_->exitData = ToUtf8(text);
      p.Mem().FreePool(data, "bds");
    }
    return;
  }
}

void Board::RunExitBootServices() {
  // As an OS loader does: read the memory map for its key, then leave.
  auto& p = *platform_;
  auto* bs = p.BootServices();
  UINTN size = 0, key = 0, descriptorSize = 0;
  UINT32 version = 0;
  std::vector<std::uint8_t> map;
  EFI_STATUS status = bs->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
  if (status == EFI_BUFFER_TOO_SMALL) {
    map.resize(size + 4096);
    size = map.size();
    status = bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version);
  }
  p.Tracer().Emit("os", "get-memory-map", {{"status", status}, {"key", key}});
  status = bs->ExitBootServices(nullptr, key);
  if (EFI_ERROR(status)) {
    // The memory map changed under the loader (a notify function allocated):
    // read it again and retry once, as loaders do.
    bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()), &key, &descriptorSize, &version);
    status = bs->ExitBootServices(nullptr, key);
  }
  p.Tracer().Emit("os", "exit-boot-services", {{"status", status}});
  if (EFI_ERROR(status)) EndBoot(EndKind::Halt, "ExitBootServices failed", "os");
}

void Board::RunRuntime() {
  auto& p = *platform_;
  EFI_STATUS mapped = p.Runtime().EnterVirtualMode();
  p.Tracer().Emit("os", "set-virtual-address-map", {{"status", mapped}});
  // From here on the OS reaches runtime memory only at its virtual
  // addresses; physical pointers into it are no longer valid.
  p.Memory().RevokePhysicalView();
  p.SetPhase(Phase::Runtime);
  auto* rt = p.RuntimeServicesTable();
  if (auto converted = p.Memory().ConvertToVirtual(reinterpret_cast<std::uintptr_t>(rt))) {
    rt = reinterpret_cast<EFI_RUNTIME_SERVICES*>(static_cast<std::uintptr_t>(*converted));
  }
  for (const auto& action : config_.osRuntime) {
    auto guid = GuidFromString(action.guid);
    std::u16string name = FromUtf8(action.name);
    EFI_GUID g = guid.value_or(EFI_GUID{});
    if (action.kind == OsAction::Kind::GetVariable) {
      UINT32 attributes = 0;
      UINTN size = 0;
      std::vector<std::uint8_t> data(1);
      EFI_STATUS status = rt->GetVariable(const_cast<CHAR16*>(name.c_str()), &g, &attributes, &size, data.data());
      if (status == EFI_BUFFER_TOO_SMALL) {
        data.resize(size);
        status = rt->GetVariable(const_cast<CHAR16*>(name.c_str()), &g, &attributes, &size, data.data());
      }
      Json fields = {{"name", action.name}, {"guid", action.guid}, {"status", status}};
      if (!EFI_ERROR(status)) {
        fields["attributes"] = attributes;
        fields["data"] = HexBytes({data.data(), size});
      }
      p.Tracer().Emit("os", "get-variable", std::move(fields));
      continue;
    }
    EFI_STATUS status = rt->SetVariable(const_cast<CHAR16*>(name.c_str()), &g, action.attributes, action.data.size(),
                                        action.data.empty() ? nullptr : const_cast<std::uint8_t*>(action.data.data()));
    p.Tracer().Emit("os", "set-variable", {{"name", action.name}, {"guid", action.guid}, {"status", status}});
  }
  // Report any dereference of a revoked page that no later bus access did.
  for (auto phys : p.Memory().TakeRevokedAccesses()) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "access through the physical address 0x%llX of a runtime range after the virtual-address change",
                  static_cast<unsigned long long>(phys));
    p.ReportFault("runtime", text);
  }
}

void Board::EndOfBoot() {
  KeepCapsules();
  devices_.PowerOff();
  Save();
}

void Board::InstallVolumes() {
  for (std::size_t i = 0; i < config_.volumes.size(); ++i) volumes_->Install(config_.volumes[i], volumeRoots_[i]);
}

void Board::InstallAllDriversConnected() {
  auto& p = *platform_;
  EFI_HANDLE handle = nullptr;
  std::string previous = p.Protocols().ExchangeCaller("bds");
  EFI_STATUS status = p.Protocols().InstallProtocolInterface(&handle, &kAllDriversConnectedGuid, nullptr);
  p.Protocols().ExchangeCaller(previous);
  p.Tracer().Emit("board", "all-drivers-connected", {{"status", status}});
}

void Board::InstallUpdateStart() {
  auto& p = *platform_;
  EFI_HANDLE handle = nullptr;
  std::string previous = p.Protocols().ExchangeCaller("bds");
  EFI_STATUS status = p.Protocols().InstallProtocolInterface(&handle, &kUpdateStartGuid, nullptr);
  p.Protocols().ExchangeCaller(previous);
  p.Tracer().Emit("board", "update-start", {{"status", status}});
}

void Board::KeepCapsules() {
  // What the firmware submitted survives the reset only when it asked for it.
  auto& p = *platform_;
  for (const auto& capsule : p.Runtime().Capsules()) {
    Json fields = {{"guid", GuidToString(capsule.guid)}, {"size", capsule.bytes.size()}, {"who", capsule.requester}};
    if (capsule.flags & CAPSULE_FLAGS_PERSIST_ACROSS_RESET) {
      pendingCapsules_.push_back(capsule.bytes);
      p.Tracer().Emit("capsule", "keep", std::move(fields));
    } else {
      fields["reason"] = "not persistent across reset";
      p.Tracer().Emit("capsule", "dropped", std::move(fields));
    }
  }
}

void Board::ProcessCapsules() {
  if (pendingCapsules_.empty()) return;
  auto& p = *platform_;
  std::vector<VolumeFolder> folders;
  for (std::size_t i = 0; i < config_.volumes.size(); ++i) folders.push_back({config_.volumes[i], volumeRoots_[i]});
  CapsuleUpdater updater(Flash(), kSpiNvramOffset, static_cast<std::uint32_t>(kNvramCopySize));
  auto pending = std::move(pendingCapsules_);
  pendingCapsules_.clear();
  for (const auto& capsule : pending) capsuleResults_.push_back(updater.Process(p, capsule, folders));
}

const std::vector<FixedArea>& FirmwareFixedAreas() {
  static const std::vector<FixedArea> areas = {
      {kNvramCopy, kNvramCopySize, EfiRuntimeServicesData, "the NVRAM memory copy"},
      {NVRAM_VERIFY_BUFFER, SPI_BLOCK_SIZE, EfiRuntimeServicesData, "the NVRAM verification buffer"},
      {SPI_BOUNCE_BUFFER, SPI_BLOCK_SIZE, EfiBootServicesData, "the SPI bounce buffer"},
  };
  return areas;
}

PhysAddr SecurityEngineStatusPage(const BoardConfig& config) {
  auto token = config.pcds.find(PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE);
  return token != config.pcds.end() ? token->second.value : config.securityEngine.statusPage;
}

BootResult Board::Boot() {
  // Every image the board names is checked before anything runs.
  for (const auto& name : config_.peiImages) DispatchKind(name, config_.imageDirectory, true);
  for (const auto& name : config_.dxeImages) DispatchKind(name, config_.imageDirectory, false);
  PowerOn();
  auto& p = *platform_;
  BootResult result;
  result.boot = bootCount_;
  bool checkpointed = false;
  try {
    RunPei();
    RunDxe();
    RunBds();
    RunExitBootServices();
    TakeScreens();
    if (checkpoint_) {
      checkpointed = true;
      checkpoint_(p, true);
    }
    RunRuntime();
    result.end = EndKind::Handoff;
  } catch (const BootEnded& end) {
    result.end = end.kind;
    result.text = end.text;
    result.resetType = end.resetType;
    result.requester = end.requester;
    TakeScreens();
  }
  EndOfBoot();
  p.Debug().Flush();
  p.Con().Flush();
  p.SetPhase(Phase::Ended);
  if (checkpoint_ && !checkpointed) checkpoint_(p, false);
  result.virtualUs = p.Time().NowUs();
  result.console = p.Con().Text();
  result.debug = p.Debug().Lines();
  result.faults = p.FaultReports();
  for (const auto& image : p.Images().Images()) {
    result.images.push_back({image->name, image->entryStatus});
  }
  result.esrt = ReadEsrt(p);
  result.romImageCheck = HasRomImageCheck(p);
  result.application = std::move(application_);
  application_.reset();
  result.screens = std::move(bootScreens_);
  bootScreens_.clear();
  Json fields = {{"end", ToString(result.end)}, {"virtual_us", result.virtualUs}};
  if (!result.text.empty()) fields["text"] = result.text;
  if (!result.resetType.empty()) fields["reset_type"] = result.resetType;
  if (!result.requester.empty()) fields["requester"] = result.requester;
  trace_.Emit("board", "boot-end", std::move(fields));
  return result;
}

void Board::TakeScreens() {
  if (!captureScreens_ || screensTaken_) return;
  screensTaken_ = true;
  // The panel's native size, from the board's VBT (no panel: none).
  std::uint32_t width = 0, height = 0;
  const auto& vbt = config_.devices.Value<DisplaySettings>("display").vbt;
  if (vbt.is_object() && vbt.contains("panel") && vbt["panel"].is_object()) {
    width = vbt["panel"].value("width", 0u);
    height = vbt["panel"].value("height", 0u);
  }
  bool compose = pictureBoot_ == 0 || pictureBoot_ == bootCount_;
  std::vector<Screen> screens = DisplayScreens(*platform_, devices_.Get<DisplayEngine>("display"), width, height, compose);
  if (compose) screens_ = screens;
  for (auto& screen : screens) screen.picture = {};
  bootScreens_ = std::move(screens);
}

std::vector<BootResult> Board::Run(unsigned maxBoots) {
  if (maxBoots == 0) maxBoots = config_.maxBoots;
  std::vector<BootResult> results;
  for (unsigned i = 0; i < maxBoots; ++i) {
    results.push_back(Boot());
    auto end = results.back().end;
    // After a hand-off the board powers on again only when its OS is set
    // to switch it off and on.
    if (end != EndKind::Reset && !(end == EndKind::Handoff && config_.osPowerCycle)) break;
  }
  return results;
}

std::vector<BootResult> Board::PowerOnTimes(unsigned count) {
  std::vector<BootResult> results;
  for (unsigned i = 0; i < count; ++i) {
    results.push_back(Boot());
    if (results.back().end == EndKind::Handoff && config_.osKeepsRunning) break;
  }
  return results;
}

}  // namespace vboard
