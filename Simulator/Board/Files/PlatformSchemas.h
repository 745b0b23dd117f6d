// Board-file sections about the platform around the firmware: the
// file-system volumes ("volumes") and the boot manager ("bds").
#pragma once

#include <vector>

#include "Board/BoardConfig.h"
#include "Board/Files/BoardSchema.h"

namespace vboard {

std::vector<VolumeConfig> VolumesSection(const BoardValue& value);
void BdsSection(const BoardValue& value, BoardConfig& config);
// "firmware_volumes": the firmware volumes, in handle order.
std::vector<FirmwareVolumeConfig> FirmwareVolumesSection(const BoardValue& value);

}  // namespace vboard
