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


}  // namespace vboard
