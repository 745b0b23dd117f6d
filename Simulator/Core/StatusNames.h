// EFI_STATUS values by name: the mnemonic a board file writes
// ("EFI_OUT_OF_RESOURCES") and the short text a person reads ("Out of
// Resources"), for the tool's reports and the board-file parser.
#pragma once

#include <Uefi/Uefi.h>

#include <optional>
#include <string>
#include <string_view>

namespace vboard {

// "EFI_OUT_OF_RESOURCES"; a code without a name: "0x8000002A".
std::string StatusMnemonic(EFI_STATUS status);
// "Out of Resources"; a code without a name: "Error 0x8000002A" or
// "Warning 0x00000006".
std::string StatusText(EFI_STATUS status);
// The status a mnemonic names, in any letter case; none for an unknown name.
std::optional<EFI_STATUS> StatusFromMnemonic(std::string_view name);

}  // namespace vboard
