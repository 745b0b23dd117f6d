// What the tool prints about a run: the machine summary (one JSON object),
// the human summary of each boot, and the lines of the debug log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Core/DebugConsole.h"
#include "Core/Trace.h"

namespace vboard::tool {

// One line of JSON. Texts come from the firmware (assertion text, fault
// descriptions) and need not be UTF-8: what is not becomes U+FFFD.
std::string JsonLine(const Json& json);

// {"board": name, "boots": [BootJson, ...]}
Json RunJson(const std::string& board, const std::vector<BootResult>& boots);
// {"boot", "end", "reset" (resets), "text" (halts, hangs), "requester",
//  "virtual_us", "images": [{"name", "entry_status", "entry_status_name"}],
//  "faults": [{"who", "what"}], "esrt": the published ESRT (EsrtJson) or null,
//  "rom_image_check": whether the image check protocol is installed,
//  "application" (when a volume had a boot application): {"path", "volume",
//  "exit_status", "exit_status_name", "console"},
//  "screens" (when the run takes screenshots): [{"display", "shown",
//  "description", "width", "height"}]}
Json BootJson(const BootResult& boot);

// "handed off to the OS", "reset (cold) by EcFwUpdateDxe", ...
std::string DescribeEnd(const BootResult& boot);
// A few lines: how the boot ended, its virtual time, the images with their
// entry status and the faults.
std::string BootSummaryText(const BootResult& boot);

// "ERROR", "WARN", "INFO", "VERBOSE", ... for a debug level mask (the most
// severe bit names it); "0x..." for a mask without a known bit.
std::string DebugLevelName(std::uint32_t level);
// "[   12.345678] boot 1 BoardAddonDxe INFO  text" (seconds of virtual time
// since the boot's power-on), no newline.
std::string DebugLogLine(const DebugLine& line);

}  // namespace vboard::tool
