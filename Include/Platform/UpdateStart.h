/** @file
  The update-start protocol: installed by the platform once per boot, when
  device updates may run and text can be shown (after the controllers are
  connected, before ready-to-boot). Only its installation matters; it has no
  interface.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define UPDATE_START_PROTOCOL_GUID \
  { 0x26DF6C20, 0x3999, 0x4E0A, { 0x8D, 0x0F, 0x47, 0x0C, 0x04, 0xB6, 0x94, 0x3C } }
