// A full update of the EC firmware (blocks 16 to 31, each erased, programmed
// in 512 confirmed records and verified) on the ec-update board, from
// power-on to the cold reset that ends the boot: host time per update, and
// the virtual time and bus records it took.
#include <benchmark/benchmark.h>

#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Devices/EmbeddedController.h"

namespace vboard {
namespace {

void BM_Ec1Update(benchmark::State& state) {
  BoardConfig config = PresetBoard(*FindPreset("ec-update"));
  config.peiImages.clear();
  config.dxeImages = {"EcFwUpdateDxe"};
  config.imageDirectory = VBOARD_IMAGE_DIR;
  double virtualS = 0;
  double records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = std::make_unique<Board>(config);
    board->Tracer().SetKeepInMemory(false);
    state.ResumeTiming();
    auto result = board->Boot();
    state.PauseTiming();
    if (result.end != EndKind::Reset) state.SkipWithError("the update did not end in a reset");
    const auto& ec = board->Devices().Get<EmbeddedController>("embedded_controller");
    if (ec.Stats().erases.size() != 16) state.SkipWithError("not 16 blocks erased");
    virtualS += static_cast<double>(result.virtualUs) / 1e6;
    records += static_cast<double>(ec.Stats().records);
    board.reset();
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["virtual_s"] = virtualS / n;
  state.counters["ec_records"] = records / n;
}
BENCHMARK(BM_Ec1Update)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
