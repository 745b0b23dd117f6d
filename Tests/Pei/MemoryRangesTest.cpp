// The memory types SyncNvram leaves behind: legacy areas below 1 MiB,
// write-back memory up to the top of memory the host bridge reports (less
// what lies above usable memory), one uncacheable MiB there, uncacheable
// above; a report below that reserve wraps the top of memory unchecked.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include <cstdio>

#include "PeiRig.h"

namespace vboard::test {
namespace {

struct TopCase {
  std::uint32_t reported;  // message bus port 0x02 register 0x08
  std::uint32_t top;       // what the module makes of it
};

class MemoryRanges : public testing::TestWithParam<TopCase> {};

TEST_P(MemoryRanges, EffectiveTypesAfterSync) {
  static std::uint32_t reported;
  reported = GetParam().reported;
  auto store = Store();
  PeiRig rig(store, store, [](BoardConfig& config) { config.pcie.messageBus[{0x02, 0x08}] = reported; });
  EXPECT_FALSE(rig.PlatformPei());

  char text[64];
  std::snprintf(text, sizeof text, "MTRR programming TopOfMemory:%X ......", GetParam().top);
  EXPECT_TRUE(rig.Printed(text)) << text;

  const std::uint64_t top = GetParam().top;
  const struct {
    std::uint64_t address;
    MemoryType type;
  } expected[] = {
      {0x00000, MemoryType::WB},   {0x9FFFF, MemoryType::WB},    {0xA0000, MemoryType::UC},
      {0xBFFFF, MemoryType::UC},   {0xC0000, MemoryType::WB},    {0xEFFFF, MemoryType::WB},
      {0xF0000, MemoryType::UC},   {0xFFFFF, MemoryType::UC},    {0x100000, MemoryType::WB},
      {NVRAM_MEMORY_BASE, MemoryType::WB},  {top - 1, MemoryType::WB},    {top, MemoryType::UC},
      {top + 0xFFFFF, MemoryType::UC}, {top + 0x100000, MemoryType::UC}, {0xFFFFF000, MemoryType::UC},
      {0x100000000ull, MemoryType::UC},
  };
  auto& cpu = rig.platform().Processor();
  for (const auto& e : expected) {
    EXPECT_EQ(cpu.EffectiveMemoryType(e.address), e.type) << std::hex << "0x" << e.address;
  }
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

INSTANTIATE_TEST_SUITE_P(TopOfMemory, MemoryRanges,
                         testing::Values(TopCase{0x40000000, 0x3EDFF000},  // 1 GiB reported
                                         TopCase{0x80000000, 0x7EDFF000},
                                         TopCase{0x01000000, 0xFFDFF000}),  // below the reserve: wraps
                         [](const testing::TestParamInfo<TopCase>& info) {
                           char name[24];
                           std::snprintf(name, sizeof name, "Reported0x%08X", info.param.reported);
                           return std::string(name);
                         });

}  // namespace
}  // namespace vboard::test
