// Short names of the GUIDs a user meets in the inspection views (protocols,
// configuration tables, variable namespaces), as the UEFI Shell names them
// where it has a name; a GUID without one is shown in registry form.
#pragma once

#include <Uefi/UefiBaseType.h>

#include <string>

namespace vboard::tool {

// "LoadedImage", "DriverBinding", "SpiNvStore", ...; empty when unknown.
std::string GuidName(const EFI_GUID& guid);
// The name, or the GUID in registry form when it has none.
std::string GuidNameOrText(const EFI_GUID& guid);

}  // namespace vboard::tool
