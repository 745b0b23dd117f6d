// The emulated processor of a target-mode boot and the 32-bit PEI and UEFI
// environments on it; one per boot, made at the first image.
#pragma once

#include "Board/Board.h"

#if VBOARD_HAVE_TARGET_MODE
#include "Emulator/GuestPei.h"
#include "Emulator/GuestUefi.h"
#include "Emulator/Ia32Machine.h"

namespace vboard {

struct Board::TargetMode {
  TargetMode(Platform& platform, Board& board);
  // The board's devices behind the platform protocols a guest calls: the
  // graphics function and its policy, the firmware volumes (TargetServices.cpp).
  void ServeGraphics(Board& board);
  void ServeFirmwareVolumes(Board& board);

  emu::Ia32Machine machine;
  emu::GuestUefi uefi;
  emu::GuestPei pei;
};

}  // namespace vboard
#else
namespace vboard {
struct Board::TargetMode {};
}  // namespace vboard
#endif
