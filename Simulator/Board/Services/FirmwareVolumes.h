// The platform's firmware volumes as the device updaters read them: each
// volume holds raw files by GUID and is published as one
// EFI_FIRMWARE_VOLUME2_PROTOCOL on a handle of its own, in the board's order.
//
//  - ReadSection(NameGuid, EFI_SECTION_RAW, 0, &Buffer, &BufferSize, &Auth)
//    gives the file's bytes: with *Buffer null the volume allocates a pool
//    buffer (boot-services data) that the caller owns; with a buffer of its
//    own the caller gets at most *BufferSize bytes and EFI_WARN_BUFFER_TOO_SMALL
//    when the file is longer. *BufferSize is the file's size, *Auth 0. A file
//    the volume lacks, another section type or an instance other than 0 is
//    EFI_NOT_FOUND; a null argument EFI_INVALID_PARAMETER.
//  - Every other member answers EFI_UNSUPPORTED.
// A file given as a host path is read when the volume is installed (each
// boot); one that cannot be read then is reported and left out of the
// volume. Trace (src "fv"): install, read-section.
#pragma once

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/FirmwareVolume2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

class Platform;

struct FirmwareFile {
  EFI_GUID name{};
  std::filesystem::path path;       // a host file (absolute, or relative to the board directory) ...
  std::vector<std::uint8_t> bytes;  // ... or these bytes, when path is empty
};

struct FirmwareVolumeConfig {
  std::vector<FirmwareFile> files;
};

class FirmwareVolumes {
 public:
  explicit FirmwareVolumes(Platform& platform);
  ~FirmwareVolumes();
  FirmwareVolumes(const FirmwareVolumes&) = delete;
  FirmwareVolumes& operator=(const FirmwareVolumes&) = delete;

  // Publish a volume on a new handle, after those installed before it.
  // Relative file paths start at `directory`.
  EFI_HANDLE Install(const FirmwareVolumeConfig& config, const std::filesystem::path& directory);

  struct Volume {
    EFI_HANDLE handle = nullptr;
    EFI_FIRMWARE_VOLUME2_PROTOCOL* protocol = nullptr;  // in simulated RAM
    std::map<std::string, std::vector<std::uint8_t>> files;  // by GUID text
  };
  const std::vector<Volume>& Volumes() const { return volumes_; }

  // ---- the service (the protocol's thunks forward here) ----
  EFI_STATUS ReadSection(std::size_t volume, const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance, VOID** buffer,
                         UINTN* size, UINT32* authentication, const std::string& who);

 private:
  Platform& platform_;
  std::vector<Volume> volumes_;
 public:
  // What the thunks find behind an interface pointer.
  struct Instance {
    FirmwareVolumes* owner;
    std::size_t index;
  };

 private:
  std::vector<std::unique_ptr<Instance>> instances_;
};

}  // namespace vboard
