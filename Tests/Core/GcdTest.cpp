// The GCD memory space services of the DXE services table: the board's
// initial map, adding the 14-16 MB range at boot, refusals with their status
// codes, and GCD allocations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Support/TestPlatform.h"

namespace vboard {
namespace {

constexpr std::uint64_t kRamFlags = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
constexpr std::uint64_t kSramFlags = EFI_MEMORY_RUNTIME | EFI_MEMORY_UC;

class Gcd : public ::testing::Test {
 protected:
  EFI_DXE_SERVICES* ds() { return tp->DxeServices(); }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Describe(EFI_PHYSICAL_ADDRESS address) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    EXPECT_EQ(ds()->GetMemorySpaceDescriptor(address, &d), EFI_SUCCESS) << std::hex << address;
    return d;
  }
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> SpaceMap() {
    UINTN count = 0;
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR* map = nullptr;
    EXPECT_EQ(ds()->GetMemorySpaceMap(&count, &map), EFI_SUCCESS);
    std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> out(map, map + count);
    EXPECT_EQ(tp.bs()->FreePool(map), EFI_SUCCESS);
    return out;
  }
  test::TestPlatform tp;
  char imageToken = 0;
  EFI_HANDLE image = &imageToken;
};

TEST_F(Gcd, InitialMapDescribesRamHolesSramAndEmptySpace) {
  struct Row {
    EFI_PHYSICAL_ADDRESS address;
    EFI_GCD_MEMORY_TYPE type;
    EFI_PHYSICAL_ADDRESS base;
    UINT64 length;
    UINT64 capabilities;
    UINT64 attributes;
  };
  const Row rows[] = {
      {0x0, EfiGcdMemoryTypeSystemMemory, 0x0, 0xA0000, kRamFlags, EFI_MEMORY_WB},
      {0xA0000, EfiGcdMemoryTypeReserved, 0xA0000, 0x60000, kRamFlags, EFI_MEMORY_UC},
      {0xFFFFF, EfiGcdMemoryTypeReserved, 0xA0000, 0x60000, kRamFlags, EFI_MEMORY_UC},
      {0xE00000, EfiGcdMemoryTypeNonExistent, 0xE00000, 0x200000, 0, 0},
      {0xFFF000, EfiGcdMemoryTypeNonExistent, 0xE00000, 0x200000, 0, 0},
      {0x40000000, EfiGcdMemoryTypeNonExistent, 0x40000000, 0xFFFF0000 - 0x40000000, 0, 0},
      {0xFFFF0000, EfiGcdMemoryTypeMemoryMappedIo, 0xFFFF0000, 0x10000, kSramFlags, kSramFlags},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.address);
    auto d = Describe(row.address);
    EXPECT_EQ(d.GcdMemoryType, row.type);
    EXPECT_EQ(d.BaseAddress, row.base);
    EXPECT_EQ(d.Length, row.length);
    EXPECT_EQ(d.Capabilities, row.capabilities);
    EXPECT_EQ(d.Attributes, row.attributes);
  }
  // System memory runs from 1 MB to 14 MB and from 16 MB to 1 GiB (parts of
  // it held by the platform's allocator, which splits descriptors).
  for (EFI_PHYSICAL_ADDRESS a : {0x100000ull, 0xDFF000ull, 0x1000000ull, 0x3FFFF000ull}) {
    EXPECT_EQ(Describe(a).GcdMemoryType, EfiGcdMemoryTypeSystemMemory) << std::hex << a;
  }
}

TEST_F(Gcd, SpaceMapCoversTheWholeSpaceInOrder) {
  auto map = SpaceMap();
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map.front().BaseAddress, 0u);
  for (std::size_t i = 1; i < map.size(); ++i) {
    EXPECT_EQ(map[i].BaseAddress, map[i - 1].BaseAddress + map[i - 1].Length) << i;
  }
  EXPECT_EQ(map.back().BaseAddress + map.back().Length, 0x100000000ull);
}

TEST_F(Gcd, LateRamRangeIsAddedOnceAsTheConfigurationDriverDoes) {
  ASSERT_EQ(ds()->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0xE00000, 0x200000, EFI_MEMORY_UC), EFI_SUCCESS);
  auto d = Describe(0xE00000);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  EXPECT_EQ(d.Capabilities, EFI_MEMORY_UC);
  EXPECT_EQ(d.Length, 0x200000u);

  // The range is now free memory the page allocator can hand out.
  EFI_PHYSICAL_ADDRESS at = 0xF00000;
  EXPECT_EQ(tp.bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 16, &at), EFI_SUCCESS);

  EXPECT_EQ(ds()->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0xE00000, 0x200000, EFI_MEMORY_UC),
            EFI_ACCESS_DENIED);
  auto adds = tp->Tracer().Find("memory", "gcd-add");
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0]->U("base"), 0xE00000u);
  EXPECT_EQ(adds[0]->U("status"), EFI_SUCCESS);
  EXPECT_EQ(adds[1]->U("status"), EFI_ACCESS_DENIED);
}

TEST_F(Gcd, RefusalsLeaveTheMapUnchanged) {
  auto* d = ds();
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR descriptor;
  EFI_PHYSICAL_ADDRESS base = 0;
  UINTN count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* map = nullptr;
  struct Row {
    const char* what;
    std::function<EFI_STATUS()> call;
    EFI_STATUS expected;
  };
  const Row rows[] = {
      {"add, length 0", [&] { return d->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0xE00000, 0, 0); },
       EFI_INVALID_PARAMETER},
      {"add, type non-existent",
       [&] { return d->AddMemorySpace(EfiGcdMemoryTypeNonExistent, 0xE00000, 0x1000, 0); }, EFI_INVALID_PARAMETER},
      {"add, type out of range", [&] { return d->AddMemorySpace(EfiGcdMemoryTypeMaximum, 0xE00000, 0x1000, 0); },
       EFI_INVALID_PARAMETER},
      {"add, unaligned base",
       [&] { return d->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0xE00800, 0x1000, 0); },
       EFI_INVALID_PARAMETER},
      {"add over RAM", [&] { return d->AddMemorySpace(EfiGcdMemoryTypeReserved, 0x100000, 0x1000, 0); },
       EFI_ACCESS_DENIED},
      {"add straddling RAM and the late range",
       [&] { return d->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0xDFF000, 0x2000, 0); }, EFI_ACCESS_DENIED},
      {"add past 4 GiB",
       [&] { return d->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xFFFFF000, 0x2000, 0); },
       EFI_UNSUPPORTED},
      {"add MMIO beyond the space",
       [&] { return d->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0x100000000ull, 0x1000, 0); },
       EFI_UNSUPPORTED},
      {"add system memory with no RAM behind it",
       [&] { return d->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x80000000, 0x1000, 0); }, EFI_UNSUPPORTED},
      {"attributes, length 0", [&] { return d->SetMemorySpaceAttributes(0x100000, 0, EFI_MEMORY_WB); },
       EFI_INVALID_PARAMETER},
      {"attributes of non-existent space",
       [&] { return d->SetMemorySpaceAttributes(0x50000000, 0x1000, 0); }, EFI_UNSUPPORTED},
      {"attributes straddling RAM and the late range",
       [&] { return d->SetMemorySpaceAttributes(0xDFF000, 0x2000, EFI_MEMORY_WB); }, EFI_UNSUPPORTED},
      {"attributes beyond capabilities",
       [&] { return d->SetMemorySpaceAttributes(0x100000, 0x1000, EFI_MEMORY_RUNTIME); }, EFI_UNSUPPORTED},
      {"capabilities dropping attributes in use",
       [&] { return d->SetMemorySpaceCapabilities(0xFFFF0000, 0x1000, EFI_MEMORY_UC); }, EFI_UNSUPPORTED},
      {"capabilities, length 0", [&] { return d->SetMemorySpaceCapabilities(0x100000, 0, kRamFlags); },
       EFI_INVALID_PARAMETER},
      {"remove non-existent space", [&] { return d->RemoveMemorySpace(0xE00000, 0x1000); }, EFI_NOT_FOUND},
      {"remove, length 0", [&] { return d->RemoveMemorySpace(0x100000, 0); }, EFI_INVALID_PARAMETER},
      {"free space never allocated", [&] { return d->FreeMemorySpace(0x100000, 0x1000); }, EFI_NOT_FOUND},
      {"free, length 0", [&] { return d->FreeMemorySpace(0x100000, 0); }, EFI_INVALID_PARAMETER},
      {"allocate, length 0",
       [&] {
         return d->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 0, 0, &base,
                                       image, nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"allocate, no base",
       [&] {
         return d->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 0, 0x1000,
                                       nullptr, image, nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"allocate, no image",
       [&] {
         return d->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeSystemMemory, 0, 0x1000,
                                       &base, nullptr, nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"allocate, bad allocate type",
       [&] {
         return d->AllocateMemorySpace(EfiGcdMaxAllocateType, EfiGcdMemoryTypeSystemMemory, 0, 0x1000, &base, image,
                                       nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"allocate, bad memory type",
       [&] {
         return d->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMaximum, 0, 0x1000, &base,
                                       image, nullptr);
       },
       EFI_INVALID_PARAMETER},
      {"allocate more MMIO than exists",
       [&] {
         return d->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x20000,
                                       &base, image, nullptr);
       },
       EFI_NOT_FOUND},
      {"describe, no descriptor", [&] { return d->GetMemorySpaceDescriptor(0, nullptr); }, EFI_INVALID_PARAMETER},
      {"describe beyond the space", [&] { return d->GetMemorySpaceDescriptor(0x100000000ull, &descriptor); },
       EFI_NOT_FOUND},
      {"space map, no count", [&] { return d->GetMemorySpaceMap(nullptr, &map); }, EFI_INVALID_PARAMETER},
      {"space map, no map", [&] { return d->GetMemorySpaceMap(&count, nullptr); }, EFI_INVALID_PARAMETER},
  };
  const auto before = SpaceMap();
  const UINTN key = tp->Mem().MapKey();
  for (const auto& row : rows) {
    EXPECT_EQ(row.call(), row.expected) << row.what;
  }
  EXPECT_EQ(tp->Mem().MapKey(), key);
  const auto after = SpaceMap();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].BaseAddress, before[i].BaseAddress);
    EXPECT_EQ(after[i].GcdMemoryType, before[i].GcdMemoryType);
    EXPECT_EQ(after[i].Attributes, before[i].Attributes);
    EXPECT_EQ(after[i].Capabilities, before[i].Capabilities);
  }
}

TEST_F(Gcd, AllocateFreeAndRemoveMmioSpace) {
  const EFI_PHYSICAL_ADDRESS window = 0x90000000;
  ASSERT_EQ(ds()->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, window, 0x40000, EFI_MEMORY_UC), EFI_SUCCESS);
  char devices[8] = {};  // one device per allocation, so that the ranges stay apart
  struct Row {
    EFI_GCD_ALLOCATE_TYPE type;
    UINTN alignment;
    UINT64 length;
    EFI_PHYSICAL_ADDRESS in;
    EFI_PHYSICAL_ADDRESS expected;
  };
  const Row rows[] = {
      {EfiGcdAllocateAnySearchBottomUp, 12, 0x1000, 0, window},
      {EfiGcdAllocateMaxAddressSearchTopDown, 12, 0x2000, window + 0x3FFFF, window + 0x3E000},
      // 64 KiB alignment skips the page taken at the bottom.
      {EfiGcdAllocateAnySearchBottomUp, 16, 0x1000, 0, window + 0x10000},
      {EfiGcdAllocateMaxAddressSearchTopDown, 12, 0x1000, window + 0x2FFFF, window + 0x2F000},
      {EfiGcdAllocateMaxAddressSearchBottomUp, 12, 0x1000, window + 0x2FFFF, window + 0x1000},
      {EfiGcdAllocateAddress, 12, 0x1000, window + 0x20000, window + 0x20000},
  };
  for (const auto& row : rows) {
    EFI_PHYSICAL_ADDRESS base = row.in;
    ASSERT_EQ(ds()->AllocateMemorySpace(row.type, EfiGcdMemoryTypeMemoryMappedIo, row.alignment, row.length, &base,
                                        image, &devices[&row - rows]),
              EFI_SUCCESS)
        << row.type;
    EXPECT_EQ(base, row.expected) << row.type;
  }
  EFI_PHYSICAL_ADDRESS taken = window + 0x20000;
  EXPECT_EQ(ds()->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 12, 0x1000, &taken,
                                      image, nullptr),
            EFI_NOT_FOUND);

  auto d = Describe(window);
  EXPECT_EQ(d.ImageHandle, image);
  EXPECT_EQ(d.DeviceHandle, &devices[0]);
  EXPECT_EQ(d.Length, 0x1000u);

  EXPECT_EQ(ds()->RemoveMemorySpace(window, 0x40000), EFI_ACCESS_DENIED);
  // A range reaching past what was allocated is refused as a whole.
  EXPECT_EQ(ds()->FreeMemorySpace(window + 0x1000, 0x2000), EFI_NOT_FOUND);
  EXPECT_EQ(ds()->FreeMemorySpace(window, 0x1000), EFI_SUCCESS);
  EXPECT_EQ(ds()->FreeMemorySpace(window, 0x1000), EFI_NOT_FOUND);
  EXPECT_EQ(Describe(window).ImageHandle, nullptr);
  for (const auto& row : rows) {
    if (row.expected != window) {
      ASSERT_EQ(ds()->FreeMemorySpace(row.expected, row.length), EFI_SUCCESS);
    }
  }
  EXPECT_EQ(ds()->RemoveMemorySpace(window, 0x40000), EFI_SUCCESS);
  d = Describe(window);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  EXPECT_GE(d.Length, 0x40000u);
}

TEST_F(Gcd, SystemMemoryIsSharedFairlyWithThePageAllocator) {
  EFI_PHYSICAL_ADDRESS pages = 0x5000000;
  ASSERT_EQ(tp.bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 4, &pages), EFI_SUCCESS);
  // Pages the allocator holds cannot be taken, freed or removed through the GCD.
  EFI_PHYSICAL_ADDRESS base = pages;
  EXPECT_EQ(ds()->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeSystemMemory, 12, 0x1000, &base, image,
                                      nullptr),
            EFI_NOT_FOUND);
  EXPECT_EQ(ds()->FreeMemorySpace(pages, 0x1000), EFI_NOT_FOUND);
  EXPECT_EQ(ds()->RemoveMemorySpace(pages, 0x1000), EFI_ACCESS_DENIED);
  EXPECT_NE(Describe(pages).ImageHandle, nullptr);

  // Memory a driver takes through the GCD is out of the allocator's reach and
  // not free in the memory map.
  base = 0x6000000;
  ASSERT_EQ(ds()->AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeSystemMemory, 12, 0x2000, &base, image,
                                      nullptr),
            EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS at = 0x6001000;
  EXPECT_EQ(tp.bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &at), EFI_NOT_FOUND);
  bool reported = false;
  for (const auto& d : tp->Mem().MemoryMap()) {
    if (d.PhysicalStart <= base && base < d.PhysicalStart + d.NumberOfPages * 4096) {
      EXPECT_EQ(d.Type, EfiReservedMemoryType);
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
  ASSERT_EQ(ds()->FreeMemorySpace(base, 0x2000), EFI_SUCCESS);
  EXPECT_EQ(tp.bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &at), EFI_SUCCESS);
}

TEST_F(Gcd, RemovedSystemMemoryLeavesTheMemoryMap) {
  ASSERT_EQ(ds()->RemoveMemorySpace(0x8000000, 0x100000), EFI_SUCCESS);
  for (const auto& d : tp->Mem().MemoryMap()) {
    EXPECT_FALSE(d.PhysicalStart < 0x8100000 && 0x8000000 < d.PhysicalStart + d.NumberOfPages * 4096)
        << std::hex << d.PhysicalStart;
  }
  EFI_PHYSICAL_ADDRESS at = 0x8000000;
  EXPECT_EQ(tp.bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &at), EFI_NOT_FOUND);
  // RAM is still behind it, so it can come back.
  EXPECT_EQ(ds()->AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x8000000, 0x100000, kRamFlags), EFI_SUCCESS);
  EXPECT_EQ(tp.bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &at), EFI_SUCCESS);
}

}  // namespace
}  // namespace vboard
