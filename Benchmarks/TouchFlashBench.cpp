// A full firmware flash of the touch controller: the recovery boot of a
// controller left in its bootloader, with a 200 KiB image (742 frames of 276
// bytes and a shorter last one) in the firmware volume. One iteration is one
// boot from power-on to the updater's cold reset: detection, the firmware
// file read and decoded, every frame through the I2C controller model and
// the bootloader's checks.
//
// Counters: virtual_ms = the boot's virtual time (the bus time at 400 kHz and
// the bootloader's polls); frames = frames the bootloader took.
#include <benchmark/benchmark.h>

#include <Platform/TouchController.h>

#include <stdexcept>

#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Board/Storage/TouchFirmwareFiles.h"
#include "Devices/TouchController.h"

namespace vboard {
namespace {

void FullFlash200KiB(benchmark::State& state) {
  const EFI_GUID fw = TOUCH_FW_FILE_GUID;
  auto config = PresetBoard(*FindPreset("touch-recovery"));
  config.maxBoots = 1;
  config.platform.budgetNs = 0;
  auto text = touchfiles::FirmwareText(touchfiles::FirmwareImage({.imageBytes = 200 * 1024}));
  touchfiles::PutVolumeFile(config.firmwareVolumes, fw, {text.begin(), text.end()});
  double virtualMs = 0;
  std::size_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Board board(config);
    board.Tracer().SetKeepInMemory(false);  // measured like `vboard boot`: nothing keeps the trace
    state.ResumeTiming();
    auto result = board.Boot();
    state.PauseTiming();
    auto& touch = board.Devices().Get<TouchController>("touch");
    if (touch.InBootloader()) throw std::runtime_error("the flash did not complete");
    virtualMs = static_cast<double>(result.virtualUs) / 1000.0;
    frames = touch.Frames().size();
    state.ResumeTiming();
  }
  state.counters["virtual_ms"] = virtualMs;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(FullFlash200KiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
