#include "Core/RuntimeServices.h"

#include <algorithm>
#include <cstring>

#include "Core/BootEnd.h"
#include "Core/Events.h"
#include "Core/ImageLoader.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/RealTimeClock.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
Platform& P() { return Platform::Current(); }
RuntimeServices& Rt() { return P().Runtime(); }

const char* ResetName(UINT32 type) {
  switch (type) {
    case EfiResetCold: return "cold";
    case EfiResetWarm: return "warm";
    case EfiResetShutdown: return "shutdown";
    case EfiResetPlatformSpecific: return "platform";
    default: return nullptr;
  }
}

// ---- thunks ----
EFI_STATUS EFIAPI GetTimeThunk(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  return Rt().GetTime(time, capabilities);
}
EFI_STATUS EFIAPI SetTimeThunk(EFI_TIME* time) {
  P().Bus().NoteProgress();
  return Rt().SetTime(time);
}
// The board has no wake-up alarm.
EFI_STATUS EFIAPI GetWakeupTimeThunk(BOOLEAN*, BOOLEAN*, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTimeThunk(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMapThunk(UINTN mapSize, UINTN descriptorSize, UINT32 version,
                                            EFI_MEMORY_DESCRIPTOR* map) {
  P().Bus().NoteProgress();
  return Rt().SetVirtualAddressMap(mapSize, descriptorSize, version, map);
}
EFI_STATUS EFIAPI ConvertPointerThunk(UINTN disposition, void** address) {
  return Rt().ConvertPointer(disposition, address, VBOARD_CALLER());
}
EFI_STATUS EFIAPI GetNextHighMonotonicCountThunk(UINT32* highCount) {
  P().Bus().NoteProgress();
  return Rt().GetNextHighMonotonicCount(highCount);
}
void EFIAPI ResetSystemThunk(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, void* data) {
  Rt().ResetSystem(RawResetType(type), status, dataSize, data, VBOARD_CALLER());
}
EFI_STATUS EFIAPI UpdateCapsuleThunk(EFI_CAPSULE_HEADER** capsules, UINTN count, EFI_PHYSICAL_ADDRESS scatterGather) {
  P().Bus().NoteProgress();
  return Rt().UpdateCapsule(capsules, count, scatterGather, VBOARD_CALLER());
}
EFI_STATUS EFIAPI QueryCapsuleCapabilitiesThunk(EFI_CAPSULE_HEADER** capsules, UINTN count, UINT64* maximumSize,
                                                EFI_RESET_TYPE* resetType) {
  return Rt().QueryCapsuleCapabilities(capsules, count, maximumSize, resetType);
}

struct CheckedCapsule {
  PhysAddr phys;
  EFI_CAPSULE_HEADER header;
};

// The checks UpdateCapsule and QueryCapsuleCapabilities share. Each header
// is read only once it is known to lie in RAM, and each image only once all
// of it does.
EFI_STATUS CheckCapsules(AddressSpace& memory, EFI_CAPSULE_HEADER** capsules, UINTN count,
                         std::vector<CheckedCapsule>& out) {
  if (!capsules || count == 0) return EFI_INVALID_PARAMETER;
  std::uint64_t total = 0;
  for (UINTN i = 0; i < count; ++i) {
    if (!capsules[i]) return EFI_INVALID_PARAMETER;
    auto phys = memory.PhysicalOfPointer(capsules[i]);
    if (!phys || !memory.IsRam(*phys, sizeof(EFI_CAPSULE_HEADER))) return EFI_INVALID_PARAMETER;
    auto header = memory.Load<EFI_CAPSULE_HEADER>(*phys);
    if (header.HeaderSize < sizeof(EFI_CAPSULE_HEADER) || header.CapsuleImageSize < header.HeaderSize) {
      return EFI_INVALID_PARAMETER;
    }
    if (!memory.IsRam(*phys, header.CapsuleImageSize)) return EFI_INVALID_PARAMETER;
    // Placing a capsule in the system table or resetting for it only makes
    // sense for a capsule that survives the reset.
    constexpr UINT32 kNeedPersist = CAPSULE_FLAGS_POPULATE_SYSTEM_TABLE | CAPSULE_FLAGS_INITIATE_RESET;
    if ((header.Flags & kNeedPersist) && !(header.Flags & CAPSULE_FLAGS_PERSIST_ACROSS_RESET)) {
      return EFI_INVALID_PARAMETER;
    }
    total += header.CapsuleImageSize;
    out.push_back({*phys, header});
  }
  if (total > RuntimeServices::kMaxCapsuleSize) return EFI_OUT_OF_RESOURCES;
  return EFI_SUCCESS;
}

EFI_MEMORY_DESCRIPTOR DescriptorAt(const EFI_MEMORY_DESCRIPTOR* map, UINTN descriptorSize, UINTN index) {
  EFI_MEMORY_DESCRIPTOR d;
  std::memcpy(&d, reinterpret_cast<const std::uint8_t*>(map) + index * descriptorSize, sizeof d);
  return d;
}

// Whether [base, base + size) lies inside the union of `ranges` (sorted by base).
bool Covered(PhysAddr base, std::uint64_t size, const std::vector<std::pair<PhysAddr, PhysAddr>>& ranges) {
  PhysAddr cursor = base, end = base + size;
  for (auto [from, to] : ranges) {
    if (cursor >= end) break;
    if (from > cursor) continue;
    if (to > cursor) cursor = to;
  }
  return cursor >= end;
}
}  // namespace

struct RuntimeServices::Impl {
  explicit Impl(Platform& platform) : rtc(platform.Time()) {}

  enum class Mode { Physical, Converting, Virtual };
  RealTimeClock rtc;
  std::vector<SubmittedCapsule> capsules;
  std::vector<Conversion> conversions;
  std::vector<EFI_MEMORY_DESCRIPTOR> virtualMap;
  Mode mode = Mode::Physical;
  UINT32 highCount = 0;
};

RuntimeServices::RuntimeServices(Platform& platform)
    : impl_(std::make_unique<Impl>(platform)), platform_(platform) {}
RuntimeServices::~RuntimeServices() = default;

void RuntimeServices::InstallServices(EFI_RUNTIME_SERVICES& rt) {
  rt.GetTime = GetTimeThunk;
  rt.SetTime = SetTimeThunk;
  rt.GetWakeupTime = GetWakeupTimeThunk;
  rt.SetWakeupTime = SetWakeupTimeThunk;
  rt.SetVirtualAddressMap = SetVirtualAddressMapThunk;
  rt.ConvertPointer = ConvertPointerThunk;
  rt.GetNextHighMonotonicCount = GetNextHighMonotonicCountThunk;
  rt.ResetSystem = ResetSystemThunk;
  rt.UpdateCapsule = UpdateCapsuleThunk;
  rt.QueryCapsuleCapabilities = QueryCapsuleCapabilitiesThunk;
}

const std::vector<SubmittedCapsule>& RuntimeServices::Capsules() const { return impl_->capsules; }
const std::vector<RuntimeServices::Conversion>& RuntimeServices::Conversions() const { return impl_->conversions; }
bool RuntimeServices::VirtualModeEntered() const { return impl_->mode == Impl::Mode::Virtual; }

// ---------------------------------------------------------------- time

EFI_STATUS RuntimeServices::GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  if (!time) return EFI_INVALID_PARAMETER;
  *time = impl_->rtc.Now();
  if (capabilities) *capabilities = RealTimeClock::Capabilities();
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeServices::SetTime(const EFI_TIME* time) {
  if (!time || !impl_->rtc.Set(*time)) return EFI_INVALID_PARAMETER;
  platform_.Tracer().Emit("runtime", "set-time",
                          {{"year", time->Year}, {"month", time->Month}, {"day", time->Day}, {"hour", time->Hour},
                           {"minute", time->Minute}, {"second", time->Second}, {"time_zone", time->TimeZone}});
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeServices::GetNextHighMonotonicCount(UINT32* highCount) {
  if (!highCount) return EFI_INVALID_PARAMETER;
  *highCount = ++impl_->highCount;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- reset

void RuntimeServices::ResetSystem(UINT32 type, EFI_STATUS status, UINTN dataSize, const void* data,
                                  const std::string& who) {
  // A type the platform does not know resets as cold.
  const char* name = ResetName(type);
  Json fields = {{"type", name ? name : "cold"}, {"status", status}, {"who", who}};
  if (!name) fields["requested_type"] = type;
  if (dataSize) {
    fields["data_size"] = dataSize;
    // The reset data goes into the trace only where it can be read whole.
    auto& memory = platform_.Memory();
    auto phys = data ? memory.PhysicalOfPointer(data) : std::nullopt;
    auto* image = data ? platform_.Images().FindByAddress(reinterpret_cast<std::uintptr_t>(data)) : nullptr;
    auto at = reinterpret_cast<std::uintptr_t>(data);
    bool readable = (phys && memory.IsRam(*phys, dataSize)) || (image && dataSize <= image->codeHigh - at);
    if (readable) {
      std::size_t shown = std::min<std::size_t>(dataSize, 256);
      fields["data"] = HexBytes({static_cast<const std::uint8_t*>(data), shown});
    }
  }
  platform_.Tracer().Emit("reset", "request", std::move(fields));
  std::string kind = name ? name : "cold";
  EndBoot(EndKind::Reset, "ResetSystem (" + kind + ") by " + who, who, kind);
}

// ---------------------------------------------------------------- capsules

EFI_STATUS RuntimeServices::UpdateCapsule(EFI_CAPSULE_HEADER** capsules, UINTN count, EFI_PHYSICAL_ADDRESS scatterGather,
                                          const std::string& who) {
  std::vector<CheckedCapsule> checked;
  auto& memory = platform_.Memory();
  EFI_STATUS status = CheckCapsules(memory, capsules, count, checked);
  if (EFI_ERROR(status)) {
    platform_.Tracer().Emit("capsule", "reject", {{"count", count}, {"status", status}, {"who", who}});
    return status;
  }
  // Capsules are kept as submitted; what becomes of them at the next boot is
  // the board's capsule processing, with or without a scatter-gather list.
  for (const auto& c : checked) {
    SubmittedCapsule capsule;
    capsule.requester = who;
    capsule.bytes = memory.ReadBytes(c.phys, c.header.CapsuleImageSize);
    capsule.flags = c.header.Flags;
    capsule.guid = c.header.CapsuleGuid;
    capsule.scatterGather = scatterGather != 0;
    platform_.Tracer().Emit("capsule", "submit",
                            {{"guid", GuidToString(capsule.guid)}, {"size", c.header.CapsuleImageSize},
                             {"flags", capsule.flags}, {"scatter_gather", capsule.scatterGather}, {"who", who}});
    impl_->capsules.push_back(std::move(capsule));
  }
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeServices::QueryCapsuleCapabilities(EFI_CAPSULE_HEADER** capsules, UINTN count, UINT64* maximumSize,
                                                     EFI_RESET_TYPE* resetType) {
  if (!maximumSize || !resetType) return EFI_INVALID_PARAMETER;
  std::vector<CheckedCapsule> checked;
  EFI_STATUS status = CheckCapsules(platform_.Memory(), capsules, count, checked);
  if (EFI_ERROR(status)) return status;
  // Submitted capsules are held by the board, so any reset keeps them; the
  // firmware's own update path resets cold.
  *maximumSize = kMaxCapsuleSize;
  *resetType = EfiResetCold;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- virtual addresses

EFI_STATUS RuntimeServices::EnterVirtualMode() {
  if (impl_->mode != Impl::Mode::Physical || platform_.BootServicesActive()) return EFI_UNSUPPORTED;
  std::vector<EFI_MEMORY_DESCRIPTOR> runtime;
  std::vector<std::pair<PhysAddr, std::uint64_t>> ranges;
  for (const auto& d : platform_.Mem().MemoryMap()) {
    if (!(d.Attribute & EFI_MEMORY_RUNTIME)) continue;
    runtime.push_back(d);
    ranges.emplace_back(d.PhysicalStart, d.NumberOfPages * EFI_PAGE_SIZE);
  }
  auto virtuals = platform_.Memory().MapVirtual(ranges);
  for (std::size_t i = 0; i < runtime.size(); ++i) runtime[i].VirtualStart = virtuals[i];
  EFI_STATUS status = platform_.RuntimeServicesTable()->SetVirtualAddressMap(
      runtime.size() * sizeof(EFI_MEMORY_DESCRIPTOR), sizeof(EFI_MEMORY_DESCRIPTOR), EFI_MEMORY_DESCRIPTOR_VERSION,
      runtime.empty() ? nullptr : runtime.data());
  platform_.Tracer().Emit("os", "set-virtual-address-map", {{"ranges", runtime.size()}, {"status", status}});
  return status;
}

EFI_STATUS RuntimeServices::SetVirtualAddressMap(UINTN mapSize, UINTN descriptorSize, UINT32 descriptorVersion,
                                                 const EFI_MEMORY_DESCRIPTOR* virtualMap) {
  if (impl_->mode != Impl::Mode::Physical || platform_.BootServicesActive()) return EFI_UNSUPPORTED;
  if (descriptorVersion != EFI_MEMORY_DESCRIPTOR_VERSION || descriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR) ||
      descriptorSize % 8 || mapSize % descriptorSize || (mapSize && !virtualMap)) {
    return EFI_INVALID_PARAMETER;
  }
  auto& memory = platform_.Memory();
  std::vector<EFI_MEMORY_DESCRIPTOR> runtime;
  std::vector<std::pair<PhysAddr, PhysAddr>> spans;
  for (UINTN i = 0; i < mapSize / descriptorSize; ++i) {
    auto d = DescriptorAt(virtualMap, descriptorSize, i);
    if (!(d.Attribute & EFI_MEMORY_RUNTIME)) continue;
    std::uint64_t size = d.NumberOfPages * EFI_PAGE_SIZE;
    if (d.NumberOfPages == 0 || d.NumberOfPages > (~0ull >> EFI_PAGE_SHIFT) || d.PhysicalStart % EFI_PAGE_SIZE ||
        d.VirtualStart % EFI_PAGE_SIZE || d.PhysicalStart + size < d.PhysicalStart) {
      return EFI_INVALID_PARAMETER;
    }
    // The board backs only the virtual addresses its address space chose
    // for the range (a second view of RAM, or the virtual MMIO window).
    auto first = memory.ConvertToVirtual(d.PhysicalStart);
    auto last = memory.ConvertToVirtual(d.PhysicalStart + size - 1);
    if (!first || *first != d.VirtualStart || !last || *last != d.VirtualStart + size - 1) return EFI_INVALID_PARAMETER;
    runtime.push_back(d);
    spans.emplace_back(d.PhysicalStart, d.PhysicalStart + size);
  }
  std::sort(spans.begin(), spans.end());
  for (auto [base, size] : platform_.Mem().RuntimeRanges()) {
    if (size && !Covered(base, size, spans)) return EFI_NO_MAPPING;
  }

  impl_->virtualMap = runtime;
  Json map = Json::array();
  for (const auto& d : runtime) {
    map.push_back({{"phys", d.PhysicalStart}, {"virt", d.VirtualStart}, {"pages", d.NumberOfPages}, {"type", d.Type}});
  }
  platform_.Tracer().Emit("runtime", "virtual-map", {{"ranges", runtime.size()}, {"map", std::move(map)}});

  // The notifications convert their pointers now; conversion ends with them,
  // also when one of them ends the boot.
  struct EndConversion {
    Impl& impl;
    ~EndConversion() { impl.mode = Impl::Mode::Virtual; }
  } end{*impl_};
  impl_->mode = Impl::Mode::Converting;
  platform_.Events().NotifyGroupDirect(kVirtualAddressChangeGroup);
  return EFI_SUCCESS;
}

EFI_STATUS RuntimeServices::ConvertPointer(UINTN disposition, void** address, const std::string& who) {
  Conversion c;
  c.who = who;
  if (address) c.before = c.after = reinterpret_cast<std::uintptr_t>(*address);
  if (!address) {
    c.status = EFI_INVALID_PARAMETER;
  } else if (impl_->mode != Impl::Mode::Converting) {
    c.status = EFI_UNSUPPORTED;
  } else if (!*address) {
    c.status = (disposition & EFI_OPTIONAL_PTR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  } else if (auto virt = platform_.Memory().ConvertToVirtual(c.before)) {
    c.after = *virt;
    *address = reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.after));
    c.status = EFI_SUCCESS;
  } else if (auto* image = platform_.Images().FindByAddress(c.before);
             image && image->kind == ImageKind::DxeRuntimeDriver) {
    // A runtime driver's own code and data stay where they are loaded.
    c.status = EFI_SUCCESS;
  } else {
    c.status = EFI_NOT_FOUND;
  }
  // The trace tells the board's addresses: a firmware pointer into RAM that
  // the host could not place at its physical address is told as that
  // address, and a pointer into an image's own code or data, which the host
  // loader placed, as the offset into that image.
  auto& memory = platform_.Memory();
  auto boardAddress = [&](std::uint64_t value) {
    auto* pointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value));
    return memory.IsVirtualViewPointer(pointer) ? value : memory.PhysicalOfPointer(pointer).value_or(value);
  };
  Json fields = {{"before", boardAddress(c.before)}, {"after", boardAddress(c.after)}, {"status", c.status}, {"who", who}};
  if (auto* image = platform_.Images().FindByAddress(c.before); image && c.after == c.before) {
    fields["before"] = fields["after"] = c.before - image->codeLow;
    fields["image"] = image->name;
  }
  platform_.Tracer().Emit("runtime", "convert-pointer", std::move(fields));
  impl_->conversions.push_back(c);
  return c.status;
}

}  // namespace vboard
