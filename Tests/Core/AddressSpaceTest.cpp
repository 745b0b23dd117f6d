// Where the firmware's pointers into simulated RAM lie in the host process:
// at their physical addresses (from 64 KiB up), so that what an image prints
// or hands the board is the board's address; the runtime ranges' virtual
// addresses are 32-bit as on the board; a second address space alive at the
// same time still works, at host addresses.
#include <gtest/gtest.h>

#include <cstring>

#include <Platform/PlatformMemoryMap.h>

#include "Core/AddressSpace.h"

namespace vboard {
namespace {

constexpr PhysAddr kRamSize = 0x0100'0000;  // 16 MiB at 0
constexpr PhysAddr kSram = 0xFFFF'0000;

std::vector<RamRegion> Ram() { return {{"ram", 0, kRamSize}, {"sram", kSram, 0x10000}}; }

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSramAtItsAddress = false;  // the sanitizer's shadow lies there
#else
constexpr bool kSramAtItsAddress = true;
#endif

TEST(AddressSpace, FirmwarePointersIntoRamAreTheirPhysicalAddresses) {
  AddressSpace space(Ram());
  struct Case {
    PhysAddr phys;
    bool identity;
  };
  const Case cases[] = {
      {0x0, false},  // the first 64 KiB stay unmapped at their own addresses
      {0xFFFF, false},
      {0x10000, true},
      {NVRAM_MEMORY_BASE, true},
      {kRamSize - 1, true},
      {IPC_SHARED_BUFFER, kSramAtItsAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phys);
    auto* p = static_cast<std::uint8_t*>(space.FirmwarePointer(c.phys));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(space.IdentityMapped(c.phys), c.identity);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) == c.phys, c.identity);
    EXPECT_EQ(space.PhysicalOfPointer(p), c.phys);
    // Every view is the same memory.
    *p = 0x5A;
    EXPECT_EQ(*space.DevicePointer(c.phys), 0x5A);
  }
  EXPECT_EQ(space.FirmwarePointer(kRamSize), nullptr);
  EXPECT_FALSE(space.PhysicalOfPointer(reinterpret_cast<void*>(kRamSize)).has_value());

  // A resolved address of RAM names the same byte whether it came as a
  // number or as the pointer.
  auto resolved = space.Resolve(NVRAM_MEMORY_BASE);
  EXPECT_EQ(resolved.phys, NVRAM_MEMORY_BASE);
  EXPECT_NE(resolved.via, AddressSpace::Resolved::Via::Invalid);
}

TEST(AddressSpace, RuntimeRangesGetThirtyTwoBitVirtualAddressesThatAliasTheRam) {
  AddressSpace space(Ram());
  auto virtuals = space.MapVirtual({{NVRAM_VERIFY_BUFFER, 0x1000}, {NVRAM_MEMORY_BASE, NVRAM_STORE_SIZE}, {kSram, 0x10000}});
  ASSERT_EQ(virtuals.size(), 3u);
  EXPECT_EQ(virtuals[0], kRuntimeVirtualBase);
  EXPECT_EQ(virtuals[1], kRuntimeVirtualBase + 0x2000);  // a page left unmapped between ranges
  EXPECT_EQ(virtuals[2], kRuntimeVirtualBase + 0x2000 + NVRAM_STORE_SIZE + 0x1000);
  for (auto v : virtuals) EXPECT_LE(v + 0x1000, 0x1'0000'0000ull);

  EXPECT_EQ(space.ConvertToVirtual(NVRAM_MEMORY_BASE + 0x10), kRuntimeVirtualBase + 0x2010);
  EXPECT_EQ(space.ConvertToVirtual(reinterpret_cast<std::uintptr_t>(space.FirmwarePointer(NVRAM_MEMORY_BASE + 0x10))),
            kRuntimeVirtualBase + 0x2010);
  EXPECT_FALSE(space.ConvertToVirtual(NVRAM_MEMORY_BASE + NVRAM_STORE_SIZE).has_value());
  auto* virt = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(virtuals[1]));
  EXPECT_TRUE(space.IsVirtualViewPointer(virt));
  EXPECT_EQ(space.PhysicalOfPointer(virt + 0x10), NVRAM_MEMORY_BASE + 0x10u);
  virt[0x10] = 0xA5;
  EXPECT_EQ(*space.DevicePointer(NVRAM_MEMORY_BASE + 0x10), 0xA5);

  // After the revocation a dereference through the firmware view (the
  // physical address itself) is caught and reported, and goes on.
  space.RevokePhysicalView();
  auto* stale = static_cast<volatile std::uint8_t*>(space.FirmwarePointer(NVRAM_MEMORY_BASE + 0x20));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(stale), NVRAM_MEMORY_BASE + 0x20u);
  *stale = 1;
  EXPECT_EQ(space.TakeRevokedAccesses(), std::vector<PhysAddr>{NVRAM_MEMORY_BASE + 0x20});

  // A power cycle drops the virtual view.
  space.ClearRam();
  EXPECT_FALSE(space.IsVirtualViewPointer(virt));
  EXPECT_EQ(*static_cast<std::uint8_t*>(space.FirmwarePointer(NVRAM_MEMORY_BASE + 0x10)), 0);
}

TEST(AddressSpace, TwoGibibytesOfRamMoveTheVirtualWindowUpOrToTheHost) {
  AddressSpace space({{"ram", 0, 0x8000'0000}, {"sram", kSram, 0x10000}});
  auto virtuals = space.MapVirtual({{NVRAM_MEMORY_BASE, NVRAM_STORE_SIZE}});
#if defined(__SANITIZE_ADDRESS__)
  // RAM that runs into the sanitizer's shadow is reached at host addresses.
  EXPECT_FALSE(space.IdentityMapped(NVRAM_MEMORY_BASE));
  EXPECT_GT(virtuals[0], 0xFFFF'FFFFull);
#else
  EXPECT_TRUE(space.IdentityMapped(0x7FFF'F000));
  EXPECT_EQ(virtuals[0], kRuntimeVirtualHighBase);
#endif
  EXPECT_EQ(space.ConvertToVirtual(NVRAM_MEMORY_BASE + 4), virtuals[0] + 4);
}

TEST(AddressSpace, ASecondAddressSpaceAtTheSameTimeWorksAtHostAddresses) {
  AddressSpace first(Ram());
  {
    AddressSpace second(Ram());
    EXPECT_FALSE(second.IdentityMapped(NVRAM_MEMORY_BASE));
    auto* p = static_cast<std::uint8_t*>(second.FirmwarePointer(NVRAM_MEMORY_BASE));
    ASSERT_NE(p, nullptr);
    *p = 7;
    EXPECT_EQ(second.PhysicalOfPointer(p), NVRAM_MEMORY_BASE);
    EXPECT_EQ(*first.DevicePointer(NVRAM_MEMORY_BASE), 0);  // separate memories
    EXPECT_FALSE(second.PhysicalOfPointer(first.FirmwarePointer(NVRAM_MEMORY_BASE)).has_value());
    auto virtuals = second.MapVirtual({{NVRAM_MEMORY_BASE, 0x1000}});
    EXPECT_GT(virtuals[0], 0xFFFF'FFFFull);
    EXPECT_EQ(second.PhysicalOfPointer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(virtuals[0]))), NVRAM_MEMORY_BASE);
  }
  EXPECT_TRUE(first.IdentityMapped(NVRAM_MEMORY_BASE));
}

TEST(AddressSpace, TheNextAddressSpaceTakesThePhysicalAddressesWhenTheFirstIsGone) {
  { AddressSpace first(Ram()); EXPECT_TRUE(first.IdentityMapped(0x10000)); }
  AddressSpace next(Ram());
  EXPECT_TRUE(next.IdentityMapped(0x10000));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(next.FirmwarePointer(0x10000)), 0x10000u);
}

}  // namespace
}  // namespace vboard
