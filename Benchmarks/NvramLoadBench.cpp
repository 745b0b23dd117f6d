// The power-on cost of the non-volatile variables, per boot: the NVRAM
// store's memory copy holding that many variables (as PEI leaves it) is read
// by the board's store and loaded into the variable service, as DXE start
// does. Each iteration is one boot's load: a new store over the same copy.
//
// - BootLoad/<count>/<layout>: a store of `count` variables, 0: flat (the
//   entries run on from block 0), 1: every fourth variable written twice,
//   the earlier copy deleted (what updates leave before a reclaim); both
//   flat, since 2000 variables do not fit one bank. The counter ns_per_variable should stay
//   flat as the count grows.
#include <benchmark/benchmark.h>

#include <Platform/PlatformMemoryMap.h>

#include <string>
#include <vector>

#include "Board/Storage/NvramImage.h"
#include "Board/Storage/NvramVariableStore.h"
#include "Core/Platform.h"
#include "Core/Trace.h"
#include "Core/Variables.h"

namespace vboard {
namespace {

PlatformConfig Quiet() {
  PlatformConfig c;
  c.budgetNs = 0;
  return c;
}

Variable Numbered(std::size_t i, std::uint8_t fill) {
  Variable v;
  v.name = u"V" + FromUtf8(std::to_string(i));
  v.guid = {0x1234, 0x5678, 0x9ABC, {0, 1, 2, 3, 4, 5, static_cast<UINT8>(i >> 8), static_cast<UINT8>(i)}};
  v.attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  v.data.assign(4, fill);
  return v;
}

void BootLoad(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool twice = state.range(1) != 0;
  std::vector<Variable> variables;
  std::vector<bool> superseded;
  for (std::size_t i = 0; i < count; ++i) {
    if (twice && i % 4 == 0) {
      variables.push_back(Numbered(i, 0x11));
      superseded.push_back(true);
    }
    variables.push_back(Numbered(i, 0x22));
    superseded.push_back(false);
  }
  std::vector<std::uint8_t> image;
  try {
    image = nvram::Build(std::vector<std::uint8_t>(nvram::kSetupSize, 0), variables, nvram::kStoreSize,
                         nvram::Layout::Flat);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  if (twice) {
    // The earlier copies are deleted, as a completed update leaves them.
    auto parsed = nvram::Parse(image);
    std::size_t at = 0;
    for (const auto& e : parsed.entries) {
      if (e.defaults()) continue;
      if (superseded[at++]) image[e.offset + 6] = nvram::kStateDeleted;
    }
  }
  Platform platform(Quiet());
  platform.Tracer().SetKeepInMemory(false);
  platform.Memory().Write(NVRAM_MEMORY_BASE, image.data(), image.size());
  for (auto _ : state) {
    NvramVariableStore store(platform, NVRAM_MEMORY_BASE, nvram::kStoreSize);
    platform.Variables().SetStore(&store);
    platform.Variables().LoadFromStore();
    platform.Variables().SetStore(nullptr);
  }
  if (platform.Variables().All().size() != count) state.SkipWithError("not every variable was loaded");
  state.counters["ns_per_variable"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BootLoad)->ArgsProduct({{250, 1000, 2000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
