// Placeholders for the variable, PCD, console, runtime, PEI and configuration
// table components. Each part is replaced by its real implementation.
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

// ---- variables
struct VariableService::Impl {};
VariableService::VariableService(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
VariableService::~VariableService() = default;
void VariableService::InstallServices(EFI_RUNTIME_SERVICES&) {}
void VariableService::SetStore(NvVariableStore*) {}
void VariableService::LoadFromStore() {}
EFI_STATUS VariableService::GetVariable(const CHAR16*, const EFI_GUID*, UINT32*, UINTN*, void*) { return EFI_NOT_FOUND; }
EFI_STATUS VariableService::GetNextVariableName(UINTN*, CHAR16*, EFI_GUID*) { return EFI_NOT_FOUND; }
EFI_STATUS VariableService::SetVariable(const CHAR16*, const EFI_GUID*, UINT32, UINTN, const void*) { return EFI_UNSUPPORTED; }
EFI_STATUS VariableService::QueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }
std::vector<Variable> VariableService::All() const { return {}; }
const Variable* VariableService::Find(const std::u16string&, const EFI_GUID&) const { return nullptr; }
EFI_STATUS MemoryNvStore::Store(const Variable&) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryNvStore::Delete(const std::u16string&, const EFI_GUID&) { return EFI_UNSUPPORTED; }
std::uint64_t MemoryNvStore::Used() const { return 0; }
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}
std::u16string FromUtf8(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// ---- PCD
struct PcdDatabase::Impl {
  std::map<UINTN, PcdToken> tokens;
};
PcdDatabase::PcdDatabase(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
PcdDatabase::~PcdDatabase() = default;
void PcdDatabase::Define(UINTN token, PcdToken value) { impl_->tokens[token] = std::move(value); }
const PcdToken* PcdDatabase::Get(UINTN token) const {
  auto it = impl_->tokens.find(token);
  return it == impl_->tokens.end() ? nullptr : &it->second;
}
const std::map<UINTN, PcdToken>& PcdDatabase::Tokens() const { return impl_->tokens; }
PCD_PROTOCOL* PcdDatabase::Protocol() { return nullptr; }
EFI_PCD_PROTOCOL* PcdDatabase::PiProtocol() { return nullptr; }
void PcdDatabase::InstallProtocols() {}

// ---- console
struct Console::Impl {
  std::string text;
};
Console::Console(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
Console::~Console() = default;
void Console::Install(EFI_SYSTEM_TABLE&) {}
void Console::ScheduleKey(ScriptedKey) {}
std::size_t Console::PendingKeys() const { return 0; }
const std::string& Console::Text() const { return impl_->text; }

// ---- runtime
struct RuntimeServices::Impl {
  std::vector<SubmittedCapsule> capsules;
  std::vector<Conversion> conversions;
};
RuntimeServices::RuntimeServices(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
RuntimeServices::~RuntimeServices() = default;
void RuntimeServices::InstallServices(EFI_RUNTIME_SERVICES&) {}
EFI_STATUS RuntimeServices::EnterVirtualMode() { return EFI_UNSUPPORTED; }
const std::vector<SubmittedCapsule>& RuntimeServices::Capsules() const { return impl_->capsules; }
const std::vector<RuntimeServices::Conversion>& RuntimeServices::Conversions() const { return impl_->conversions; }

// ---- PEI
struct PeiServices::Impl {
  EFI_PEI_SERVICES* table = nullptr;
  const EFI_PEI_SERVICES** pointer = nullptr;
};
PeiServices::PeiServices(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
PeiServices::~PeiServices() = default;
const EFI_PEI_SERVICES** PeiServices::Pointer() { return impl_->pointer; }
EFI_STATUS PeiServices::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS PeiServices::LocatePpi(const EFI_GUID*, UINTN, EFI_PEI_PPI_DESCRIPTOR**, void**) { return EFI_NOT_FOUND; }
void* PeiServices::HobList() { return nullptr; }
EFI_HOB_GUID_TYPE* PeiServices::AddGuidHob(const EFI_GUID&, const void*, std::uint16_t) { return nullptr; }
void PeiServices::AddResourceHob(EFI_RESOURCE_TYPE, EFI_RESOURCE_ATTRIBUTE_TYPE, PhysAddr, std::uint64_t) {}
void PeiServices::AddMemoryAllocationHob(PhysAddr, std::uint64_t, EFI_MEMORY_TYPE) {}

// ---- configuration tables
ConfigurationTables::ConfigurationTables(Platform& platform) : platform_(platform) {}
void ConfigurationTables::InstallServices(EFI_BOOT_SERVICES&) {}
EFI_STATUS ConfigurationTables::Install(const EFI_GUID*, void*) { return EFI_UNSUPPORTED; }
void* ConfigurationTables::Find(const EFI_GUID&) const { return nullptr; }
std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTables::Entries() const { return entries_; }
void ConfigurationTables::Publish() {}

}  // namespace vboard
