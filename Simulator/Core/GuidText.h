// GUIDs on the host side: comparison (for maps and lookups) and the registry
// text form, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, upper case as the trace and
// board files write it; braces are accepted when reading.
#pragma once

#include <Uefi/UefiBaseType.h>

#include <optional>
#include <string>

namespace vboard {

bool operator==(const EFI_GUID& a, const EFI_GUID& b);
bool operator<(const EFI_GUID& a, const EFI_GUID& b);
std::string GuidToString(const EFI_GUID& guid);
std::optional<EFI_GUID> GuidFromString(const std::string& text);

}  // namespace vboard
