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


}  // namespace vboard
