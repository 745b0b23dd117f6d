#include "Emulator/GuestPei.h"

#include <Platform/SpiNvStorePpi.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Core/GuidText.h"
#include "Core/IoBus.h"
#include "Core/PeiServices.h"
#include "Core/Platform.h"
#include "Core/RuntimeServices.h"
#include "Core/Trace.h"

namespace vboard::emu {
namespace {

// 32-bit layouts: the table header, then 4-byte members; a descriptor is
// Flags, Guid and Ppi (or Notify), 4 bytes each.
constexpr std::uint32_t kTableHeaderSize = 24;
constexpr std::uint32_t kDescriptorSize = 12, kDescGuid = 4, kDescPpi = 8;
// The longest descriptor list read before it is taken as unterminated (the
// platform's database holds no more).
constexpr std::size_t kMaxListLength = PeiServices::kMaxPpis;
constexpr unsigned kMembers = (sizeof(EFI_PEI_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
const EFI_GUID kSpiNvStorePpiGuid = SPI_NV_STORE_PPI_GUID;

constexpr unsigned Slot(std::size_t hostOffset) {
  return unsigned((hostOffset - sizeof(EFI_TABLE_HEADER)) / sizeof(void*));
}

const EFI_GUID* Guid(Ia32Machine& m, std::uint32_t at) {
  return reinterpret_cast<const EFI_GUID*>(m.Host(at, sizeof(EFI_GUID)));
}

// A guest notification, as the platform's notify thunk finds it from the
// platform-side descriptor it is handed.
struct NotifyTarget {
  GuestPei* owner;
  Ia32Machine* machine;
  GuestUefi* uefi;
  std::uint32_t descriptor, services;
};
std::map<const EFI_PEI_NOTIFY_DESCRIPTOR*, NotifyTarget>& Notifies() {
  static std::map<const EFI_PEI_NOTIFY_DESCRIPTOR*, NotifyTarget> notifies;
  return notifies;
}

// The platform-side SPI NV store PPI of a guest module: the board's PEI
// calls SyncNvram on it, which calls the guest's with the guest's services
// pointer and PPI.
struct SpiNvStorePpiProxy {
  SPI_NV_STORE_PPI ppi;
  Ia32Machine* machine;
  GuestUefi* uefi;
  std::uint32_t guest, services;
};

EFI_STATUS EFIAPI ProxySyncNvram(const EFI_PEI_SERVICES**, SPI_NV_STORE_PPI* self, UINT32 base, UINT32 source,
                                 UINT32 size) {
  auto& p = *reinterpret_cast<SpiNvStorePpiProxy*>(self);
  const std::uint32_t args[] = {p.services, p.guest, base, source, size};
  return p.uefi->CallGuest(p.machine->Read32(p.guest), args);
}

}  // namespace

GuestPei::GuestPei(Ia32Machine& machine, GuestUefi& uefi) : m_(machine), uefi_(uefi) { BuildTable(); }

GuestPei::~GuestPei() {
  for (auto it = Notifies().begin(); it != Notifies().end();) it = it->second.owner == this ? Notifies().erase(it) : std::next(it);
}

std::string GuestPei::Load(const std::string& name, std::span<const std::uint8_t> file, GuestImage& image) {
  return PlaceImage(m_, name, file, EfiBootServicesCode, image);
}

std::uint32_t GuestPei::Start(const GuestImage& image, const void* fileHandle) {
  const std::uint32_t args[] = {m_.GuestHandle(const_cast<void*>(fileHandle)), pointer_};
  return uefi_.CallGuest(image.entry, args);
}

void GuestPei::BuildTable() {
  table_ = m_.AllocateGuest(kTableHeaderSize + 4 * kMembers);
  pointer_ = m_.AllocateGuest(4);
  if (!table_ || !pointer_) throw std::runtime_error("no guest RAM for the PEI services table");
  const EFI_TABLE_HEADER& host = (*m_.Board().Pei().Pointer())->Hdr;
  std::memcpy(m_.Host(table_, 8), &host.Signature, 8);
  m_.Write32(table_ + 8, host.Revision);
  m_.Write32(table_ + 12, kTableHeaderSize + 4 * kMembers);
  m_.Write32(pointer_, table_);
  // Every member is served; CpuIo and PciCfg stay NULL as the platform's are.
  ServePpis(table_);
  ServeHobsAndMemory(table_);
  ServeTheRest(table_);
}

void* GuestPei::HostPpiFor(const EFI_GUID& guid, std::uint32_t guest) {
  if (!guest) return nullptr;
  void* host = m_.Host(guest, 1);
  if (!host || std::memcmp(&guid, &kSpiNvStorePpiGuid, sizeof guid) != 0) return host;
  if (!m_.Host(guest, sizeof(std::uint32_t))) return nullptr;
  auto* proxy = static_cast<SpiNvStorePpiProxy*>(m_.Board().AllocateStatic(sizeof(SpiNvStorePpiProxy)));
  new (proxy) SpiNvStorePpiProxy{{&ProxySyncNvram}, &m_, &uefi_, guest, pointer_};
  guestPpis_[proxy] = guest;
  return proxy;
}

std::size_t GuestPei::DescriptorCount(std::uint32_t list) {
  for (std::size_t count = 0; count < kMaxListLength; ++count) {
    std::uint32_t at = list + kDescriptorSize * std::uint32_t(count);
    if (!m_.Host(at, kDescriptorSize) || !Guid(m_, m_.Read32(at + kDescGuid))) return 0;
    if (m_.Read32(at) & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) return count + 1;
  }
  return 0;
}

EFI_PEI_PPI_DESCRIPTOR* GuestPei::HostPpiList(std::uint32_t list) {
  std::size_t count = DescriptorCount(list);
  if (count == 0) return nullptr;
  auto* host = static_cast<EFI_PEI_PPI_DESCRIPTOR*>(m_.Board().AllocateStatic(count * sizeof(EFI_PEI_PPI_DESCRIPTOR)));
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t at = list + kDescriptorSize * std::uint32_t(i);
    auto* guid = const_cast<EFI_GUID*>(Guid(m_, m_.Read32(at + kDescGuid)));
    std::uint32_t ppi = m_.Read32(at + kDescPpi);
    host[i] = {m_.Read32(at), guid, HostPpiFor(*guid, ppi)};
    if (ppi && !host[i].Ppi) return nullptr;
    guestDescriptors_[&host[i]] = at;
    hostDescriptors_[at] = &host[i];
  }
  return host;
}

EFI_PEI_NOTIFY_DESCRIPTOR* GuestPei::HostNotifyList(std::uint32_t list) {
  std::size_t count = DescriptorCount(list);
  if (count == 0) return nullptr;
  auto* host = static_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(m_.Board().AllocateStatic(count * sizeof(EFI_PEI_NOTIFY_DESCRIPTOR)));
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t at = list + kDescriptorSize * std::uint32_t(i);
    auto* guid = const_cast<EFI_GUID*>(Guid(m_, m_.Read32(at + kDescGuid)));
    // A descriptor without a function is refused by the database as it is.
    host[i] = {m_.Read32(at), guid, m_.Read32(at + kDescPpi) ? &NotifyThunk : nullptr};
    Notifies()[&host[i]] = {this, &m_, &uefi_, at, pointer_};
  }
  return host;
}

EFI_STATUS EFIAPI GuestPei::NotifyThunk(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR* notify, void* ppi) {
  auto it = Notifies().find(notify);
  if (it == Notifies().end()) return EFI_NOT_FOUND;
  NotifyTarget target = it->second;
  // The PPI as the database holds it: its descriptor is the one being notified about.
  std::uint32_t guestPpi = 0;
  if (auto found = target.owner->guestPpis_.find(ppi); found != target.owner->guestPpis_.end()) guestPpi = found->second;
  else guestPpi = target.machine->GuestOf(ppi);
  if (ppi && !guestPpi) guestPpi = target.uefi->GuestInterface(ppi, notify->Guid, "PPI");
  const std::uint32_t args[] = {target.services, target.descriptor, guestPpi};
  return target.uefi->CallGuest(target.machine->Read32(target.descriptor + kDescPpi), args);
}

std::uint32_t GuestPei::GuestDescriptor(const EFI_PEI_PPI_DESCRIPTOR* host) {
  if (auto it = guestDescriptors_.find(host); it != guestDescriptors_.end()) return it->second;
  // A platform PPI: a guest copy of its descriptor, with the GUID in guest RAM too.
  std::uint32_t at = m_.AllocateGuest(kDescriptorSize + sizeof(EFI_GUID));
  if (!at) return 0;
  std::memcpy(m_.Host(at + kDescriptorSize, sizeof(EFI_GUID)), host->Guid, sizeof(EFI_GUID));
  m_.Write32(at, std::uint32_t(host->Flags));
  m_.Write32(at + kDescGuid, at + kDescriptorSize);
  m_.Write32(at + kDescPpi, GuestPpi(host));
  guestDescriptors_[host] = at;
  hostDescriptors_[at] = host;
  return at;
}

std::uint32_t GuestPei::GuestPpi(const EFI_PEI_PPI_DESCRIPTOR* host) {
  // A descriptor of the platform's own (a guest's has its guest copy).
  if (!host->Ppi) return 0;
  if (auto it = guestPpis_.find(host->Ppi); it != guestPpis_.end()) return it->second;
  return uefi_.GuestInterface(host->Ppi, host->Guid, "PPI");
}

void GuestPei::ServePpis(std::uint32_t table) {
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(table + kTableHeaderSize + 4 * Slot(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  serve(offsetof(EFI_PEI_SERVICES, InstallPpi), "InstallPpi", [this](Ia32Machine& m) -> std::uint64_t {
    // (PeiServices, PpiList)
    m.Board().Bus().NoteProgress();
    EFI_PEI_PPI_DESCRIPTOR* list = m.Arg(1) ? HostPpiList(m.Arg(1)) : nullptr;
    if (!list) return EFI_INVALID_PARAMETER;
    return m.Board().Pei().InstallPpi(list, m.CallerImage());
  });
  serve(offsetof(EFI_PEI_SERVICES, ReInstallPpi), "ReInstallPpi", [this](Ia32Machine& m) -> std::uint64_t {
    // (PeiServices, OldPpi, NewPpi): the old one as the database holds it.
    m.Board().Bus().NoteProgress();
    auto old = hostDescriptors_.find(m.Arg(1));
    if (old == hostDescriptors_.end()) return m.Arg(1) ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
    if (!m.Host(m.Arg(2), kDescriptorSize)) return EFI_INVALID_PARAMETER;
    // The new descriptor alone, even when the guest's does not end a list.
    std::uint32_t flags = m.Read32(m.Arg(2));
    m.Write32(m.Arg(2), flags | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
    EFI_PEI_PPI_DESCRIPTOR* replacement = HostPpiList(m.Arg(2));
    m.Write32(m.Arg(2), flags);
    if (!replacement) return EFI_INVALID_PARAMETER;
    replacement->Flags = flags;
    return m.Board().Pei().ReInstallPpi(old->second, replacement, m.CallerImage());
  });
  serve(offsetof(EFI_PEI_SERVICES, LocatePpi), "LocatePpi", [this](Ia32Machine& m) -> std::uint64_t {
    // (PeiServices, Guid, Instance, Descriptor** OPTIONAL, Ppi**)
    const EFI_GUID* guid = Guid(m, m.Arg(1));
    std::uint32_t descriptorAt = m.Arg(3), ppiAt = m.Arg(4);
    if (!guid || !m.Host(ppiAt, 4) || (descriptorAt && !m.Host(descriptorAt, 4))) return EFI_INVALID_PARAMETER;
    EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
    void* ppi = nullptr;
    EFI_STATUS status = m.Board().Pei().LocatePpi(guid, m.Arg(2), &descriptor, &ppi, m.CallerImage());
    if (status != EFI_SUCCESS) return status;
    std::uint32_t guestDescriptor = GuestDescriptor(descriptor);
    if (!guestDescriptor) return EFI_OUT_OF_RESOURCES;
    m.Write32(ppiAt, m.Read32(guestDescriptor + kDescPpi));
    if (descriptorAt) m.Write32(descriptorAt, guestDescriptor);
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_PEI_SERVICES, NotifyPpi), "NotifyPpi", [this](Ia32Machine& m) -> std::uint64_t {
    m.Board().Bus().NoteProgress();
    EFI_PEI_NOTIFY_DESCRIPTOR* list = m.Arg(1) ? HostNotifyList(m.Arg(1)) : nullptr;
    if (!list) return EFI_INVALID_PARAMETER;
    return m.Board().Pei().NotifyPpi(list, m.CallerImage());
  });
}

void GuestPei::ServeHobsAndMemory(std::uint32_t table) {
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(table + kTableHeaderSize + 4 * Slot(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  serve(offsetof(EFI_PEI_SERVICES, GetBootMode), "GetBootMode", [](Ia32Machine& m) -> std::uint64_t {
    if (!m.Host(m.Arg(1), 4)) return EFI_INVALID_PARAMETER;
    m.Write32(m.Arg(1), m.Board().Pei().BootMode());
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_PEI_SERVICES, SetBootMode), "SetBootMode", [](Ia32Machine& m) -> std::uint64_t {
    m.Board().Bus().NoteProgress();
    m.Board().Pei().SetBootMode(m.Arg(1));
    m.Board().Tracer().Emit("pei", "boot-mode", {{"mode", m.Arg(1)}, {"who", m.CallerImage()}});
    return EFI_SUCCESS;
  });
  // The HOB list is the platform's, in guest RAM: what a guest module builds
  // is what the DXE phase reads, on either side.
  serve(offsetof(EFI_PEI_SERVICES, GetHobList), "GetHobList", [](Ia32Machine& m) -> std::uint64_t {
    if (!m.Host(m.Arg(1), 4)) return EFI_INVALID_PARAMETER;
    m.Write32(m.Arg(1), m.GuestOf(m.Board().Pei().HobList()));
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_PEI_SERVICES, CreateHob), "CreateHob", [](Ia32Machine& m) -> std::uint64_t {
    // (PeiServices, UINT16 Type, UINT16 Length, Hob**): the narrow values widened in their slots.
    m.Board().Bus().NoteProgress();
    if (!m.Host(m.Arg(3), 4)) return EFI_INVALID_PARAMETER;
    void* hob = nullptr;
    EFI_STATUS status = m.Board().Pei().CreateHob(UINT16(m.Arg(1)), UINT16(m.Arg(2)), &hob, m.CallerImage());
    if (status == EFI_SUCCESS) m.Write32(m.Arg(3), m.GuestOf(hob));
    return status;
  });
  serve(offsetof(EFI_PEI_SERVICES, AllocatePages), "AllocatePages", [](Ia32Machine& m) -> std::uint64_t {
    // (PeiServices, MemoryType, Pages, EFI_PHYSICAL_ADDRESS* Memory): 64 bits in both widths.
    m.Board().Bus().NoteProgress();
    std::uint8_t* out = m.Host(m.Arg(3), 8);
    if (!out) return EFI_INVALID_PARAMETER;
    EFI_PHYSICAL_ADDRESS address = 0;
    EFI_STATUS status = m.Board().Pei().AllocatePages(EFI_MEMORY_TYPE(m.Arg(1)), m.Arg(2), &address);
    if (status != EFI_SUCCESS) return status;
    if (address + std::uint64_t(m.Arg(2)) * EFI_PAGE_SIZE > (1ull << 32)) {
      m.Board().Pei().FreePages(address, m.Arg(2));
      return EFI_OUT_OF_RESOURCES;
    }
    std::memcpy(out, &address, 8);
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_PEI_SERVICES, FreePages), "FreePages", [](Ia32Machine& m) -> std::uint64_t {
    // (PeiServices, EFI_PHYSICAL_ADDRESS Memory, Pages)
    m.Board().Bus().NoteProgress();
    return m.Board().Pei().FreePages(m.Arg64(1), m.Arg(3));
  });
  serve(offsetof(EFI_PEI_SERVICES, AllocatePool), "AllocatePool", [](Ia32Machine& m) -> std::uint64_t {
    m.Board().Bus().NoteProgress();
    if (!m.Host(m.Arg(2), 4)) return EFI_INVALID_PARAMETER;
    void* buffer = nullptr;
    EFI_STATUS status = m.Board().Pei().AllocatePool(m.Arg(1), &buffer);
    if (status == EFI_SUCCESS) m.Write32(m.Arg(2), m.GuestOf(buffer));
    return status;
  });
  // CopyMem and SetMem take no services pointer: they are the boot services'.
  serve(offsetof(EFI_PEI_SERVICES, CopyMem), "CopyMem", ServeCopyMem);
  serve(offsetof(EFI_PEI_SERVICES, SetMem), "SetMem", ServeSetMem);
  serve(offsetof(EFI_PEI_SERVICES, InstallPeiMemory), "InstallPeiMemory", [](Ia32Machine& m) -> std::uint64_t {
    // Permanent memory is installed before the first module runs: ignored, as on the platform.
    m.Board().Tracer().Emit("pei", "install-pei-memory", {{"base", m.Arg64(1)}, {"length", m.Arg64(3)}, {"ignored", true},
                                                          {"who", m.CallerImage()}});
    return EFI_SUCCESS;
  });
}

void GuestPei::ServeTheRest(std::uint32_t table) {
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(table + kTableHeaderSize + 4 * Slot(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  // This board has no firmware volumes in PEI: every search finds nothing
  // and no file or volume handle is valid.
  auto notFoundIf = [](unsigned required, unsigned second = ~0u) {
    return [required, second](Ia32Machine& m) -> std::uint64_t {
      bool given = m.Arg(required) != 0 && (second == ~0u || m.Arg(second) != 0);
      return given ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
    };
  };
  serve(offsetof(EFI_PEI_SERVICES, FfsFindNextVolume), "FfsFindNextVolume", notFoundIf(2));
  serve(offsetof(EFI_PEI_SERVICES, FfsFindNextFile), "FfsFindNextFile", notFoundIf(3));
  serve(offsetof(EFI_PEI_SERVICES, FfsFindSectionData), "FfsFindSectionData", notFoundIf(3));
  serve(offsetof(EFI_PEI_SERVICES, FfsFindFileByName), "FfsFindFileByName", notFoundIf(0, 2));
  serve(offsetof(EFI_PEI_SERVICES, FindSectionData3), "FindSectionData3", notFoundIf(4, 5));
  auto invalid = [](Ia32Machine&) -> std::uint64_t { return EFI_INVALID_PARAMETER; };
  serve(offsetof(EFI_PEI_SERVICES, FfsGetFileInfo), "FfsGetFileInfo", invalid);
  serve(offsetof(EFI_PEI_SERVICES, FfsGetVolumeInfo), "FfsGetVolumeInfo", invalid);
  serve(offsetof(EFI_PEI_SERVICES, FfsGetFileInfo2), "FfsGetFileInfo2", invalid);
  // Modules already run from permanent memory.
  serve(offsetof(EFI_PEI_SERVICES, RegisterForShadow), "RegisterForShadow",
        [](Ia32Machine&) -> std::uint64_t { return EFI_ALREADY_STARTED; });
  serve(offsetof(EFI_PEI_SERVICES, ReportStatusCode), "ReportStatusCode", [](Ia32Machine& m) -> std::uint64_t {
    // (PeiServices, Type, Value, Instance, CallerId OPTIONAL, Data OPTIONAL)
    Json fields = {{"type", m.Arg(1)}, {"value", m.Arg(2)}, {"instance", m.Arg(3)}, {"who", m.CallerImage()}};
    if (const EFI_GUID* caller = m.Arg(4) ? Guid(m, m.Arg(4)) : nullptr) fields["caller_id"] = GuidToString(*caller);
    m.Board().Tracer().Emit("pei", "status-code", std::move(fields));
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_PEI_SERVICES, ResetSystem), "ResetSystem", [](Ia32Machine& m) -> std::uint64_t {
    m.Board().Runtime().ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr, m.CallerImage());
  });
  serve(offsetof(EFI_PEI_SERVICES, ResetSystem2), "ResetSystem2", [](Ia32Machine& m) -> std::uint64_t {
    // (ResetType, ResetStatus, DataSize, ResetData OPTIONAL)
    std::uint32_t size = m.Arg(2);
    const void* data = m.Arg(3) ? m.Host(m.Arg(3), size ? size : 1) : nullptr;
    m.Board().Runtime().ResetSystem(m.Arg(0), m.Arg(1), data ? size : 0, data, m.CallerImage());
  });
}

}  // namespace vboard::emu
