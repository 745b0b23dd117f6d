// The platform's progress-text protocol (PROGRESS_TEXT_PROTOCOL_GUID), which
// the device updaters show their progress through. ShowText(text) prints the
// line on the text console (followed by CR LF) and traces it
// ({"src":"progress","ev":"text","text":...}); it answers EFI_SUCCESS. A text
// that is not a NUL-terminated string in RAM within kMaxChars characters is
// reported and answers EFI_INVALID_PARAMETER. The first member is null.
#pragma once

#include <Uefi/Uefi.h>
#include <Platform/ProgressText.h>

#include <string>
#include <vector>

namespace vboard {

class Platform;

class ProgressTextService {
 public:
  static constexpr std::size_t kMaxChars = 1024;

  explicit ProgressTextService(Platform& platform);
  ~ProgressTextService();
  ProgressTextService(const ProgressTextService&) = delete;
  ProgressTextService& operator=(const ProgressTextService&) = delete;

  void Install();
  // The lines shown this boot, UTF-8.
  const std::vector<std::string>& Lines() const { return lines_; }

  EFI_STATUS ShowText(const CHAR16* text, const std::string& who);

 private:
  Platform& platform_;
  PROGRESS_TEXT_PROTOCOL* protocol_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  std::vector<std::string> lines_;
};

}  // namespace vboard
