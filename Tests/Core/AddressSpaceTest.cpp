// Where the firmware's pointers into simulated RAM lie in the host process:
// at their physical addresses (from 64 KiB up), so that what an image prints
// or hands the board is the board's address; the runtime ranges' virtual
// addresses are 32-bit as on the board; a second address space alive at the
// same time still works, at host addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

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
constexpr bool kSramAtItsAddress = !kHost32;  // a 32-bit host keeps its top GiB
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
  if (kHost32) {
    // Two views of 2 GiB is more than a 32-bit process holds: the board is
    // refused with an error, not mapped with a wrapped size.
    EXPECT_THROW(AddressSpace({{"ram", 0, 0x8000'0000}, {"sram", kSram, 0x10000}}), std::invalid_argument);
    EXPECT_THROW(AddressSpace({{"ram", 0, 0x1'0000'0000ull}}), std::invalid_argument);
    return;
  }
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
    // Not in the first one's window: at a host address (above 4 GiB on a
    // 64-bit host, anywhere but the first one's RAM on a 32-bit one).
    if (kHost32) {
      EXPECT_FALSE(first.IdentityMapped(virtuals[0]));
    } else {
      EXPECT_GT(virtuals[0], 0xFFFF'FFFFull);
    }
    EXPECT_EQ(second.PhysicalOfPointer(reinterpret_cast<void*>(static_cast<std::uintptr_t>(virtuals[0]))), NVRAM_MEMORY_BASE);
  }
  EXPECT_TRUE(first.IdentityMapped(NVRAM_MEMORY_BASE));
}

class NoDevice : public MmioDevice {
 public:
  std::uint64_t MmioRead(PhysAddr, unsigned) override { return 0; }
  void MmioWrite(PhysAddr, unsigned, std::uint64_t) override {}
};

// Runtime MMIO ranges get virtual addresses no RAM pointer or physical
// address can be, which resolve back to the device; an address of the
// virtual MMIO area outside every range is none. A 32-bit host packs them
// into its reserved window, so a power cycle must start that over; so does a
// 64-bit host whose firmware holds 32-bit pointers (the emulated processor's).
TEST(AddressSpace, RuntimeMmioRangesResolveThroughTheirVirtualAddresses) {
  for (bool below4G : {false, true}) {
    SCOPED_TRACE(below4G ? "placed below 4 GiB" : "default placement");
    AddressSpace space(Ram());
    NoDevice device;
    space.MapMmio("mailbox", IPC_MAILBOX_BASE, IPC_MAILBOX_SIZE, &device);
    space.MapMmio("gpio", GPIO_CONTROLLER_BASE, GPIO_CONTROLLER_SIZE, &device);
    if (below4G) {
      ASSERT_TRUE(space.PlaceVirtualMmioBelow4G());
    }
    EXPECT_EQ(space.VirtualMmioBelow4G(), kHost32 || below4G);
    for (int boot = 0; boot < 2; ++boot) {
      SCOPED_TRACE(boot);
      auto virtuals = space.MapVirtual({{IPC_MAILBOX_BASE + 0x10, 0x20}, {GPIO_CONTROLLER_BASE, GPIO_CONTROLLER_SIZE}});
      ASSERT_EQ(virtuals.size(), 2u);
      if (kHost32 || below4G) {
        for (auto v : virtuals) {
          EXPECT_GE(v, kMmioVirtualWindow32);
          EXPECT_LT(v, kMmioVirtualWindow32 + kMmioVirtualWindowSize);
        }
        // The offset in the page is kept, the next range a page on; a power
        // cycle starts the window over.
        EXPECT_EQ(virtuals[0], kMmioVirtualWindow32 + 0x10);
        EXPECT_EQ(virtuals[1], kMmioVirtualWindow32 + 0x2000);
      } else {
        EXPECT_EQ(virtuals[0], kMmioVirtualBase + IPC_MAILBOX_BASE + 0x10);
        EXPECT_EQ(virtuals[1], kMmioVirtualBase + GPIO_CONTROLLER_BASE);
      }
      struct Case {
        std::uint64_t address;
        AddressSpace::Resolved::Via via;
        PhysAddr phys;
      };
      const Case cases[] = {
          {virtuals[0], AddressSpace::Resolved::Via::VirtualMmio, IPC_MAILBOX_BASE + 0x10},
          {virtuals[0] + 0x1F, AddressSpace::Resolved::Via::VirtualMmio, IPC_MAILBOX_BASE + 0x2F},
          {virtuals[0] + 0x20, AddressSpace::Resolved::Via::Invalid, 0},
          {virtuals[1] + GPIO_CONTROLLER_SIZE - 4, AddressSpace::Resolved::Via::VirtualMmio, GPIO_CONTROLLER_BASE + GPIO_CONTROLLER_SIZE - 4},
          {virtuals[1] + GPIO_CONTROLLER_SIZE, AddressSpace::Resolved::Via::Invalid, 0},
          {IPC_MAILBOX_BASE, AddressSpace::Resolved::Via::Physical, IPC_MAILBOX_BASE},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto r = space.Resolve(c.address);
        EXPECT_EQ(r.via, c.via);
        if (c.via != AddressSpace::Resolved::Via::Invalid) {
          EXPECT_EQ(r.phys, c.phys);
        }
      }
      EXPECT_EQ(space.ConvertToVirtual(GPIO_CONTROLLER_BASE + 8), virtuals[1] + 8);
      space.ClearRam();
    }
  }
}

// The 32-bit placement takes a window that no device and no RAM holds, and
// only before the map is made: afterwards converted pointers already exist.
TEST(AddressSpace, MmioPlacementBelow4GNeedsAClearWindowBeforeTheMap) {
  if (kHost32) GTEST_SKIP() << "a 32-bit host always places them there";
  NoDevice device;
  struct Case {
    const char* what;
    PhysAddr deviceBase;  // 0: none
    bool mapFirst;
    bool placed;
  };
  const Case cases[] = {
      {"a clear window", 0, false, true},
      {"a device inside the window", kMmioVirtualWindow32 + 0x8000, false, false},
      {"a device ending in the window's first page", kMmioVirtualWindow32 - 0x1000 + 0x10, false, false},
      {"a device right below the window", kMmioVirtualWindow32 - 0x1000, false, true},
      {"after the virtual map", 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AddressSpace space(Ram());
    if (c.deviceBase) space.MapMmio("device", c.deviceBase, 0x1000, &device);
    if (c.mapFirst) space.MapVirtual({});
    EXPECT_EQ(space.PlaceVirtualMmioBelow4G(), c.placed);
    EXPECT_EQ(space.VirtualMmioBelow4G(), c.placed);
  }
}

// Lookups go by sorted tables and remember their last hit: whatever the
// order of the questions, each address finds its own mapping or none.
TEST(AddressSpace, EveryAddressFindsItsOwnMappingInAnyOrderOfLookups) {
  AddressSpace space(Ram());
  NoDevice device;
  // Mapped out of order, with gaps and neighbours that touch.
  space.MapMmio("c", 0xFED0'0000, 0x1000, &device);
  space.MapMmio("a", 0xD000'0000, 0x100, &device);
  space.MapMmio("b", 0xD000'0100, 0x1000, &device);
  space.MapMmio("d", 0xFEE0'0000, 0x10'0000, &device);
  struct Case {
    PhysAddr address;
    const char* mapping;  // nullptr: none
  };
  const Case cases[] = {
      {0xD000'0000, "a"}, {0xD000'00FF, "a"}, {0xD000'0100, "b"}, {0xD000'10FF, "b"}, {0xD000'1100, nullptr},
      {0xCFFF'FFFF, nullptr}, {0xFED0'0FFF, "c"}, {0xFED0'1000, nullptr}, {0xFEEF'FFFF, "d"}, {0xFEF0'0000, nullptr},
      {0x0, nullptr}, {0xFFFF'FFFF'FFFF'FFFF, nullptr},
  };
  for (int round = 0; round < 3; ++round) {  // forwards, backwards, and each twice
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = round == 1 ? cases[std::size(cases) - 1 - i] : cases[i];
      for (int twice = 0; twice < (round == 2 ? 2 : 1); ++twice) {
        SCOPED_TRACE(c.address);
        const auto* m = space.FindMmio(c.address);
        if (c.mapping) {
          ASSERT_NE(m, nullptr);
          EXPECT_EQ(m->name, c.mapping);
        } else {
          EXPECT_EQ(m, nullptr);
        }
      }
    }
  }
  // A mapping added later is found too, also where a miss was seen before.
  EXPECT_EQ(space.FindMmio(0xD000'2000), nullptr);
  space.MapMmio("e", 0xD000'2000, 0x1000, &device);
  ASSERT_NE(space.FindMmio(0xD000'2000), nullptr);
  EXPECT_EQ(space.FindMmio(0xD000'2000)->name, "e");

  // Resolving: RAM pointers of each view, physical numbers in between, in
  // turns, before and after the virtual view comes and goes.
  for (int phase = 0; phase < 3; ++phase) {
    SCOPED_TRACE(phase);
    std::uint64_t virt = 0;
    if (phase == 1) virt = space.MapVirtual({{NVRAM_MEMORY_BASE, 0x1000}})[0];
    if (phase == 2) space.ClearRam();
    for (int turn = 0; turn < 2; ++turn) {
      auto mmio = space.Resolve(0xFED0'0010);
      EXPECT_EQ(mmio.via, AddressSpace::Resolved::Via::Physical);
      EXPECT_EQ(mmio.phys, 0xFED0'0010u);
      auto ram = space.Resolve(reinterpret_cast<std::uintptr_t>(space.FirmwarePointer(NVRAM_MEMORY_BASE + 8)));
      EXPECT_EQ(ram.via, AddressSpace::Resolved::Via::FirmwarePointer);
      EXPECT_EQ(ram.phys, NVRAM_MEMORY_BASE + 8);
      EXPECT_EQ(ram.stalePhysical, phase == 1);
      auto sram = space.Resolve(reinterpret_cast<std::uintptr_t>(space.FirmwarePointer(kSram + 4)));
      EXPECT_EQ(sram.via, AddressSpace::Resolved::Via::FirmwarePointer);
      EXPECT_EQ(sram.phys, kSram + 4);
      if (phase == 1) {
        auto v = space.Resolve(virt + 0x10);
        EXPECT_EQ(v.via, AddressSpace::Resolved::Via::VirtualPointer);
        EXPECT_EQ(v.phys, NVRAM_MEMORY_BASE + 0x10);
      }
      EXPECT_EQ(space.Resolve(0x1'0000'0000ull + 5).via, AddressSpace::Resolved::Via::Invalid);
    }
  }
}

TEST(AddressSpace, TheNextAddressSpaceTakesThePhysicalAddressesWhenTheFirstIsGone) {
  { AddressSpace first(Ram()); EXPECT_TRUE(first.IdentityMapped(0x10000)); }
  AddressSpace next(Ram());
  EXPECT_TRUE(next.IdentityMapped(0x10000));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(next.FirmwarePointer(0x10000)), 0x10000u);
}

// RAM is zero at every power-on, whatever the address space before wrote
// and through whichever view (the process may hand the next one the pages
// the last one used): a page written through the firmware view, one through
// the device view, a run across a page boundary, the SRAM, and the RAM of a
// second address space that was alive at the same time.
TEST(AddressSpace, TheNextAddressSpaceOfTheSameRamStartsZeroed) {
  const PhysAddr written[] = {0x10000, NVRAM_MEMORY_BASE, 0x20FFE, kRamSize - 8, IPC_SHARED_BUFFER};
  auto allZero = [](AddressSpace& space) {
    static const std::uint8_t zero[4096] = {};
    for (const auto& r : Ram()) {
      auto* p = space.DevicePointer(r.base, r.size);
      for (std::uint64_t at = 0; at < r.size; at += sizeof zero) {
        if (std::memcmp(p + at, zero, sizeof zero) != 0) return false;
      }
    }
    return true;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      AddressSpace first(Ram());
      AddressSpace second(Ram());
      ASSERT_TRUE(allZero(first));
      ASSERT_TRUE(allZero(second));
      for (auto phys : written) {
        std::memset(first.FirmwarePointer(phys), 0xA5, 8);
        std::memset(second.DevicePointer(phys), 0x5A, 8);
        std::memset(static_cast<std::uint8_t*>(second.FirmwarePointer(phys)) + 8, 0x3C, 4);
      }
      std::memset(first.DevicePointer(0x40000), 0x77, 3 * 4096);
    }
    AddressSpace next(Ram());
    EXPECT_TRUE(allZero(next));
    for (auto phys : written) {
      auto* p = static_cast<std::uint8_t*>(next.FirmwarePointer(phys));
      EXPECT_TRUE(std::all_of(p, p + 8, [](std::uint8_t b) { return b == 0; })) << phys;
    }
    std::memset(next.FirmwarePointer(0x30000), 0x11, 4096);  // for the next round to clear
  }
}

}  // namespace
}  // namespace vboard
