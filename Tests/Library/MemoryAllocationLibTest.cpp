// The memory allocation library over the boot services: memory types,
// zeroing, copies, reallocation, freeing, failures, and pages translated
// between physical addresses and pointers.
#include <gtest/gtest.h>

#include <Library/MemoryAllocationLib.h>

#include <cstring>

#include "Core/AddressSpace.h"
#include "FakeUefi.h"
#include "PlatformDebugPort.h"

namespace {

TEST(MemoryAllocationLib, PoolKindsZeroingAndCopies) {
  kp::test::FakeUefi uefi;
  auto typeOf = [&](void* p) { return uefi.LivePool().at(p).type; };

  void* plain = AllocatePool(16);
  void* runtime = AllocateRuntimePool(16);
  void* reserved = AllocateReservedPool(16);
  EXPECT_EQ(typeOf(plain), EfiBootServicesData);
  EXPECT_EQ(typeOf(runtime), EfiRuntimeServicesData);
  EXPECT_EQ(typeOf(reserved), EfiReservedMemoryType);

  for (auto allocate : {AllocateZeroPool, AllocateRuntimeZeroPool, AllocateReservedZeroPool}) {
    auto* zeroed = static_cast<UINT8*>(allocate(64));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;
    FreePool(zeroed);
  }

  const char text[] = "copy me";
  auto* copy = static_cast<char*>(AllocateCopyPool(sizeof text, text));
  auto* runtimeCopy = static_cast<char*>(AllocateRuntimeCopyPool(sizeof text, text));
  EXPECT_STREQ(copy, text);
  EXPECT_STREQ(runtimeCopy, text);
  EXPECT_EQ(typeOf(runtimeCopy), EfiRuntimeServicesData);

  // Growing keeps the old bytes and zeroes the rest; the old buffer is freed.
  auto* grown = static_cast<char*>(ReallocatePool(sizeof text, 32, copy));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, text);
  EXPECT_EQ(grown[31], 0);
  EXPECT_EQ(uefi.LivePool().count(copy), 0u);
  auto* shrunk = static_cast<char*>(ReallocatePool(32, 4, grown));
  EXPECT_EQ(std::string(shrunk, 4), "copy");

  for (void* p : {plain, runtime, reserved, static_cast<void*>(runtimeCopy), static_cast<void*>(shrunk)}) FreePool(p);
  FreePool(nullptr);
  EXPECT_TRUE(uefi.LivePool().empty());
  EXPECT_EQ(uefi.BadFrees(), 0);
}

TEST(MemoryAllocationLib, FailuresGiveNullAndKeepTheOldBuffer) {
  kp::test::FakeUefi uefi;
  void* old = AllocatePool(8);
  uefi.FailAllocations(true);
  EXPECT_EQ(AllocatePool(8), nullptr);
  EXPECT_EQ(AllocateZeroPool(8), nullptr);
  EXPECT_EQ(AllocateCopyPool(8, old), nullptr);
  EXPECT_EQ(ReallocatePool(8, 16, old), nullptr);
  EXPECT_EQ(uefi.LivePool().count(old), 1u);
  uefi.FailAllocations(false);
  FreePool(old);
}

TEST(MemoryAllocationLib, PagesAreTranslatedBetweenAddressesAndPointers) {
  kp::test::PlatformDebugPort port("PagesUser");
  static EFI_PHYSICAL_ADDRESS freed = 0;
  static UINTN freedPages = 0;
  static EFI_MEMORY_TYPE allocatedType = EfiMaxMemoryType;
  kp::test::FakeUefi uefi;
  uefi.bs()->AllocatePages = [](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) -> EFI_STATUS {
    EXPECT_EQ(type, AllocateAnyPages);
    EXPECT_EQ(pages, 3u);
    allocatedType = memoryType;
    *memory = 0x00200000;
    return EFI_SUCCESS;
  };
  uefi.bs()->FreePages = [](EFI_PHYSICAL_ADDRESS memory, UINTN pages) -> EFI_STATUS {
    freed = memory;
    freedPages = pages;
    return EFI_SUCCESS;
  };

  void* pages = AllocateRuntimePages(3);
  EXPECT_EQ(pages, port.Platform().Memory().FirmwarePointer(0x00200000));
  EXPECT_EQ(allocatedType, EfiRuntimeServicesData);
  FreePages(pages, 3);
  EXPECT_EQ(freed, 0x00200000u);
  EXPECT_EQ(freedPages, 3u);
  EXPECT_EQ(AllocatePages(0), nullptr);
}

}  // namespace
