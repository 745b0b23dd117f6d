// The system table's configuration tables: InstallConfigurationTable adds,
// replaces and removes entries; the array lives in simulated RAM.
#pragma once

#include <Uefi/Uefi.h>

#include <vector>

namespace vboard {

class Platform;

class ConfigurationTables {
 public:
  explicit ConfigurationTables(Platform& platform);

  void InstallServices(EFI_BOOT_SERVICES& bs);
  EFI_STATUS Install(const EFI_GUID* guid, void* table);
  void* Find(const EFI_GUID& guid) const;
  std::vector<EFI_CONFIGURATION_TABLE> Entries() const;

 private:
  void Publish();
  Platform& platform_;
  std::vector<EFI_CONFIGURATION_TABLE> entries_;
  EFI_CONFIGURATION_TABLE* array_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace vboard
