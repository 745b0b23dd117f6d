// Placeholder: replaced by the real component.
#include <cstring>

#include "../ConfigTables.h"
#include "../Console.h"
#include "../Events.h"
#include "../Pcd.h"
#include "../PeiServices.h"
#include "../Platform.h"
#include "../RuntimeServices.h"
#include "../Variables.h"

namespace vboard {
ConfigurationTables::ConfigurationTables(Platform& platform) : platform_(platform) {}
void ConfigurationTables::InstallServices(EFI_BOOT_SERVICES&) {}
EFI_STATUS ConfigurationTables::Install(const EFI_GUID*, void*) { return EFI_UNSUPPORTED; }
void* ConfigurationTables::Find(const EFI_GUID&) const { return nullptr; }
std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTables::Entries() const { return entries_; }
void ConfigurationTables::Publish() {}


}  // namespace vboard
