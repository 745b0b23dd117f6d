#include "BoardRig.h"
#include <Platform/PlatformMemoryMap.h>

namespace vboard::test {

BoardConfig StockWith(std::vector<std::string> dxe) {
  BoardConfig config = PresetBoard(*FindPreset("stock"));
  config.dxeImages = std::move(dxe);
  // No PEI module: the platform's PEI copies the SPI store as it is, so the
  // mailbox traffic and the fault plan's counts begin with the test's images.
  config.peiImages.clear();
  config.platform.strict = false;
  return config;
}

BoardRig::BoardRig(std::vector<std::string> dxe, void (*adjust)(BoardConfig&)) {
  BoardConfig config = StockWith(std::move(dxe));
  if (adjust) adjust(config);
  board_ = std::make_unique<Board>(config);
  board_->PowerOn();
  board_->RunPei();
  board_->RunDxe();
}

BoardRig::BoardRig(BoardConfig config) {
  board_ = std::make_unique<Board>(config);
  board_->PowerOn();
  board_->RunPei();
  board_->RunDxe();
}

std::uintptr_t BoardRig::NvAddress(std::uint64_t offset) {
  return reinterpret_cast<std::uintptr_t>(platform().Memory().FirmwarePointer(NVRAM_MEMORY_BASE + offset));
}

std::vector<SpiCommand> BoardRig::SpiSince() const {
  std::vector<SpiCommand> out;
  const auto& log = board_->Controller().Commands();
  for (std::size_t i = mark_; i < log.size(); ++i) {
    const auto& r = log[i].request;
    if (r.command != 0xE2) continue;
    out.push_back({r.sub, r.source, r.destination, r.writeBuffer[0], log[i].status});
  }
  return out;
}

}  // namespace vboard::test
