// Cost of the SPI variable store's members: host time per call, and per call
// the mailbox commands sent and the virtual time the flash took.
#include <benchmark/benchmark.h>

#include <Platform/SpiNvStore.h>

#include "Support/BoardRig.h"

namespace vboard {
namespace {

const EFI_GUID kStoreGuid = SPI_NV_STORE_PROTOCOL_GUID;

// Without the per-boot budget of virtual time and the livelock watch: a
// benchmark calls the same member with the same data for as long as it takes
// to time it, far longer than one boot, and each call polls the same busy
// status as the one before.
struct Rig : test::BoardRig {
  Rig()
      : BoardRig(std::vector<std::string>{"SpiNvStore"}, [](BoardConfig& c) {
          c.platform.budgetNs = 0;
          c.platform.livelockWindowNs = ~0ull;
        }) {
    board().Tracer().SetKeepInMemory(false);  // measured like `vboard boot`: nothing keeps the trace
  }
  SPI_NV_STORE_PROTOCOL* store() { return Protocol<SPI_NV_STORE_PROTOCOL>(kStoreGuid); }
};

void Report(benchmark::State& state, Rig& rig, std::size_t commands0, std::uint64_t virtual0) {
  auto calls = static_cast<double>(state.iterations());
  state.counters["mailbox_commands_per_call"] =
      static_cast<double>(rig.board().Controller().Commands().size() - commands0) / calls;
  state.counters["virtual_us_per_call"] = static_cast<double>(rig.platform().Time().NowUs() - virtual0) / calls;
}

void BM_Write(benchmark::State& state) {
  Rig rig;
  auto* store = rig.store();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0xFF);  // erased bytes: no NOR conflict
  auto commands0 = rig.board().Controller().Commands().size();
  auto virtual0 = rig.platform().Time().NowUs();
  for (auto _ : state) {
    EFI_STATUS status = store->Write(store, rig.NvAddress(0x9000), static_cast<UINT32>(data.size()), data.data());
    benchmark::DoNotOptimize(status);
  }
  Report(state, rig, commands0, virtual0);
}
BENCHMARK(BM_Write)->Arg(1)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_FlushAll(benchmark::State& state) {
  Rig rig;
  auto* store = rig.store();
  auto commands0 = rig.board().Controller().Commands().size();
  auto virtual0 = rig.platform().Time().NowUs();
  for (auto _ : state) {
    EFI_STATUS status = store->FlushAll(store);
    benchmark::DoNotOptimize(status);
  }
  Report(state, rig, commands0, virtual0);
}
BENCHMARK(BM_FlushAll)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
