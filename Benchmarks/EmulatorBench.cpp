// Host time of the IA32 emulator's trapped calls: a guest loop that calls a
// platform service through a trap address, and the same loop where the
// service calls back into guest code (a nested emulation per call). And the
// host time of a whole boot of the images target mode runs, with the host
// images and with the target's PE32 images on the emulated processor: a set
// of DXE images, and the stock board whole.
#include <benchmark/benchmark.h>

#include <cstring>

#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Emulator/Ia32Machine.h"
#include "Support/TestPlatform.h"

namespace {

using vboard::emu::Ia32Machine;

constexpr std::uint32_t kCallsPerRun = 10000;

std::uint32_t PutCode(Ia32Machine& m, std::initializer_list<std::uint8_t> bytes) {
  std::uint32_t at = m.AllocateGuest(std::uint32_t(bytes.size()), EfiBootServicesCode);
  std::memcpy(m.Host(at, std::uint32_t(bytes.size())), bytes.begin(), bytes.size());
  return at;
}

void RunLoop(benchmark::State& state, bool nested) {
  vboard::test::TestPlatform platform;
  Ia32Machine m(*platform);
  std::uint32_t leaf = PutCode(m, {0x8B, 0x44, 0x24, 0x04, 0xC3});  // mov eax,[esp+4]; ret
  std::uint32_t trap = m.AddTrap("bench", [&](Ia32Machine& mm) -> std::uint64_t {
    if (!nested) return mm.Arg(0);
    const std::uint32_t args[] = {mm.Arg(0)};
    return mm.Call(leaf, args);
  });
  std::uint32_t slot = m.AllocateGuest(4);
  std::memcpy(m.Host(slot, 4), &trap, 4);
  // ecx = count; loop: push ecx; push ecx; call [slot]; add esp,4; pop ecx; dec ecx; jnz loop; ret
  std::uint32_t loop = PutCode(m, {0x8B, 0x4C, 0x24, 0x04, 0x51, 0x51, 0xFF, 0x15, 0, 0, 0, 0, 0x83, 0xC4, 0x04, 0x59,
                                   0x49, 0x75, 0xF1, 0xC3});
  std::memcpy(m.Host(loop + 8, 4), &slot, 4);
  const std::uint32_t args[] = {kCallsPerRun};
  for (auto _ : state) benchmark::DoNotOptimize(m.Call(loop, args));
  if (m.Faulted() || m.TrapCount() != kCallsPerRun * state.iterations()) state.SkipWithError(m.Fault().c_str());
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kCallsPerRun);
  state.counters["ns_per_trapped_call"] = benchmark::Counter(
      double(state.iterations()) * kCallsPerRun, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TrappedCall(benchmark::State& state) { RunLoop(state, false); }
void BM_TrappedCallWithNestedGuestCall(benchmark::State& state) { RunLoop(state, true); }
BENCHMARK(BM_TrappedCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrappedCallWithNestedGuestCall)->Unit(benchmark::kMillisecond);

// One board, booted once an iteration; a boot that does not hand off ends
// the benchmark with its end text.
void BootEachIteration(benchmark::State& state, const vboard::BoardConfig& config) {
  vboard::Board board(config);
  for (auto _ : state) {
    auto result = board.Boot();
    if (result.end != vboard::EndKind::Handoff) {
      state.SkipWithError(result.text.c_str());
      break;
    }
  }
}

// The stock board without its PEI module, with the DXE images that run to
// the hand-off in target mode.
void BM_Boot(benchmark::State& state, vboard::ImageMode mode) {
  vboard::BoardConfig config = vboard::PresetBoard(*vboard::FindPreset("stock"));
  config.peiImages.clear();
  config.dxeImages = {"NvIdentityBackup", "HashServiceDxe", "RomImageCheckDxe", "EsrtPublishDxe", "RpmbDataDxe",
                      "I2cKeyboardDxe"};
  config.imageMode = mode;
  BootEachIteration(state, config);
}
BENCHMARK_CAPTURE(BM_Boot, host, vboard::ImageMode::Host)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Boot, target, vboard::ImageMode::Target)->Unit(benchmark::kMillisecond);

// The stock board whole: its PEI module and every DXE image.
void BM_StockBoot(benchmark::State& state, vboard::ImageMode mode) {
  vboard::BoardConfig config = vboard::PresetBoard(*vboard::FindPreset("stock"));
  config.imageMode = mode;
  BootEachIteration(state, config);
}
BENCHMARK_CAPTURE(BM_StockBoot, host, vboard::ImageMode::Host)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StockBoot, target, vboard::ImageMode::Target)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
