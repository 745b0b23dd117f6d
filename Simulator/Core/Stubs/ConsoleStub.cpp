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
struct Console::Impl {
  std::string text;
};
Console::Console(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
Console::~Console() = default;
void Console::Install(EFI_SYSTEM_TABLE&) {}
void Console::ScheduleKey(ScriptedKey) {}
std::size_t Console::PendingKeys() const { return 0; }
const std::string& Console::Text() const { return impl_->text; }


}  // namespace vboard
