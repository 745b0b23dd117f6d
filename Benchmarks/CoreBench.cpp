// The per-access costs of the platform core, each next to its own scale in
// one run:
// - PollIteration/<timers>: one polling iteration as a driver spins it (a
//   status-register read and a Stall(1)) with 0, 10 and 1000 UEFI timers
//   armed far in the future; the cost should not grow with the timers;
// - RegisterRead/<registers>: one read of the last register of a device
//   that declares that many;
// - BusRead/<devices>: one read through the bus (address resolution, the
//   MMIO lookup, the device, the clock and the livelock watch) of the device
//   mapped last among that many; the cost should not grow with the devices;
// - Resolve/<kind>: resolving one address the firmware hands in, a physical
//   MMIO address (0), a firmware pointer into RAM (1), after the
//   virtual-address change with a runtime range mapped (2: a physical MMIO
//   address, 3: a virtual RAM pointer);
// - TraceEmit/<kept>: one event at a call site that asks first whether
//   anyone reads the trace, with the trace kept in memory (1) or not (0);
// - VariableLoad/<count>: loading that many non-volatile variables at DXE
//   start; the counter ns_per_variable should stay flat as the count grows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/Events.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Trace.h"
#include "Core/Variables.h"
#include "Devices/RegisterDevice.h"

namespace vboard {
namespace {

constexpr PhysAddr kBase = 0xFED00000;

class Poller : public RegisterDevice {
 public:
  explicit Poller(unsigned registers) : RegisterDevice("poller") {
    DeclareArray("reg", 0, registers, 4, RegAccess::ReadWrite);
  }
};

PlatformConfig Quiet() {
  PlatformConfig c;
  c.budgetNs = 0;
  c.livelockWindowNs = ~0ull;  // the benchmark polls one value for ever
  return c;
}

void PollIteration(benchmark::State& state) {
  Platform platform(Quiet());
  Poller device(8);
  device.Attach(platform, kBase, 0x1000);
  auto& events = platform.Events();
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    EFI_EVENT event = nullptr;
    events.CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, nullptr, &event, false);
    events.SetTimer(event, TimerRelative, 36'000'000'000'000ull + i);  // an hour of 100 ns units, and more
  }
  platform.Tracer().SetKeepInMemory(false);
  auto& bus = platform.Bus();
  auto& clock = platform.Time();
  const std::string who = "bench";
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus.Read(who, kBase + 4, 4));
    clock.Advance(1000);
  }
}

void RegisterRead(benchmark::State& state) {
  Platform platform(Quiet());
  const auto registers = static_cast<unsigned>(state.range(0));
  Poller device(registers);
  device.Attach(platform, kBase, 0x1000);
  const PhysAddr last = (registers - 1) * 4;
  for (auto _ : state) benchmark::DoNotOptimize(device.MmioRead(last, 4));
}

// Devices one after another from kSpread, one page each.
constexpr PhysAddr kSpread = 0xD0000000;

void BusRead(benchmark::State& state) {
  Platform platform(Quiet());
  std::vector<std::unique_ptr<Poller>> devices;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    devices.push_back(std::make_unique<Poller>(1));
    devices.back()->Attach(platform, kSpread + static_cast<PhysAddr>(i) * 0x1000, 0x1000);
  }
  platform.Tracer().SetKeepInMemory(false);
  auto& bus = platform.Bus();
  const PhysAddr last = kSpread + static_cast<PhysAddr>(state.range(0) - 1) * 0x1000;
  const std::string who = "bench";
  for (auto _ : state) benchmark::DoNotOptimize(bus.Read(who, last, 4));
}

void Resolve(benchmark::State& state) {
  Platform platform(Quiet());
  std::vector<std::unique_ptr<Poller>> devices;
  for (int i = 0; i < 16; ++i) {
    devices.push_back(std::make_unique<Poller>(1));
    devices.back()->Attach(platform, kSpread + static_cast<PhysAddr>(i) * 0x1000, 0x1000);
  }
  auto& memory = platform.Memory();
  const PhysAddr ram = 0x100000;
  std::uint64_t address = kSpread + 15 * 0x1000;
  if (state.range(0) == 1) address = reinterpret_cast<std::uintptr_t>(memory.FirmwarePointer(ram));
  if (state.range(0) >= 2) {
    auto virtuals = memory.MapVirtual({{ram, 0x10000}, {kSpread, 0x1000}});
    if (state.range(0) == 3) address = virtuals[0] + 0x100;
  }
  for (auto _ : state) {
    auto r = memory.Resolve(address);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(memory.FindMmio(r.phys));
  }
}

void TraceEmit(benchmark::State& state) {
  Trace trace;
  trace.SetKeepInMemory(state.range(0) != 0);
  std::uint64_t command = 0;
  for (auto _ : state) {
    if (trace.Wants()) trace.Emit("event", "close", {{"id", ++command}});
    if (trace.Events().size() > 100000) trace.Clear();
  }
}

// A store that hands out the same variables at every load.
class FixedStore : public MemoryNvStore {
 public:
  explicit FixedStore(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      Variable v;
      v.name = u"Variable" + FromUtf8(std::to_string(i));
      v.guid = {0x1234, 0x5678, 0x9ABC, {0, 1, 2, 3, 4, 5, 6, static_cast<UINT8>(i & 7)}};
      v.attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
      v.data.assign(16, static_cast<std::uint8_t>(i));
      Contents().push_back(std::move(v));
    }
  }
};

void VariableLoad(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Platform platform(Quiet());
  FixedStore store(count);
  platform.Variables().SetStore(&store);
  platform.Tracer().SetKeepInMemory(false);
  for (auto _ : state) platform.Variables().LoadFromStore();
  state.counters["ns_per_variable"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(PollIteration)->Arg(0)->Arg(10)->Arg(1000);
BENCHMARK(RegisterRead)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BusRead)->Arg(1)->Arg(16)->Arg(64);
BENCHMARK(Resolve)->DenseRange(0, 3);
BENCHMARK(TraceEmit)->Arg(0)->Arg(1);
BENCHMARK(VariableLoad)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
