/** @file
  The boot manager's all-drivers-connected protocol: installed once, when the
  boot manager has connected every driver. It carries no interface; drivers
  register for its installation to run work that needs the whole driver set.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define ALL_DRIVERS_CONNECTED_PROTOCOL_GUID \
  { 0xDBC9FD21, 0xFAD8, 0x45B0, { 0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93 } }
