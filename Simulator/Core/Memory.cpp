// Memory services of the simulated platform: the boot services that allocate
// pages and pool and report the memory map, and the GCD memory services of
// the DXE services table, all over one GCD map of the board's 4 GiB space.
#include "Core/Memory.h"
#include "Core/Hex.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "Core/FaultPlan.h"
#include "Core/Gcd.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Pool.h"

namespace vboard {

namespace {
constexpr std::uint64_t kSpaceLimit = std::uint64_t{1} << 32;
// Cacheability the board's DRAM supports; it runs write-back.
constexpr std::uint64_t kRamCapabilities = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
constexpr PhysAddr kLegacyHoleBase = 0xA0000;
constexpr PhysAddr kLegacyHoleEnd = 0x100000;
// Left out of the map: the board's configuration driver adds it at boot.
constexpr PhysAddr kLateRamBase = 0x00E00000;
constexpr PhysAddr kLateRamEnd = 0x01000000;
// Descriptors are handed out with a stride larger than the structure, so
// that a caller that steps by sizeof instead of DescriptorSize goes wrong.
constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + 8;
// New pool buffers are filled with this byte: pool memory is not zeroed.
constexpr std::uint8_t kFreshPoolByte = 0xCA;

void Require(EFI_STATUS status, const std::string& what) {
  if (EFI_ERROR(status)) throw std::invalid_argument(what + " (status " + Hex(status) + ")");
}
}  // namespace

struct MemoryServices::Impl {
  Impl(Platform& platform)
      : platform(platform),
        gcd(kSpaceLimit, [&space = platform.Memory()](PhysAddr base, std::uint64_t length) {
          return space.IsRam(base, length);
        }),
        pool(PoolAllocator::PageSource{
            [this](std::uint64_t pages, std::uint32_t type) -> std::optional<PhysAddr> {
              auto base = gcd.FindFreeSystemMemory(pages * kPageSize, kSpaceLimit, true);
              if (base) gcd.Hold(*base, pages * kPageSize, Holder::Pool, type);
              return base;
            },
            [this](PhysAddr base, std::uint64_t pages) {
              gcd.Hold(base, pages * kPageSize, Holder::None, EfiConventionalMemory);
            },
            [&space = platform.Memory()](PhysAddr phys) {
              return static_cast<std::uint8_t*>(space.FirmwarePointer(phys));
            }}) {}

  void Note(const char* ev, Json fields) { platform.Tracer().Emit("memory", ev, std::move(fields)); }
  EFI_STATUS Failed(const char* service, EFI_STATUS status, Json fields, bool injected) {
    fields["service"] = service;
    fields["status"] = status;
    fields["injected"] = injected;
    Note("alloc-failed", std::move(fields));
    return status;
  }
  // The status of a fault-plan rule that hits this call, if one does.
  std::optional<EFI_STATUS> Injected(const char* point) {
    if (auto* rule = platform.Faults().Hit(point)) return rule->status ? rule->status : EFI_OUT_OF_RESOURCES;
    return std::nullopt;
  }
  void* Pointer(PhysAddr phys) { return platform.Memory().FirmwarePointer(phys); }

  Platform& platform;
  GcdMap gcd;
  PoolAllocator pool;
};

MemoryServices::MemoryServices(Platform& platform)
    : impl_(std::make_unique<Impl>(platform)), platform_(platform) {
  auto& gcd = impl_->gcd;
  for (const auto& region : platform.Config().ram) {
    const std::string what = "RAM region '" + region.name + "'";
    if (region.name == "sram") {
      // The system controller's SRAM: mapped I/O that runtime firmware keeps using.
      const std::uint64_t flags = EFI_MEMORY_RUNTIME | EFI_MEMORY_UC;
      Require(gcd.Add(EfiGcdMemoryTypeMemoryMappedIo, region.base, region.size, flags), what);
      Require(gcd.SetAttributes(region.base, region.size, flags), what);
      continue;
    }
    Require(gcd.Add(EfiGcdMemoryTypeSystemMemory, region.base, region.size, kRamCapabilities), what);
    Require(gcd.SetAttributes(region.base, region.size, EFI_MEMORY_WB), what);
    const PhysAddr end = region.base + region.size;
    auto clip = [&](PhysAddr b, PhysAddr e) -> std::pair<PhysAddr, std::uint64_t> {
      b = std::max(b, region.base);
      e = std::min(e, end);
      return {b, e > b ? e - b : 0};
    };
    if (auto [b, n] = clip(kLegacyHoleBase, kLegacyHoleEnd); n) {
      Require(gcd.Remove(b, n), what);
      Require(gcd.Add(EfiGcdMemoryTypeReserved, b, n, kRamCapabilities), what);
      Require(gcd.SetAttributes(b, n, EFI_MEMORY_UC), what);
    }
    if (auto [b, n] = clip(kLateRamBase, kLateRamEnd); n) Require(gcd.Remove(b, n), what);
  }
  // The board's fixed areas are taken before anything is allocated.
  for (const auto& area : platform.Config().fixedAreas) ClaimFixed(area.base, area.size, area.type);
}

MemoryServices::~MemoryServices() = default;

// ---------------------------------------------------------------------------
// Thunks of the boot-services and DXE-services tables.

namespace {
Platform& P() { return Platform::Current(); }

EFI_STATUS EFIAPI AllocatePagesThunk(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                     EFI_PHYSICAL_ADDRESS* memory) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().AllocatePages(type, memoryType, pages, memory);
}
EFI_STATUS EFIAPI FreePagesThunk(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().FreePages(memory, pages);
}
EFI_STATUS EFIAPI GetMemoryMapThunk(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                                    UINT32* descriptorVersion) {
  return P().Mem().GetMemoryMap(size, map, mapKey, descriptorSize, descriptorVersion);
}
EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().AllocatePool(type, size, buffer);
}
EFI_STATUS EFIAPI FreePoolThunk(void* buffer) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().FreePool(buffer, VBOARD_CALLER());
}

EFI_STATUS EFIAPI AddMemorySpaceThunk(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                      UINT64 capabilities) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().AddMemorySpace(type, base, length, capabilities);
}
EFI_STATUS EFIAPI AllocateMemorySpaceThunk(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type,
                                           UINTN alignment, UINT64 length, EFI_PHYSICAL_ADDRESS* base,
                                           EFI_HANDLE image, EFI_HANDLE device) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().AllocateMemorySpace(allocateType, type, alignment, length, base, image, device);
}
EFI_STATUS EFIAPI FreeMemorySpaceThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().FreeMemorySpace(base, length);
}
EFI_STATUS EFIAPI RemoveMemorySpaceThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().RemoveMemorySpace(base, length);
}
EFI_STATUS EFIAPI GetMemorySpaceDescriptorThunk(EFI_PHYSICAL_ADDRESS base,
                                                EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  return P().Mem().GetMemorySpaceDescriptor(base, descriptor);
}
EFI_STATUS EFIAPI SetMemorySpaceAttributesThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().SetMemorySpaceAttributes(base, length, attributes);
}
EFI_STATUS EFIAPI SetMemorySpaceCapabilitiesThunk(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 capabilities) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Mem().SetMemorySpaceCapabilities(base, length, capabilities);
}
EFI_STATUS EFIAPI GetMemorySpaceMapThunk(UINTN* count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** map) {
  return P().Mem().GetMemorySpaceMap(count, map);
}
}  // namespace

void MemoryServices::InstallServices(EFI_BOOT_SERVICES& bs, EFI_DXE_SERVICES& ds) {
  bs.AllocatePages = AllocatePagesThunk;
  bs.FreePages = FreePagesThunk;
  bs.GetMemoryMap = GetMemoryMapThunk;
  bs.AllocatePool = AllocatePoolThunk;
  bs.FreePool = FreePoolThunk;
  ds.AddMemorySpace = AddMemorySpaceThunk;
  ds.AllocateMemorySpace = AllocateMemorySpaceThunk;
  ds.FreeMemorySpace = FreeMemorySpaceThunk;
  ds.RemoveMemorySpace = RemoveMemorySpaceThunk;
  ds.GetMemorySpaceDescriptor = GetMemorySpaceDescriptorThunk;
  ds.SetMemorySpaceAttributes = SetMemorySpaceAttributesThunk;
  ds.SetMemorySpaceCapabilities = SetMemorySpaceCapabilitiesThunk;
  ds.GetMemorySpaceMap = GetMemorySpaceMapThunk;
}

// ---------------------------------------------------------------------------
// Board set-up.

void MemoryServices::AddSpace(EFI_GCD_MEMORY_TYPE type, PhysAddr base, std::uint64_t length,
                              std::uint64_t capabilities, std::uint64_t attributes) {
  const std::string what = "memory space " + Hex(base) + "+" + Hex(length);
  Require(AddMemorySpace(type, base, length, capabilities), "cannot add " + what);
  if (attributes) Require(SetMemorySpaceAttributes(base, length, attributes), "cannot set the attributes of " + what);
}

void MemoryServices::ClaimFixed(PhysAddr base, std::uint64_t length, EFI_MEMORY_TYPE type) {
  auto& gcd = impl_->gcd;
  const std::uint64_t pages = (length + kPageSize - 1) / kPageSize;
  const std::uint32_t memoryType = RawValue(type);
  const std::string what = "fixed area " + Hex(base) + "+" + Hex(length);
  if (length == 0 || base % kPageSize || !IsAllocatableMemoryType(memoryType)) {
    throw std::invalid_argument(what + ": needs a page-aligned base, a size and a memory type");
  }
  if (!gcd.IsFreeSystemMemory(base, pages * kPageSize)) {
    throw std::invalid_argument(what + " is not free system memory");
  }
  gcd.Hold(base, pages * kPageSize, Holder::Fixed, memoryType);
  impl_->Note("claim-fixed", {{"base", base}, {"length", pages * kPageSize}, {"type", memoryType}});
}

// ---------------------------------------------------------------------------
// Boot services.

EFI_STATUS MemoryServices::AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages,
                                         EFI_PHYSICAL_ADDRESS* memory) {
  auto& impl = *impl_;
  auto& gcd = impl.gcd;
  const std::uint32_t allocateType = RawValue(type);
  const std::uint32_t rawType = RawValue(memoryType);
  Json fields = {{"allocate_type", allocateType}, {"type", rawType}, {"pages", pages}};
  auto fail = [&](EFI_STATUS status, bool injected = false) {
    return impl.Failed("AllocatePages", status, fields, injected);
  };
  if (allocateType >= MaxAllocateType || !IsAllocatableMemoryType(rawType) || !memory || pages == 0) {
    return fail(EFI_INVALID_PARAMETER);
  }
  if (allocateType == AllocateAddress && *memory % kPageSize) return fail(EFI_INVALID_PARAMETER);
  if (auto status = impl.Injected("AllocatePages")) return fail(*status, true);

  const EFI_STATUS notFound = allocateType == AllocateAnyPages ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  if (pages > kSpaceLimit / kPageSize) return fail(notFound);
  const std::uint64_t bytes = pages * kPageSize;
  std::optional<PhysAddr> base;
  switch (allocateType) {
    case AllocateAnyPages: base = gcd.FindFreeSystemMemory(bytes, kSpaceLimit, true); break;
    case AllocateMaxAddress: {
      // *memory is the highest address the allocation may use.
      std::uint64_t maxEnd = *memory >= kSpaceLimit ? kSpaceLimit : *memory + 1;
      base = gcd.FindFreeSystemMemory(bytes, maxEnd, true);
      break;
    }
    default:
      if (gcd.IsFreeSystemMemory(*memory, bytes)) base = *memory;
      break;
  }
  if (!base) return fail(notFound);
  gcd.Hold(*base, bytes, Holder::Pages, rawType);
  *memory = *base;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryServices::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  auto& gcd = impl_->gcd;
  if (memory % kPageSize || pages == 0) return EFI_INVALID_PARAMETER;
  if (pages > kSpaceLimit / kPageSize) return EFI_NOT_FOUND;
  const std::uint64_t bytes = pages * kPageSize;
  if (!gcd.IsHeldBy(memory, bytes, Holder::Pages)) return EFI_NOT_FOUND;
  gcd.Hold(memory, bytes, Holder::None, EfiConventionalMemory);
  return EFI_SUCCESS;
}

EFI_STATUS MemoryServices::GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey,
                                        UINTN* descriptorSize, UINT32* descriptorVersion) {
  if (!size) return EFI_INVALID_PARAMETER;
  const auto descriptors = MemoryMap();
  const UINTN needed = descriptors.size() * kDescriptorSize;
  if (descriptorSize) *descriptorSize = kDescriptorSize;
  if (descriptorVersion) *descriptorVersion = EFI_MEMORY_DESCRIPTOR_VERSION;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!map || !mapKey || !descriptorSize || !descriptorVersion) return EFI_INVALID_PARAMETER;
  auto* out = reinterpret_cast<std::uint8_t*>(map);
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    std::memset(out + i * kDescriptorSize, 0, kDescriptorSize);
    std::memcpy(out + i * kDescriptorSize, &descriptors[i], sizeof(EFI_MEMORY_DESCRIPTOR));
  }
  *size = needed;
  *mapKey = MapKey();
  return EFI_SUCCESS;
}

EFI_STATUS MemoryServices::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  auto& impl = *impl_;
  const std::uint32_t rawType = RawValue(type);
  Json fields = {{"type", rawType}, {"size", size}};
  if (!IsAllocatableMemoryType(rawType) || !buffer) {
    return impl.Failed("AllocatePool", EFI_INVALID_PARAMETER, fields, false);
  }
  if (auto status = impl.Injected("AllocatePool")) return impl.Failed("AllocatePool", *status, fields, true);
  auto phys = impl.pool.Allocate(rawType, size, false);
  if (!phys) return impl.Failed("AllocatePool", EFI_OUT_OF_RESOURCES, fields, false);
  void* p = impl.Pointer(*phys);
  if (size) std::memset(p, kFreshPoolByte, size);
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS MemoryServices::FreePool(void* buffer) { return FreePool(buffer, "platform"); }

EFI_STATUS MemoryServices::FreePool(void* buffer, const std::string& who) {
  auto& impl = *impl_;
  std::ostringstream text;
  text << "FreePool(" << buffer << ")";
  if (!buffer) {
    platform_.ReportFault(who, text.str() + ": NULL buffer");
    return EFI_INVALID_PARAMETER;
  }
  auto phys = platform_.Memory().PhysicalOfPointer(buffer);
  if (!phys) {
    platform_.ReportFault(who, text.str() + ": not a pointer into simulated RAM");
    return EFI_INVALID_PARAMETER;
  }
  switch (impl.pool.Free(*phys)) {
    case PoolAllocator::FreeResult::Freed: return EFI_SUCCESS;
    case PoolAllocator::FreeResult::AlreadyFreed:
      platform_.ReportFault(who, text.str() + ": buffer already freed");
      return EFI_INVALID_PARAMETER;
    case PoolAllocator::FreeResult::NotAllocated: break;
  }
  platform_.ReportFault(who, text.str() + ": not a buffer returned by AllocatePool");
  return EFI_INVALID_PARAMETER;
}

// ---------------------------------------------------------------------------
// DXE services.

EFI_STATUS MemoryServices::AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                          UINT64 capabilities) {
  const std::uint32_t rawType = RawValue(type);
  EFI_STATUS status = impl_->gcd.Add(rawType, base, length, capabilities);
  impl_->Note("gcd-add", {{"type", rawType}, {"base", base}, {"length", length}, {"capabilities", capabilities},
                           {"status", status}});
  return status;
}

EFI_STATUS MemoryServices::AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type,
                                               UINTN alignment, UINT64 length, EFI_PHYSICAL_ADDRESS* base,
                                               EFI_HANDLE image, EFI_HANDLE device) {
  const std::uint32_t rawAllocate = RawValue(allocateType);
  const std::uint32_t rawType = RawValue(type);
  EFI_STATUS status = impl_->gcd.Allocate(rawAllocate, rawType, alignment, length, base, image, device);
  Json fields = {{"allocate_type", rawAllocate}, {"type", rawType}, {"length", length}, {"status", status}};
  if (base) fields["base"] = *base;
  impl_->Note("gcd-allocate", std::move(fields));
  return status;
}

EFI_STATUS MemoryServices::FreeMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  EFI_STATUS status = impl_->gcd.Free(base, length);
  impl_->Note("gcd-free", {{"base", base}, {"length", length}, {"status", status}});
  return status;
}

EFI_STATUS MemoryServices::RemoveMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  EFI_STATUS status = impl_->gcd.Remove(base, length);
  impl_->Note("gcd-remove", {{"base", base}, {"length", length}, {"status", status}});
  return status;
}

EFI_STATUS MemoryServices::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base,
                                                    EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) {
  return impl_->gcd.Describe(base, descriptor);
}

EFI_STATUS MemoryServices::SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes) {
  EFI_STATUS status = impl_->gcd.SetAttributes(base, length, attributes);
  impl_->Note("gcd-set-attributes", {{"base", base}, {"length", length}, {"attributes", attributes},
                                      {"status", status}});
  return status;
}

EFI_STATUS MemoryServices::SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                                                      UINT64 capabilities) {
  EFI_STATUS status = impl_->gcd.SetCapabilities(base, length, capabilities);
  impl_->Note("gcd-set-capabilities", {{"base", base}, {"length", length}, {"capabilities", capabilities},
                                        {"status", status}});
  return status;
}

EFI_STATUS MemoryServices::GetMemorySpaceMap(UINTN* count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** map) {
  if (!count || !map) return EFI_INVALID_PARAMETER;
  auto& impl = *impl_;
  // The buffer itself may split a range of the map: leave room for that.
  std::size_t room = impl.gcd.Descriptors().size() + 2;
  for (;;) {
    auto phys = impl.pool.Allocate(EfiBootServicesData, room * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR), false);
    if (!phys) return EFI_OUT_OF_RESOURCES;
    const auto descriptors = impl.gcd.Descriptors();
    if (descriptors.size() <= room) {
      auto* out = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR*>(impl.Pointer(*phys));
      std::memcpy(out, descriptors.data(), descriptors.size() * sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR));
      *count = descriptors.size();
      *map = out;
      return EFI_SUCCESS;
    }
    impl.pool.Free(*phys);
    room = descriptors.size() + 2;
  }
}

// ---------------------------------------------------------------------------
// Platform side.

std::vector<EFI_MEMORY_DESCRIPTOR> MemoryServices::MemoryMap() const { return impl_->gcd.MemoryMap(); }

std::vector<std::pair<PhysAddr, std::uint64_t>> MemoryServices::RuntimeRanges() const {
  std::vector<std::pair<PhysAddr, std::uint64_t>> out;
  for (const auto& d : MemoryMap()) {
    if (d.Attribute & EFI_MEMORY_RUNTIME) out.emplace_back(d.PhysicalStart, d.NumberOfPages * kPageSize);
  }
  return out;
}

void* MemoryServices::AllocateInternal(std::size_t size, EFI_MEMORY_TYPE type) {
  const std::uint32_t rawType = RawValue(type);
  if (!IsAllocatableMemoryType(rawType)) return nullptr;
  auto phys = impl_->pool.Allocate(rawType, size, true);
  return phys ? impl_->Pointer(*phys) : nullptr;
}

std::size_t MemoryServices::LivePoolAllocations() const { return impl_->pool.Live(false); }

UINTN MemoryServices::MapKey() const { return impl_->gcd.Version(); }

}  // namespace vboard
