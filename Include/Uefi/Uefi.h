/** @file
  Everything a DXE image needs of the UEFI definitions.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Uefi/UefiTables.h>
