#include "Board/Services/ProgressText.h"

#include "Core/InterfaceRegistry.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/Variables.h"

namespace vboard {

namespace {
const EFI_GUID kProgressTextGuid = PROGRESS_TEXT_PROTOCOL_GUID;

// The protocol has no This argument: the one instance of the current boot's
// platform answers.
ProgressTextService*& Current() {
  static thread_local ProgressTextService* current = nullptr;
  return current;
}

EFI_STATUS EFIAPI ShowTextThunk(CHAR16* text) {
  const std::string who = VBOARD_CALLER();
  auto* service = Current();
  if (!service) {
    Platform::Current().ReportFault(who, "progress text shown with no progress-text protocol installed");
    return EFI_NOT_READY;
  }
  return service->ShowText(text, who);
}
}  // namespace

ProgressTextService::ProgressTextService(Platform& platform) : platform_(platform) {}

ProgressTextService::~ProgressTextService() {
  if (Current() == this) Current() = nullptr;
}

void ProgressTextService::Install() {
  if (protocol_) return;
  protocol_ = platform_.New<PROGRESS_TEXT_PROTOCOL>();
  protocol_->Reserved = nullptr;
  protocol_->ShowText = ShowTextThunk;
  Current() = this;
  auto& protocols = platform_.Protocols();
  std::string previous = protocols.ExchangeCaller("board");
  EFI_STATUS status = protocols.InstallProtocolInterface(&handle_, &kProgressTextGuid, protocol_);
  protocols.ExchangeCaller(previous);
  if (EFI_ERROR(status)) platform_.ReportFault("board", "installing the progress-text protocol failed");
}

EFI_STATUS ProgressTextService::ShowText(const CHAR16* text, const std::string& who) {
  platform_.Bus().NoteProgress();
  auto& memory = platform_.Memory();
  std::u16string line;
  auto phys = text ? memory.PhysicalOfPointer(text) : std::nullopt;
  for (std::size_t i = 0;; ++i) {
    if (!phys || i == kMaxChars || !memory.IsRam(*phys + 2 * i, 2)) {
      platform_.ReportFault(who, "progress text that is no NUL-terminated string in RAM of at most " +
                                     std::to_string(kMaxChars) + " characters");
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 c = text[i];
    if (c == 0) break;
    line.push_back(c);
  }
  std::string utf8 = ToUtf8(line);
  lines_.push_back(utf8);
  platform_.Tracer().Emit("progress", "text", {{"text", utf8}, {"who", who}});
  if (auto* out = platform_.SystemTable()->ConOut) {
    std::u16string shown = line + u"\r\n";
    out->OutputString(out, const_cast<CHAR16*>(reinterpret_cast<const CHAR16*>(shown.c_str())));
  }
  return EFI_SUCCESS;
}

}  // namespace vboard
