// The processor's memory-type range registers: the memory type of an address
// from the fixed and variable ranges with their precedence, the enable bits
// and cache disable, and the writes the processor refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Cpu.h"

namespace vboard {
namespace {

constexpr std::uint64_t kUC = 0, kWC = 1, kWT = 4, kWP = 5, kWB = 6;

struct Rig {
  Cpu cpu;
  std::vector<std::string> faults;
  explicit Rig(CpuConfig config = {}) : cpu(config) {
    cpu.SetFaultHandler([this](const std::string& what) { faults.push_back(what); });
    cpu.WriteCr(0, cpu.ReadCr(0) & ~(3ull << 29));  // caches on
  }
  Rig(const Rig&) = delete;
  // A variable range of `size` bytes (a power of two) at `base`.
  void Variable(unsigned slot, std::uint64_t base, std::uint64_t size, std::uint64_t type) {
    cpu.WriteMsr(0x200 + 2 * slot, base | type);
    cpu.WriteMsr(0x201 + 2 * slot, (~(size - 1) & 0xFFFFFFFFFull) | kMtrrMaskValid);
  }
  void Fixed(std::uint32_t msr, std::uint64_t type) { cpu.WriteMsr(msr, type * 0x0101010101010101ull); }
};

// A map a platform would program: fixed ranges below 1 MiB, then WB over the
// first GiB with a UC hole and a WT window, default UC.
void Program(Rig& rig) {
  rig.Fixed(0x250, kWB);
  rig.Fixed(0x258, kWB);
  rig.Fixed(0x259, kUC);
  for (std::uint32_t m = 0x268; m <= 0x26D; ++m) rig.Fixed(m, kWB);
  rig.Fixed(0x26E, kWP);
  rig.cpu.WriteMsr(0x26F, 0x0606060606060600ull);  // 0xF8000 UC, the rest WB
  rig.Variable(0, 0x00000000, 0x40000000, kWB);
  rig.Variable(1, 0x3F000000, 0x01000000, kUC);
  rig.Variable(2, 0x10000000, 0x00100000, kWT);
  rig.Variable(3, 0x80000000, 0x00001000, kWC);
  rig.cpu.WriteMsr(0x2FF, kMtrrDefTypeE | kMtrrDefTypeFe | kUC);
}

TEST(CpuMtrr, MemoryTypeOfAnAddress) {
  Rig rig;
  Program(rig);
  ASSERT_TRUE(rig.faults.empty()) << rig.faults.front();
  struct Case {
    std::uint64_t address;
    MemoryType type;
  } cases[] = {
      {0x00000, MemoryType::WB},      {0x7FFFF, MemoryType::WB},       // 64 KiB ranges
      {0x9FFFF, MemoryType::WB},      {0xA0000, MemoryType::UC},       // 16 KiB ranges
      {0xBFFFF, MemoryType::UC},      {0xC0000, MemoryType::WB},       // 4 KiB ranges
      {0xF0000, MemoryType::WP},      {0xF7FFF, MemoryType::WP},
      {0xF8000, MemoryType::UC},      {0xF8FFF, MemoryType::UC},       // the first byte of 0x26F
      {0xF9000, MemoryType::WB},      {0xFFFFF, MemoryType::WB},
      {0x100000, MemoryType::WB},                                      // variable from here on
      {0x0FFFFFFF, MemoryType::WB},   {0x10000000, MemoryType::WT},    // WT wins over WB
      {0x100FFFFF, MemoryType::WT},   {0x10100000, MemoryType::WB},
      {0x3EFFFFFF, MemoryType::WB},   {0x3F000000, MemoryType::UC},    // UC wins over WB
      {0x3FFFFFFF, MemoryType::UC},   {0x40000000, MemoryType::UC},    // the default
      {0x80000000, MemoryType::WC},   {0x80001000, MemoryType::UC},
      {0xFFFFFFFFF, MemoryType::UC},
  };
  for (const auto& c : cases) EXPECT_EQ(rig.cpu.MtrrMemoryType(c.address), c.type) << std::hex << c.address;
}

TEST(CpuMtrr, EnableBitsAndCacheDisable) {
  Rig rig;
  Program(rig);
  // FE clear: the variable ranges decide below 1 MiB too.
  rig.cpu.WriteMsr(0x2FF, kMtrrDefTypeE | kUC);
  EXPECT_EQ(rig.cpu.MtrrMemoryType(0xA0000), MemoryType::WB);
  // E clear: everything is UC, whatever the ranges say.
  rig.cpu.WriteMsr(0x2FF, kMtrrDefTypeFe | kWB);
  EXPECT_EQ(rig.cpu.MtrrMemoryType(0x0), MemoryType::UC);
  EXPECT_EQ(rig.cpu.MtrrMemoryType(0x40000000), MemoryType::UC);
  // A WB default applies where no range does.
  rig.cpu.WriteMsr(0x2FF, kMtrrDefTypeE | kMtrrDefTypeFe | kWB);
  EXPECT_EQ(rig.cpu.MtrrMemoryType(0x40000000), MemoryType::WB);
  // CR0.CD makes every access uncached but leaves the ranges as they are.
  rig.cpu.WriteCr(0, rig.cpu.ReadCr(0) | (1ull << 30));
  EXPECT_EQ(rig.cpu.EffectiveMemoryType(0x100000), MemoryType::UC);
  EXPECT_EQ(rig.cpu.MtrrMemoryType(0x100000), MemoryType::WB);
  EXPECT_TRUE(rig.faults.empty());
}

TEST(CpuMtrr, OverlapsOutsideTheDefinedPairsAreUndefined) {
  Rig rig;
  rig.Variable(0, 0x100000, 0x100000, kWB);
  rig.Variable(1, 0x100000, 0x100000, kWC);
  rig.Variable(2, 0x200000, 0x100000, kWP);
  rig.Variable(3, 0x200000, 0x100000, kWP);
  rig.cpu.WriteMsr(0x2FF, kMtrrDefTypeE | kUC);
  EXPECT_EQ(rig.cpu.MtrrMemoryType(0x100000), MemoryType::Undefined);
  EXPECT_EQ(rig.cpu.MtrrMemoryType(0x200000), MemoryType::WP);  // the same type twice is that type
}

TEST(CpuMtrr, RefusedWritesChangeNothing) {
  struct Case {
    std::uint32_t msr;
    std::uint64_t value;
  } cases[] = {
      {0xFE, 0},                        // read only
      {0x2FF, 0x2},                     // type 2 does not exist
      {0x2FF, 0x1000 | kWB},            // reserved bit 12
      {0x250, 0x0606060606060607ull},   // type 7 in the first byte
      {0x26F, 0x0306060606060606ull},   // type 3 in the last byte
      {0x200, 0x3},                     // variable base with type 3
      {0x200, 0x100 | kWB},             // reserved bits 8-11 of a base
      {0x201, 0x1000000000ull | kMtrrMaskValid},  // mask beyond 36 address bits
      {0x201, 0x1},                     // reserved bit 0 of a mask
  };
  for (const auto& c : cases) {
    Rig rig;
    auto before = rig.cpu.ReadMsr(c.msr);
    rig.cpu.WriteMsr(c.msr, c.value);
    EXPECT_EQ(rig.cpu.ReadMsr(c.msr), before) << std::hex << c.msr << " " << c.value;
    EXPECT_EQ(rig.faults.size(), 1u) << std::hex << c.msr << " " << c.value;
  }
}

TEST(CpuMtrr, CapabilityFollowsTheConfiguration) {
  Rig with(CpuConfig{.variableMtrrCount = 10});
  EXPECT_NE(with.cpu.Cpuid(1, 0).edx & (1u << 12), 0u);
  EXPECT_EQ(with.cpu.ReadMsr(0xFE) & 0xFF, 10u);
  EXPECT_NE(with.cpu.ReadMsr(0xFE) & (1u << 8), 0u);  // fixed ranges
  EXPECT_TRUE(with.cpu.KnownMsr(0x213));
  EXPECT_FALSE(with.cpu.KnownMsr(0x214));
  EXPECT_EQ(with.cpu.MtrrMemoryType(0), MemoryType::UC);  // disabled at reset

  Rig without(CpuConfig{.mtrrSupported = false});
  EXPECT_EQ(without.cpu.Cpuid(1, 0).edx & (1u << 12), 0u);
  EXPECT_FALSE(without.cpu.KnownMsr(0x2FF));
  EXPECT_EQ(without.cpu.MtrrMemoryType(0x100000), MemoryType::WB);
}

}  // namespace
}  // namespace vboard
