// InstallConfigurationTable and the system table's array of configuration
// tables, kept in runtime-services data so that the OS finds it after
// ExitBootServices.
#include "Core/ConfigTables.h"

#include <cstring>
#include <sstream>

#include "Core/Events.h"
#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
EFI_STATUS EFIAPI InstallConfigurationTableThunk(EFI_GUID* guid, void* table) {
  auto& p = Platform::Current();
  p.Bus().NoteProgress();
  // Fault point "InstallConfigurationTable": the call is refused with the rule's status.
  if (auto* rule = p.Faults().Hit("InstallConfigurationTable")) return rule->status ? rule->status : EFI_OUT_OF_RESOURCES;
  return p.ConfigTables().Install(guid, table);
}

std::string Address(const void* pointer) {
  std::ostringstream s;
  s << pointer;
  return s.str();
}
}  // namespace

ConfigurationTables::ConfigurationTables(Platform& platform) : platform_(platform) {}

void ConfigurationTables::InstallServices(EFI_BOOT_SERVICES& bs) {
  bs.InstallConfigurationTable = InstallConfigurationTableThunk;
}

EFI_STATUS ConfigurationTables::Install(const EFI_GUID* guid, void* table) {
  if (!guid) return EFI_INVALID_PARAMETER;
  auto it = entries_.begin();
  while (it != entries_.end() && !(it->VendorGuid == *guid)) ++it;
  const char* change;
  if (it == entries_.end()) {
    if (!table) return EFI_NOT_FOUND;
    if (entries_.size() == capacity_) {
      // Grow the array in simulated RAM; the old one is released.
      std::size_t capacity = capacity_ ? capacity_ * 2 : 8;
      auto* array = static_cast<EFI_CONFIGURATION_TABLE*>(
          platform_.Mem().AllocateInternal(capacity * sizeof(EFI_CONFIGURATION_TABLE), EfiRuntimeServicesData));
      if (!array) return EFI_OUT_OF_RESOURCES;
      if (array_) platform_.Mem().FreePool(array_);
      array_ = array;
      capacity_ = capacity;
    }
    entries_.push_back({*guid, table});
    change = "install";
  } else if (table) {
    it->VendorTable = table;
    change = "replace";
  } else {
    entries_.erase(it);
    change = "remove";
  }
  Publish();
  Json fields = {{"guid", GuidToString(*guid)}, {"entries", entries_.size()}};
  if (table) {
    // Tables in simulated RAM are named by their physical address.
    if (auto phys = platform_.Memory().PhysicalOfPointer(table)) {
      fields["table"] = *phys;
    } else {
      fields["table"] = Address(table);
    }
  }
  platform_.Tracer().Emit("config-table", change, std::move(fields));
  // A configuration table's GUID also names an event group, signalled at
  // every change so that components caching the table can refresh.
  if (platform_.BootServicesActive()) platform_.Events().SignalGroup(*guid);
  return EFI_SUCCESS;
}

void* ConfigurationTables::Find(const EFI_GUID& guid) const {
  for (const auto& entry : entries_) {
    if (entry.VendorGuid == guid) return entry.VendorTable;
  }
  return nullptr;
}

std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTables::Entries() const { return entries_; }

void ConfigurationTables::Publish() {
  if (!entries_.empty()) std::memcpy(array_, entries_.data(), entries_.size() * sizeof(EFI_CONFIGURATION_TABLE));
  auto* st = platform_.SystemTable();
  st->NumberOfTableEntries = entries_.size();
  st->ConfigurationTable = entries_.empty() ? nullptr : array_;
  platform_.ResealSystemTable();
}

}  // namespace vboard
