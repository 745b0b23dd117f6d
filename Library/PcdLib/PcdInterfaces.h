/** @file
  How the PCD accessors reach the database: each form of the library (DXE,
  PEI) provides these two.
**/
#pragma once
#include <Pi/Pcd.h>

/// The token-number interface (PCD protocol or PCD PPI).
PCD_PROTOCOL *InternalPcdLibTokenInterface (VOID);
/// The token-space interface (PI PCD protocol or PI PCD PPI).
EFI_PCD_PROTOCOL *InternalPcdLibTokenSpaceInterface (VOID);
