// The HOB list the PEI phase hands to DXE: its layout at power-on, the HOBs
// the board appends, and its behaviour when the area is full.
#include <gtest/gtest.h>
#include <Platform/SpiNvStore.h>

#include <cstring>
#include <vector>

#include "Core/Events.h"
#include "Core/HobList.h"
#include "Core/PeiServices.h"
#include "Core/Platform.h"
#include "Support/HobWalk.h"
#include "Support/TestPlatform.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

using test::WalkHobs;

constexpr EFI_GUID kDataGuid = NVRAM_HOB_GUID;

TEST(HobList, StartsWithHandoffThenOneResourcePerRamRegionThenEnd) {
  PlatformConfig config;
  config.ram = {{"low", 0x00000000, 0x00100000}, {"main", 0x00200000, 0x3FE00000}, {"sram", 0xFFFF0000, 0x10000}};
  test::TestPlatform tp(config);
  auto& pei = tp->Pei();
  auto& memory = tp->Memory();

  auto hobs = WalkHobs(pei.HobList(), PeiServices::kHobAreaSize);
  ASSERT_EQ(hobs.size(), 1 + config.ram.size() + 1);

  ASSERT_EQ(hobs[0]->HobType, EFI_HOB_TYPE_HANDOFF);
  ASSERT_EQ(hobs[0]->HobLength, sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
  auto* handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(hobs[0]);
  EXPECT_EQ(handoff->Version, EFI_HOB_HANDOFF_TABLE_VERSION);
  EXPECT_EQ(handoff->BootMode, BOOT_WITH_FULL_CONFIGURATION);
  // The list is a firmware-view pointer into simulated RAM, and its
  // hand-off table describes the area it lives in.
  auto start = memory.PhysicalOfPointer(pei.HobList());
  ASSERT_TRUE(start.has_value());
  auto end = memory.PhysicalOfPointer(hobs.back());
  EXPECT_EQ(handoff->EfiMemoryBottom, *start);
  EXPECT_EQ(handoff->EfiMemoryTop, *start + PeiServices::kHobAreaSize);
  EXPECT_EQ(handoff->EfiEndOfHobList, *end);
  EXPECT_EQ(handoff->EfiFreeMemoryBottom, *end + sizeof(EFI_HOB_GENERIC_HEADER));
  EXPECT_EQ(handoff->EfiFreeMemoryTop, handoff->EfiMemoryTop);
  EXPECT_EQ(memory.Load<UINT16>(*start), EFI_HOB_TYPE_HANDOFF);  // the device view sees the same list

  for (std::size_t i = 0; i < config.ram.size(); ++i) {
    SCOPED_TRACE(config.ram[i].name);
    ASSERT_EQ(hobs[1 + i]->HobType, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
    auto* resource = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(hobs[1 + i]);
    EXPECT_EQ(resource->ResourceType, EFI_RESOURCE_SYSTEM_MEMORY);
    EXPECT_EQ(resource->PhysicalStart, config.ram[i].base);
    EXPECT_EQ(resource->ResourceLength, config.ram[i].size);
    EXPECT_TRUE(resource->ResourceAttribute & EFI_RESOURCE_ATTRIBUTE_PRESENT);
    EXPECT_TRUE(resource->ResourceAttribute & EFI_RESOURCE_ATTRIBUTE_TESTED);
  }
}

TEST(HobList, AppendedHobsKeepOrderDataAndAlignment) {
  test::TestPlatform tp;
  auto& pei = tp->Pei();
  std::size_t before = WalkHobs(pei.HobList(), PeiServices::kHobAreaSize).size();

  const std::uint8_t odd[5] = {1, 2, 3, 4, 5};
  std::vector<std::uint8_t> big(300);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  auto* first = pei.AddGuidHob(kDataGuid, odd, sizeof odd);
  pei.AddMemoryAllocationHob(NVRAM_MEMORY_BASE, 0x20000, EfiRuntimeServicesData);
  pei.AddResourceHob(EFI_RESOURCE_MEMORY_MAPPED_IO, EFI_RESOURCE_ATTRIBUTE_PRESENT, IPC_MAILBOX_BASE, IPC_MAILBOX_SIZE);
  auto* second = pei.AddGuidHob(kDataGuid, big.data(), static_cast<std::uint16_t>(big.size()));
  auto* empty = pei.AddGuidHob(kDataGuid, nullptr, 0);
  ASSERT_TRUE(first && second && empty);

  auto hobs = WalkHobs(pei.HobList(), PeiServices::kHobAreaSize);
  ASSERT_EQ(hobs.size(), before + 5);
  auto added = std::vector<EFI_HOB_GENERIC_HEADER*>(hobs.end() - 6, hobs.end() - 1);
  EXPECT_EQ(added[0], &first->Header);
  EXPECT_EQ(added[3], &second->Header);
  EXPECT_EQ(added[4], &empty->Header);

  // 24 bytes of header and name, then the data, padded with zeros to 8.
  EXPECT_EQ(first->Header.HobLength, 32);
  EXPECT_TRUE(first->Name == kDataGuid);
  auto* data = reinterpret_cast<std::uint8_t*>(first + 1);
  EXPECT_EQ(std::memcmp(data, odd, sizeof odd), 0);
  EXPECT_EQ(data[5] | data[6] | data[7], 0);
  EXPECT_EQ(second->Header.HobLength, 24 + 304);
  EXPECT_EQ(std::memcmp(second + 1, big.data(), big.size()), 0);
  EXPECT_EQ(empty->Header.HobLength, 24);

  ASSERT_EQ(added[1]->HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  auto& allocation = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(added[1])->AllocDescriptor;
  EXPECT_EQ(allocation.MemoryBaseAddress, NVRAM_MEMORY_BASE);
  EXPECT_EQ(allocation.MemoryLength, 0x20000u);
  EXPECT_EQ(allocation.MemoryType, EfiRuntimeServicesData);
  ASSERT_EQ(added[2]->HobType, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
  auto* mmio = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(added[2]);
  EXPECT_EQ(mmio->ResourceType, EFI_RESOURCE_MEMORY_MAPPED_IO);
  EXPECT_EQ(mmio->PhysicalStart, IPC_MAILBOX_BASE);

  auto* handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(pei.HobList());
  EXPECT_EQ(handoff->EfiEndOfHobList, *tp->Memory().PhysicalOfPointer(hobs.back()));
}

TEST(HobList, FullAreaRefusesHobsAndStaysWalkable) {
  // 56 bytes of hand-off table and 8 of end HOB, then room for seven
  // 64-byte GUID HOBs and 16 bytes more.
  alignas(8) std::uint8_t area[528];
  HobList list(area, 0x10000, sizeof area);
  const std::uint8_t data[40] = {};
  int added = 0;
  while (list.AddGuid(kDataGuid, data, sizeof data)) ++added;
  EXPECT_EQ(added, 7);
  ASSERT_EQ(sizeof area - list.Used(), 16u);

  // A HOB that fits the rest exactly is still taken; after it nothing is.
  EXPECT_NE(list.Create(EFI_HOB_TYPE_UNUSED, 16), nullptr);
  EXPECT_EQ(list.Used(), sizeof area);
  EXPECT_EQ(list.Create(EFI_HOB_TYPE_UNUSED, 8), nullptr);

  auto hobs = WalkHobs(area, sizeof area);
  EXPECT_EQ(hobs.size(), 1u + 7 + 1 + 1);
  EXPECT_EQ(list.Handoff()->EfiEndOfHobList, 0x10000u + sizeof area - 8);
  EXPECT_EQ(list.Handoff()->EfiFreeMemoryBottom, list.Handoff()->EfiFreeMemoryTop);
}

TEST(HobList, RefusesLengthsNoHeaderCanDescribe) {
  alignas(8) std::uint8_t area[256];
  HobList list(area, 0, sizeof area);
  for (std::size_t length : {std::size_t{0}, std::size_t{7}, HobList::kMaxHobLength + 1}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(list.Create(EFI_HOB_TYPE_GUID_EXTENSION, length), nullptr);
  }
  EXPECT_EQ(list.AddGuid(kDataGuid, area, HobList::kMaxHobLength), nullptr);
  EXPECT_EQ(WalkHobs(area, sizeof area).size(), 2u);
}

}  // namespace
}  // namespace vboard
