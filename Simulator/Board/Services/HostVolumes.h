// File-system volumes of the board (the eMMC's system partition, an SD card)
// backed by host folders, each published as EFI_SIMPLE_FILE_SYSTEM_PROTOCOL on
// its own handle, with EFI_FILE_PROTOCOL handles for its files and
// directories.
//
// The volumes behave as FAT volumes do for the firmware:
//  - paths are UCS-2 with '\' between components, from the root when they
//    begin with '\', otherwise from the directory the handle stands for;
//    "." and ".." are followed inside the volume; a path that climbs above
//    the root is not found; names match without regard to ASCII letter case;
//  - open modes are read, read-write and read-write-create (others are
//    EFI_INVALID_PARAMETER); a read-only volume refuses write and create
//    modes with EFI_WRITE_PROTECTED, and a handle opened for reading refuses
//    writes with EFI_ACCESS_DENIED;
//  - a file's data is read from the host file at the handle's position,
//    never more bytes than the caller's buffer holds; reading a directory
//    gives one EFI_FILE_INFO per entry, then a size of 0;
//  - GetInfo answers EFI_FILE_INFO_ID and EFI_FILE_SYSTEM_INFO_ID, first
//    with EFI_BUFFER_TOO_SMALL and the size needed when the buffer is short;
//    SetInfo changes a file's size (renaming and attributes are not taken);
//  - Delete always closes the handle and answers EFI_WARN_DELETE_FAILURE
//    when the entry stays (read-only volume or handle, the root, a directory
//    that is not empty).
// Only regular files and directories of the host folder are visible; host
// symbolic links are not, so nothing outside the folder can be reached.
// A call on a handle that was closed, or on a pointer that is no handle of
// these volumes, is reported and answers EFI_INVALID_PARAMETER.
//
// Trace (src "volume"): install, open-volume, open, read, write, close,
// delete, set-info.
#pragma once

#include <Uefi/Uefi.h>
#include <Uefi/DevicePath.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

class Platform;

struct VolumeConfig {
  std::string folder;       // host folder; a relative one starts at the board directory
  bool readOnly = false;    // the medium is write-protected
  bool devicePath = true;   // the handle carries a device path
  bool removable = false;   // an SD card rather than an eMMC partition (its device path says so)
  std::string label;        // volume label (EFI_FILE_SYSTEM_INFO); empty: the folder's name
  // Files written into the folder when the board makes it (the folder does
  // not exist yet), by path relative to the folder with '/' separators.
  std::map<std::string, std::vector<std::uint8_t>> files;
};

// Make a volume's folder with its files when it does not exist yet; a
// folder that exists is left as it is (it is the medium's state). Returns
// whether the folder was made. Throws std::runtime_error when it cannot be.
bool PrepareVolumeFolder(const VolumeConfig& config, const std::filesystem::path& root);

class HostVolumes {
 public:
  explicit HostVolumes(Platform& platform);
  ~HostVolumes();
  HostVolumes(const HostVolumes&) = delete;
  HostVolumes& operator=(const HostVolumes&) = delete;

  // Publish a volume whose root is the folder `root` (it must exist) on a
  // new handle, after the volumes installed before it.
  EFI_HANDLE Install(const VolumeConfig& config, const std::filesystem::path& root);

  struct Volume {
    VolumeConfig config;
    std::filesystem::path root;
    EFI_HANDLE handle = nullptr;
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* protocol = nullptr;  // in simulated RAM
    EFI_DEVICE_PATH_PROTOCOL* devicePath = nullptr;       // null without one
  };
  const std::vector<Volume>& Volumes() const { return volumes_; }
  // File handles opened and not closed yet.
  std::size_t OpenHandles() const;

 private:
  friend struct VolumeThunks;
  struct File;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<Volume> volumes_;
};

}  // namespace vboard
