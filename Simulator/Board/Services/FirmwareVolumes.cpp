#include "Board/Services/FirmwareVolumes.h"

#include <algorithm>
#include <cstring>

#include "Core/GuidText.h"
#include "Core/HostFile.h"
#include "Core/InterfaceRegistry.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"

namespace vboard {

namespace {
const EFI_GUID kFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

using Instance = FirmwareVolumes::Instance;

// Instances live as long as their FirmwareVolumes; the registry maps the
// interface pointer back to them.
Instance* Find(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const std::string& who) {
  auto* instance = InterfaceRegistry<Instance>::Find(self);
  auto& platform = Platform::Current();
  if (!instance) {
    platform.ReportFault(who, "firmware volume call on a pointer that is no firmware volume of the board");
  } else {
    platform.Bus().NoteProgress();
  }
  return instance;
}

EFI_STATUS EFIAPI ReadSectionThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const EFI_GUID* name,
                                   EFI_SECTION_TYPE type, UINTN instance, VOID** buffer, UINTN* size,
                                   UINT32* authentication) {
  const std::string who = VBOARD_CALLER();
  auto* found = Find(self, who);
  if (!found) return EFI_INVALID_PARAMETER;
  return found->owner->ReadSection(found->index, name, type, instance, buffer, size, authentication, who);
}

EFI_STATUS EFIAPI GetAttributesThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetAttributesThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReadFileThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, VOID**, UINTN*, EFI_FV_FILETYPE*,
                                EFI_FV_FILE_ATTRIBUTES*, UINT32*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI WriteFileThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, UINT32, UINT32, VOID*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetNextFileThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, VOID*, EFI_FV_FILETYPE*, EFI_GUID*,
                                   EFI_FV_FILE_ATTRIBUTES*, UINTN*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetInfoThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN*, VOID*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfoThunk(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID*, UINTN, const VOID*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

FirmwareVolumes::FirmwareVolumes(Platform& platform) : platform_(platform) {}

FirmwareVolumes::~FirmwareVolumes() {
  for (const auto& volume : volumes_) InterfaceRegistry<Instance>::Remove(volume.protocol);
}

EFI_HANDLE FirmwareVolumes::Install(const FirmwareVolumeConfig& config, const std::filesystem::path& directory) {
  Volume volume;
  const std::size_t index = volumes_.size();
  for (const auto& file : config.files) {
    std::string key = GuidToString(file.name);
    if (file.path.empty()) {
      volume.files[key] = file.bytes;
      continue;
    }
    auto path = file.path.is_relative() ? directory / file.path : file.path;
    try {
      volume.files[key] = ReadRegularFile(path, "the firmware-volume file");
    } catch (const HostFileError& error) {
      platform_.ReportFault("board", "firmware volume " + std::to_string(index) + ", file " + key + ": " + error.what());
    }
  }
  auto* protocol = platform_.New<EFI_FIRMWARE_VOLUME2_PROTOCOL>();
  protocol->GetVolumeAttributes = GetAttributesThunk;
  protocol->SetVolumeAttributes = SetAttributesThunk;
  protocol->ReadFile = ReadFileThunk;
  protocol->ReadSection = ReadSectionThunk;
  protocol->WriteFile = WriteFileThunk;
  protocol->GetNextFile = GetNextFileThunk;
  protocol->KeySize = 0;
  protocol->ParentHandle = nullptr;
  protocol->GetInfo = GetInfoThunk;
  protocol->SetInfo = SetInfoThunk;
  volume.protocol = protocol;
  instances_.push_back(std::make_unique<Instance>(Instance{this, index}));
  InterfaceRegistry<Instance>::Add(protocol, instances_.back().get());

  auto& protocols = platform_.Protocols();
  std::string previous = protocols.ExchangeCaller("board");
  EFI_STATUS status = protocols.InstallProtocolInterface(&volume.handle, &kFv2Guid, protocol);
  protocols.ExchangeCaller(previous);
  if (EFI_ERROR(status)) platform_.ReportFault("board", "installing firmware volume " + std::to_string(index) + " failed");
  platform_.Tracer().Emit("fv", "install", {{"volume", index}, {"files", volume.files.size()}, {"status", status}});
  volumes_.push_back(std::move(volume));
  return volumes_.back().handle;
}

EFI_STATUS FirmwareVolumes::ReadSection(std::size_t index, const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance,
                                        VOID** buffer, UINTN* size, UINT32* authentication, const std::string& who) {
  const auto& volume = volumes_.at(index);
  std::string key = name ? GuidToString(*name) : std::string();
  auto answer = [&](EFI_STATUS status, std::size_t bytes = 0) {
    Json fields = {{"volume", index}, {"guid", key}, {"type", type}, {"status", status}, {"who", who}};
    if (!EFI_ERROR(status)) fields["size"] = bytes;
    platform_.Tracer().Emit("fv", "read-section", std::move(fields));
    return status;
  };
  if (!name || !buffer || !size || !authentication) return answer(EFI_INVALID_PARAMETER);
  auto it = volume.files.find(key);
  if (it == volume.files.end() || type != EFI_SECTION_RAW || instance != 0) return answer(EFI_NOT_FOUND);
  const auto& bytes = it->second;
  *authentication = 0;
  if (*buffer == nullptr) {
    void* pool = nullptr;
    EFI_STATUS status = platform_.Mem().AllocatePool(EfiBootServicesData, std::max<std::size_t>(bytes.size(), 1), &pool);
    if (EFI_ERROR(status)) return answer(status);
    if (!bytes.empty()) std::memcpy(pool, bytes.data(), bytes.size());
    *buffer = pool;
    *size = bytes.size();
    return answer(EFI_SUCCESS, bytes.size());
  }
  // The caller's buffer: it must lie in RAM for the bytes we copy.
  std::size_t copy = std::min<std::size_t>(bytes.size(), *size);
  auto phys = platform_.Memory().PhysicalOfPointer(*buffer);
  if (copy && (!phys || !platform_.Memory().IsRam(*phys, copy))) return answer(EFI_INVALID_PARAMETER);
  if (copy) std::memcpy(*buffer, bytes.data(), copy);
  *size = bytes.size();
  return answer(copy < bytes.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS, copy);
}

}  // namespace vboard
