// Page and pool allocation and the UEFI memory map, called through the
// boot-services table as an image calls them.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "Core/FaultPlan.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Support/TestPlatform.h"

namespace vboard {
namespace {

EFI_MEMORY_TYPE TypeOf(std::uint32_t raw) { return static_cast<EFI_MEMORY_TYPE>(raw); }

class Memory : public ::testing::Test {
 protected:
  EFI_BOOT_SERVICES* bs() { return tp.bs(); }

  // The memory map as an OS loader reads it: size first, then the map,
  // stepping by the descriptor size the firmware reports.
  std::vector<EFI_MEMORY_DESCRIPTOR> ReadMap(UINTN* key = nullptr) {
    UINTN size = 0, mapKey = 0, descriptorSize = 0;
    UINT32 version = 0;
    EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, &mapKey, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
    EXPECT_GE(descriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
    EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
    std::vector<std::uint8_t> buffer(size);
    EXPECT_EQ(bs()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &mapKey,
                                 &descriptorSize, &version),
              EFI_SUCCESS);
    std::vector<EFI_MEMORY_DESCRIPTOR> out;
    for (UINTN off = 0; off + descriptorSize <= size; off += descriptorSize) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, buffer.data() + off, sizeof d);
      out.push_back(d);
    }
    if (key) *key = mapKey;
    return out;
  }
  // The descriptor covering `address`, or a descriptor of type ~0 when none.
  EFI_MEMORY_DESCRIPTOR At(PhysAddr address) {
    for (const auto& d : ReadMap()) {
      if (address >= d.PhysicalStart && address - d.PhysicalStart < d.NumberOfPages * 4096) return d;
    }
    EFI_MEMORY_DESCRIPTOR none{};
    none.Type = ~0u;
    return none;
  }
  PhysAddr Phys(const void* p) { return tp->Memory().PhysicalOfPointer(p).value(); }

  test::TestPlatform tp;
};

TEST_F(Memory, PagesOfEachTypeShowInTheMapUntilFreed) {
  struct Row {
    std::uint32_t type;
    UINTN pages;
    bool runtime;
  };
  const Row rows[] = {
      {EfiLoaderData, 2, false},          {EfiBootServicesCode, 1, false}, {EfiRuntimeServicesData, 3, true},
      {EfiRuntimeServicesCode, 1, true},  {EfiACPIMemoryNVS, 5, false},    {0x70000001, 2, false},
      {0x80000000, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << row.type);
    EFI_PHYSICAL_ADDRESS base = 0;
    ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, TypeOf(row.type), row.pages, &base), EFI_SUCCESS);
    EXPECT_EQ(base % 4096, 0u);
    auto d = At(base);
    EXPECT_EQ(d.Type, row.type);
    EXPECT_LE(d.PhysicalStart, base);
    EXPECT_GE(d.PhysicalStart + d.NumberOfPages * 4096, base + row.pages * 4096);
    EXPECT_EQ((d.Attribute & EFI_MEMORY_RUNTIME) != 0, row.runtime);
    // Allocations come from the top of RAM, away from the fixed low areas.
    EXPECT_GT(base, 0x30000000u);
    EXPECT_LE(base + row.pages * 4096, 0x40000000u);

    ASSERT_EQ(bs()->FreePages(base, row.pages), EFI_SUCCESS);
    EXPECT_EQ(At(base).Type, static_cast<std::uint32_t>(EfiConventionalMemory));
    EXPECT_EQ(bs()->FreePages(base, row.pages), EFI_NOT_FOUND);
  }
}

TEST_F(Memory, AllocateAddressAndMaxAddress) {
  EFI_PHYSICAL_ADDRESS at = 0x5000000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 4, &at), EFI_SUCCESS);
  EXPECT_EQ(at, 0x5000000u);
  EFI_PHYSICAL_ADDRESS overlap = 0x5003000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 2, &overlap), EFI_NOT_FOUND);
  // Freeing part of an allocation leaves the rest allocated.
  EXPECT_EQ(bs()->FreePages(0x5001000, 1), EFI_SUCCESS);
  EXPECT_EQ(At(0x5000000).Type, static_cast<std::uint32_t>(EfiBootServicesData));
  EXPECT_EQ(At(0x5001000).Type, static_cast<std::uint32_t>(EfiConventionalMemory));
  EXPECT_EQ(bs()->FreePages(0x5000000, 4), EFI_NOT_FOUND);

  for (EFI_PHYSICAL_ADDRESS refused : {0xA0000ull, 0xE00000ull, 0x3FFFF000ull + 0x1000, 0x50000000ull}) {
    EFI_PHYSICAL_ADDRESS a = refused;
    EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &a), EFI_NOT_FOUND) << std::hex << a;
  }

  EFI_PHYSICAL_ADDRESS max = 0x1FFFFFF;  // just below 32 MB
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 3, &max), EFI_SUCCESS);
  EXPECT_EQ(max, 0x1FFD000u);  // the highest fit
  EFI_PHYSICAL_ADDRESS tiny = 0xFFF;
  EXPECT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 2, &tiny), EFI_NOT_FOUND);
}

TEST_F(Memory, PageRefusals) {
  EFI_PHYSICAL_ADDRESS base = 0x5000000;
  EFI_PHYSICAL_ADDRESS pool = Phys([&] {
    void* p = nullptr;
    EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 64, &p), EFI_SUCCESS);
    return p;
  }()) & ~0xFFFull;
  struct Row {
    const char* what;
    std::function<EFI_STATUS()> call;
    EFI_STATUS expected;
  };
  const Row rows[] = {
      {"bad allocate type", [&] { return bs()->AllocatePages(MaxAllocateType, EfiBootServicesData, 1, &base); },
       EFI_INVALID_PARAMETER},
      {"type EfiMaxMemoryType", [&] { return bs()->AllocatePages(AllocateAnyPages, EfiMaxMemoryType, 1, &base); },
       EFI_INVALID_PARAMETER},
      {"type 0x6FFFFFFF", [&] { return bs()->AllocatePages(AllocateAnyPages, TypeOf(0x6FFFFFFF), 1, &base); },
       EFI_INVALID_PARAMETER},
      {"conventional", [&] { return bs()->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &base); },
       EFI_INVALID_PARAMETER},
      {"persistent", [&] { return bs()->AllocatePages(AllocateAnyPages, EfiPersistentMemory, 1, &base); },
       EFI_INVALID_PARAMETER},
      {"no address", [&] { return bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, nullptr); },
       EFI_INVALID_PARAMETER},
      {"no pages", [&] { return bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &base); },
       EFI_INVALID_PARAMETER},
      {"unaligned address",
       [&] {
         EFI_PHYSICAL_ADDRESS a = 0x5000800;
         return bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &a);
       },
       EFI_INVALID_PARAMETER},
      {"more than the space", [&] { return bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1ull << 21, &base); },
       EFI_OUT_OF_RESOURCES},
      {"more than RAM", [&] { return bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 0x40000, &base); },
       EFI_OUT_OF_RESOURCES},
      {"free unaligned", [&] { return bs()->FreePages(0x5000800, 1); }, EFI_INVALID_PARAMETER},
      {"free no pages", [&] { return bs()->FreePages(0x5000000, 0); }, EFI_INVALID_PARAMETER},
      {"free never allocated", [&] { return bs()->FreePages(0x5000000, 1); }, EFI_NOT_FOUND},
      {"free a pool page", [&] { return bs()->FreePages(pool, 1); }, EFI_NOT_FOUND},
      {"free the legacy hole", [&] { return bs()->FreePages(0xA0000, 1); }, EFI_NOT_FOUND},
      {"free beyond the space", [&] { return bs()->FreePages(0xFFFFF000, 2); }, EFI_NOT_FOUND},
  };
  const UINTN key = tp->Mem().MapKey();
  for (const auto& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;
  EXPECT_EQ(tp->Mem().MapKey(), key);
}

TEST_F(Memory, MapDescribesTheBoardAndItsKeyFollowsChanges) {
  UINTN key = 0;
  auto map = ReadMap(&key);
  ASSERT_FALSE(map.empty());
  for (std::size_t i = 1; i < map.size(); ++i) {
    EXPECT_GE(map[i].PhysicalStart, map[i - 1].PhysicalStart + map[i - 1].NumberOfPages * 4096) << i;
  }
  EXPECT_EQ(At(0x0).Type, static_cast<std::uint32_t>(EfiConventionalMemory));
  EXPECT_EQ(At(0xA0000).Type, static_cast<std::uint32_t>(EfiReservedMemoryType));
  EXPECT_EQ(At(0xE00000).Type, ~0u);  // not present until the board adds it
  EXPECT_EQ(At(0x40000000).Type, ~0u);
  auto sram = At(0xFFFF0000);
  EXPECT_EQ(sram.Type, static_cast<std::uint32_t>(EfiMemoryMappedIO));
  EXPECT_EQ(sram.Attribute, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC);
  // The system table is runtime data.
  EXPECT_EQ(At(Phys(tp.st())).Type, static_cast<std::uint32_t>(EfiRuntimeServicesData));

  // A buffer one byte short is refused with the size it needs.
  UINTN size = 0, descriptorSize = 0;
  UINT32 version = 0;
  ASSERT_EQ(bs()->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_BUFFER_TOO_SMALL);
  std::vector<std::uint8_t> buffer(size);
  UINTN shortSize = size - 1;
  EXPECT_EQ(bs()->GetMemoryMap(&shortSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), &key,
                               &descriptorSize, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortSize, size);
  EXPECT_EQ(bs()->GetMemoryMap(nullptr, nullptr, &key, &descriptorSize, &version), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version), EFI_INVALID_PARAMETER);

  // The key changes with the map, and ExitBootServices wants the current one.
  UINTN first = 0, second = 0, third = 0;
  ReadMap(&first);
  EXPECT_EQ(ReadMap(&second).size(), ReadMap().size());
  EXPECT_EQ(first, second);
  EFI_PHYSICAL_ADDRESS base = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &base), EFI_SUCCESS);
  ReadMap(&second);
  EXPECT_NE(second, first);
  ASSERT_EQ(bs()->FreePages(base, 1), EFI_SUCCESS);
  ReadMap(&third);
  EXPECT_NE(third, second);
  EXPECT_EQ(bs()->ExitBootServices(nullptr, second), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->ExitBootServices(nullptr, third), EFI_SUCCESS);
}

TEST_F(Memory, PoolBuffersAreAlignedDistinctAndOfTheirType) {
  const UINTN sizes[] = {0, 0, 1, 7, 8, 100, 4096, 20000, 1 << 20};
  const std::uint32_t types[] = {EfiBootServicesData, EfiRuntimeServicesData, EfiLoaderData, 0x80000001};
  const std::size_t live = tp->Mem().LivePoolAllocations();
  std::vector<std::pair<std::uint8_t*, UINTN>> buffers;
  std::set<void*> seen;
  for (auto type : types) {
    for (UINTN size : sizes) {
      void* p = nullptr;
      ASSERT_EQ(bs()->AllocatePool(TypeOf(type), size, &p), EFI_SUCCESS) << size;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
      EXPECT_TRUE(seen.insert(p).second) << "buffer handed out twice";
      auto d = At(Phys(p));
      EXPECT_EQ(d.Type, type) << size;
      EXPECT_EQ((d.Attribute & EFI_MEMORY_RUNTIME) != 0, type == EfiRuntimeServicesData);
      buffers.emplace_back(static_cast<std::uint8_t*>(p), size);
    }
  }
  // Every buffer holds its own bytes: none overlaps another.
  for (std::size_t i = 0; i < buffers.size(); ++i) std::memset(buffers[i].first, int(i), buffers[i].second);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    for (UINTN k = 0; k < buffers[i].second; ++k) ASSERT_EQ(buffers[i].first[k], std::uint8_t(i)) << i;
  }
  EXPECT_EQ(tp->Mem().LivePoolAllocations(), live + buffers.size());
  for (auto [p, size] : buffers) EXPECT_EQ(bs()->FreePool(p), EFI_SUCCESS);
  EXPECT_EQ(tp->Mem().LivePoolAllocations(), live);
  EXPECT_TRUE(tp->FaultReports().empty());
}

TEST_F(Memory, FreedPoolMemoryIsReusable) {
  auto allocateAll = [&] {
    std::vector<void*> buffers;
    for (int i = 0; i < 64; ++i) {
      void* p = nullptr;
      EXPECT_EQ(bs()->AllocatePool(EfiRuntimeServicesData, 1000 + i * 200, &p), EFI_SUCCESS);
      buffers.push_back(p);
    }
    void* large = nullptr;
    EXPECT_EQ(bs()->AllocatePool(EfiRuntimeServicesData, 3 << 20, &large), EFI_SUCCESS);
    buffers.push_back(large);
    return buffers;
  };
  const auto before = ReadMap();
  const auto first = allocateAll();
  for (void* p : first) ASSERT_EQ(bs()->FreePool(p), EFI_SUCCESS);

  // Every page went back: the map is what it was.
  const auto after = ReadMap();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].Type, before[i].Type) << i;
    EXPECT_EQ(after[i].PhysicalStart, before[i].PhysicalStart) << i;
    EXPECT_EQ(after[i].NumberOfPages, before[i].NumberOfPages) << i;
  }
  // The same requests are served from the same memory again.
  EXPECT_EQ(allocateAll(), first);
}

TEST_F(Memory, FreePoolOfABadPointerIsRefusedAndReported) {
  void* buffer = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 64, &buffer), EFI_SUCCESS);
  void* freed = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 64, &freed), EFI_SUCCESS);
  ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
  int onTheStack = 0;
  EFI_PHYSICAL_ADDRESS pages = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
  struct Row {
    const char* what;
    void* pointer;
    const char* text;
  };
  const Row rows[] = {
      {"NULL", nullptr, "NULL"},
      {"inside a buffer", static_cast<std::uint8_t*>(buffer) + 8, "not a buffer returned by AllocatePool"},
      {"freed twice", freed, "already freed"},
      {"host memory", &onTheStack, "not a pointer into simulated RAM"},
      {"pages", tp->Memory().FirmwarePointer(pages), "not a buffer returned by AllocatePool"},
  };
  for (const auto& row : rows) {
    const std::size_t faults = tp->FaultReports().size();
    EXPECT_EQ(bs()->FreePool(row.pointer), EFI_INVALID_PARAMETER) << row.what;
    ASSERT_EQ(tp->FaultReports().size(), faults + 1) << row.what;
    EXPECT_NE(tp->FaultReports().back().what.find(row.text), std::string::npos) << tp->FaultReports().back().what;
  }
  // The real buffer is untouched by all that and frees normally.
  const std::size_t live = tp->Mem().LivePoolAllocations();
  EXPECT_EQ(bs()->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(tp->Mem().LivePoolAllocations(), live - 1);
}

TEST_F(Memory, PoolRefusals) {
  void* p = nullptr;
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->AllocatePool(EfiMaxMemoryType, 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->AllocatePool(TypeOf(0x6FFFFFFF), 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->AllocatePool(EfiConventionalMemory, 8, &p), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, ~static_cast<UINTN>(0) - 0xFFF, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(tp->Tracer().Count("memory", "alloc-failed"), 5u);
}

TEST_F(Memory, FaultPlanFailsTheNthAllocation) {
  struct Row {
    const char* point;
    std::uint64_t nth;
    std::uint32_t status;  // 0: the default
    EFI_STATUS expected;
  };
  const Row rows[] = {
      {"AllocatePool", 1, 0, EFI_OUT_OF_RESOURCES},   {"AllocatePool", 2, 0, EFI_OUT_OF_RESOURCES},
      {"AllocatePool", 5, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR}, {"AllocatePages", 1, 0, EFI_OUT_OF_RESOURCES},
      {"AllocatePages", 3, 0, EFI_OUT_OF_RESOURCES},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.point << " #" << row.nth);
    test::TestPlatform fresh;
    fresh->Faults().Add({row.point, row.nth, 1, row.status});
    const bool pool = std::string(row.point) == "AllocatePool";
    const UINTN key = fresh->Mem().MapKey();
    for (std::uint64_t call = 1; call <= 6; ++call) {
      void* buffer = reinterpret_cast<void*>(0x1234);
      EFI_PHYSICAL_ADDRESS base = 0x1234;
      const std::size_t live = fresh->Mem().LivePoolAllocations();
      EFI_STATUS status = pool ? fresh.bs()->AllocatePool(EfiBootServicesData, 32, &buffer)
                               : fresh.bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &base);
      if (call == row.nth) {
        EXPECT_EQ(status, row.expected);
        // Nothing was allocated and the out value is left alone.
        EXPECT_EQ(buffer, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(base, 0x1234u);
        EXPECT_EQ(fresh->Mem().LivePoolAllocations(), live);
        if (call == 1) {
          EXPECT_EQ(fresh->Mem().MapKey(), key);
        }
      } else {
        EXPECT_EQ(status, EFI_SUCCESS) << call;
      }
    }
    auto failures = fresh->Tracer().Find("memory", "alloc-failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0]->fields.at("injected").get<bool>());
    EXPECT_EQ(failures[0]->U("status"), row.expected);
  }
}

TEST_F(Memory, RuntimeRangesCoverRuntimeMemoryAndRequestedMmio) {
  auto contains = [&](PhysAddr address) {
    for (auto [base, size] : tp->Mem().RuntimeRanges()) {
      if (address >= base && address - base < size) return true;
    }
    return false;
  };
  void* runtimeData = nullptr;
  void* bootData = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiRuntimeServicesData, 96, &runtimeData), EFI_SUCCESS);
  ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 96, &bootData), EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS code = 0;
  ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, 2, &code), EFI_SUCCESS);
  EXPECT_TRUE(contains(Phys(runtimeData)));
  EXPECT_TRUE(contains(code + 0x1FFF));
  EXPECT_TRUE(contains(Phys(tp.st())));
  EXPECT_TRUE(contains(IPC_SHARED_BUFFER));  // the system controller's SRAM
  EXPECT_FALSE(contains(Phys(bootData)));

  // A runtime driver asks for its device page to be mapped.
  auto* ds = tp->DxeServices();
  const EFI_PHYSICAL_ADDRESS mailbox = IPC_MAILBOX_BASE;
  ASSERT_EQ(ds->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, mailbox, 0x1000, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC),
            EFI_SUCCESS);
  EXPECT_FALSE(contains(mailbox));
  EXPECT_EQ(At(mailbox).Type, ~0u);  // MMIO the OS need not map stays out of the map
  ASSERT_EQ(ds->SetMemorySpaceAttributes(mailbox, 0x1000, EFI_MEMORY_RUNTIME), EFI_SUCCESS);
  EXPECT_TRUE(contains(mailbox));
  auto d = At(mailbox);
  EXPECT_EQ(d.Type, static_cast<std::uint32_t>(EfiMemoryMappedIO));
  EXPECT_EQ(d.NumberOfPages, 1u);
  EXPECT_NE(d.Attribute & EFI_MEMORY_RUNTIME, 0u);
}

TEST_F(Memory, FixedFirmwareAreasAreHeldWithTheirType) {
  auto& mem = tp->Mem();
  mem.ClaimFixed(NVRAM_MEMORY_BASE, NVRAM_STORE_SIZE, EfiRuntimeServicesData);  // rounded up to whole pages
  mem.ClaimFixed(SPI_BOUNCE_BUFFER, 0x1000, EfiBootServicesData);
  auto nvram = At(NVRAM_MEMORY_BASE);
  EXPECT_EQ(nvram.Type, static_cast<std::uint32_t>(EfiRuntimeServicesData));
  EXPECT_EQ(nvram.PhysicalStart, NVRAM_MEMORY_BASE);
  EXPECT_EQ(nvram.NumberOfPages, 0x1Fu);
  EXPECT_NE(nvram.Attribute & EFI_MEMORY_RUNTIME, 0u);
  EXPECT_EQ(At(SPI_BOUNCE_BUFFER).Type, static_cast<std::uint32_t>(EfiBootServicesData));

  EFI_PHYSICAL_ADDRESS at = 0x4C8000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &at), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->FreePages(NVRAM_MEMORY_BASE, 1), EFI_NOT_FOUND);
  EXPECT_THROW(mem.ClaimFixed(0x4D0000, 0x1000, EfiRuntimeServicesData), std::invalid_argument);
  EXPECT_THROW(mem.ClaimFixed(0xE00000, 0x1000, EfiRuntimeServicesData), std::invalid_argument);
  EXPECT_THROW(mem.ClaimFixed(0x200800, 0x1000, EfiRuntimeServicesData), std::invalid_argument);
}

TEST_F(Memory, BoardCanDescribeDeviceSpace) {
  auto& mem = tp->Mem();
  mem.AddSpace(EfiGcdMemoryTypeMemoryMappedIo, I2C_CONTROLLER_BASE(0), 3 * I2C_CONTROLLER_STRIDE, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME,
               EFI_MEMORY_UC);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
  ASSERT_EQ(tp->DxeServices()->GetMemorySpaceDescriptor(I2C_CONTROLLER_BASE(1), &d), EFI_SUCCESS);
  EXPECT_EQ(d.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(d.BaseAddress, I2C_CONTROLLER_BASE(0));
  EXPECT_EQ(d.Attributes, EFI_MEMORY_UC);
  EXPECT_THROW(mem.AddSpace(EfiGcdMemoryTypeMemoryMappedIo, I2C_CONTROLLER_BASE(1), I2C_CONTROLLER_STRIDE, 0), std::invalid_argument);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(MemorySanitizer, OverrunAndUseAfterFreeOfPoolBuffersAreCaught) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        test::TestPlatform tp;
        void* p = nullptr;
        tp.bs()->AllocatePool(EfiBootServicesData, 13, &p);
        static_cast<volatile std::uint8_t*>(p)[13] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        test::TestPlatform tp;
        void* p = nullptr;
        tp.bs()->AllocatePool(EfiBootServicesData, 16, &p);
        static_cast<volatile std::uint8_t*>(p)[-1] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        test::TestPlatform tp;
        void* p = nullptr;
        void* keep = nullptr;
        tp.bs()->AllocatePool(EfiBootServicesData, 16, &keep);  // keeps the chunk alive
        tp.bs()->AllocatePool(EfiBootServicesData, 16, &p);
        tp.bs()->FreePool(p);
        (void)static_cast<volatile std::uint8_t*>(p)[0];
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace vboard
