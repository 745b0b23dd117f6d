// What the board's displays show: the built-in panel on pipe A (MIPI port)
// and the HDMI sink on pipe B, each read from the display engine's scan-out
// registers (pipe configuration, primary plane, port) and composed from the
// frame buffer through the graphics translation table (Screenshot.h).
//
// A display shows its plane's picture only while its pipe, its plane and its
// port are all on and the plane's format is 32-bit BGRX; otherwise it is
// black, at its native size (the panel's from the board's VBT; the HDMI
// port's fixed 1280 x 720 output), and the description says what is off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Board/Services/Screenshot.h"
#include "Devices/DisplayEngine.h"

namespace vboard {

class Platform;


// The scan-out of pipe `pipe` (0: A, 1: B) as its registers hold it;
// enabled only when pipe, plane and port are on.
ScanOut ReadScanOut(const DisplayEngine& engine, unsigned pipe);

// The displays of the board: the panel (when the board has one: panel
// size nonzero) and the HDMI sink. With `compose`, each picture is composed
// (black at the native size when nothing is shown).
std::vector<Screen> DisplayScreens(Platform& platform, const DisplayEngine& engine, std::uint32_t panelWidth,
                                   std::uint32_t panelHeight, bool compose);

}  // namespace vboard
