// The controller handle of the SoC's security engine: a handle with the
// engine's device path (a hardware vendor node), created at the start of DXE
// so that the boot manager's connect offers it to the drivers of the engine.
#pragma once

#include <Uefi/Uefi.h>

namespace vboard {

class Platform;

EFI_HANDLE InstallSecurityEngineHandle(Platform& platform);

}  // namespace vboard
