// The I2C master of the updater framework against the controller model:
// host time and the board's virtual time of a 200 KiB image sent in 276-byte
// frames (each one transfer, cut into 128 + 148 bytes), and of a short read.
#include <benchmark/benchmark.h>

#include "../Tests/Images/UpdaterProbe/UpdaterProbe.h"
#include "Core/IoBus.h"
#include "Devices/I2cController.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

const EFI_GUID kProbeGuid = UPDATER_PROBE_PROTOCOL_GUID;
constexpr UINT8 kBus = 0;
constexpr UINT8 kAddress = 0x27;

class Sink : public I2cTarget {
 public:
  bool Start(std::uint8_t, bool) override { return true; }
  bool Write(std::uint8_t) override {
    ++bytes;
    return true;
  }
  std::uint8_t Read() override { return 0x80; }
  void Stop() override {}
  std::uint64_t bytes = 0;
};

struct Rig : test::BoardRig {
  Rig() : BoardRig(std::vector<std::string>{"UpdaterProbe"}) {
    board().Devices().Get<I2cControllers>("i2c").Bus(kBus).Attach(kAddress, &sink);
    // Only the bus matters here: keep no trace in memory.
    board().Tracer().SetKeepInMemory(false);
  }
  ~Rig() { board().Devices().Get<I2cControllers>("i2c").Bus(kBus).Detach(kAddress); }
  UPDATER_PROBE_PROTOCOL* probe() { return Protocol<UPDATER_PROBE_PROTOCOL>(kProbeGuid); }
  Sink sink;
};

void BM_Flash200KiB(benchmark::State& state) {
  Rig rig;
  auto* probe = rig.probe();
  constexpr std::size_t kImage = 200 * 1024;
  constexpr std::size_t kFrame = 276;
  std::vector<UINT8> frame(kFrame, 0x5A);
  auto virtual0 = rig.platform().Time().NowNs();
  for (auto _ : state) {
    // Each image is new work for the board's livelock guard.
    rig.platform().Bus().NoteProgress();
    for (std::size_t sent = 0; sent < kImage; sent += kFrame) {
      auto length = static_cast<UINT32>(std::min(kFrame, kImage - sent));
      EFI_STATUS status = probe->I2cTransfer(kBus, kAddress, I2C_SPEED_CODE_FAST, I2C_FLAG_WRITE | I2C_FLAG_STOP,
                                             frame.data(), length);
      if (status != EFI_SUCCESS) state.SkipWithError("a transfer failed");
    }
  }
  auto calls = static_cast<double>(state.iterations());
  state.counters["virtual_ms_per_image"] = static_cast<double>(rig.platform().Time().NowNs() - virtual0) / 1e6 / calls;
  state.counters["bytes_per_image"] = static_cast<double>(rig.sink.bytes) / calls;
}
BENCHMARK(BM_Flash200KiB)->Unit(benchmark::kMillisecond);

void BM_Read30(benchmark::State& state) {
  Rig rig;
  auto* probe = rig.probe();
  UINT8 buffer[30];
  auto virtual0 = rig.platform().Time().NowNs();
  for (auto _ : state) {
    rig.platform().Bus().NoteProgress();
    EFI_STATUS status =
        probe->I2cTransfer(kBus, kAddress, I2C_SPEED_CODE_FAST, I2C_FLAG_STOP | I2C_FLAG_RESTART, buffer, sizeof buffer);
    benchmark::DoNotOptimize(status);
  }
  state.counters["virtual_us_per_read"] =
      static_cast<double>(rig.platform().Time().NowNs() - virtual0) / 1e3 / static_cast<double>(state.iterations());
}
// A fixed count keeps the run inside the board's per-boot virtual-time budget.
BENCHMARK(BM_Read30)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
