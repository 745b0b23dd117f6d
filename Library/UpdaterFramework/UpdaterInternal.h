/** @file
  What the framework's sources share.
**/
#pragma once
#include <Uefi/Uefi.h>

/// The recorded boot services (those of the table library when none were
/// recorded yet).
EFI_BOOT_SERVICES *UpdaterBootServices (VOID);
/// The recorded runtime services (likewise).
EFI_RUNTIME_SERVICES *UpdaterRuntimeServices (VOID);
