/*
 * Serves the PEI services table to simulated PEI modules and builds the HOB list. The table's
 * slots are static thunks that find the current platform and pass requests needing state on to its
 * PeiServices object. That object keeps its state in Impl: the PPI and notification lists, the HOB
 * list, and a record of page allocations that mirrors their HOBs. Installing a PPI and registering
 * a notification each scan the other list, and the callbacks they run may re-enter both. The
 * platform's memory services must exist before construction, because the table and the HOB area
 * are allocated in simulated RAM.
 */
#include "Core/PeiServices.h"

#include <cstring>
#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/Events.h"
#include "Core/HobList.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/RuntimeServices.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
constexpr EFI_RESOURCE_ATTRIBUTE_TYPE kRamAttributes = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                                                       EFI_RESOURCE_ATTRIBUTE_TESTED |
                                                       EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;

// Memory types PEI may allocate pages of.
bool PageTypeAllowed(EFI_MEMORY_TYPE type) {
  // An allow-list: a type not named here, such as EfiConventionalMemory, makes AllocatePages fail
  // with EFI_INVALID_PARAMETER before any memory is touched.
  switch (type) {
    case EfiLoaderCode:
    case EfiLoaderData:
    case EfiRuntimeServicesCode:
    case EfiRuntimeServicesData:
    case EfiBootServicesCode:
    case EfiBootServicesData:
    case EfiACPIReclaimMemory:
    case EfiReservedMemoryType:
    case EfiACPIMemoryNVS:
      return true;
    default:
      return false;
  }
}

// The table's entries are plain function pointers with no context argument, so the thunks reach
// their object through the platform current on this thread. Platform::Current throws if there is
// none.
Platform& P() { return Platform::Current(); }
PeiServices& Pei() { return P().Pei(); }

// ---- thunks ----
EFI_STATUS EFIAPI InstallPpiThunk(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR* list) {
  // Thunks that change PPI, HOB, boot-mode or page state note progress on the bus first; plain
  // lookups such as LocatePpi and GetHobList do not.
  P().Bus().NoteProgress();
  return Pei().InstallPpi(list, VBOARD_CALLER());
}
EFI_STATUS EFIAPI ReInstallPpiThunk(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR* oldPpi,
                                    const EFI_PEI_PPI_DESCRIPTOR* newPpi) {
  P().Bus().NoteProgress();
  return Pei().ReInstallPpi(oldPpi, newPpi, VBOARD_CALLER());
}
EFI_STATUS EFIAPI LocatePpiThunk(const EFI_PEI_SERVICES**, const EFI_GUID* guid, UINTN instance,
                                 EFI_PEI_PPI_DESCRIPTOR** descriptor, void** ppi) {
  return Pei().LocatePpi(guid, instance, descriptor, ppi, VBOARD_CALLER());
}
EFI_STATUS EFIAPI NotifyPpiThunk(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  P().Bus().NoteProgress();
  return Pei().NotifyPpi(list, VBOARD_CALLER());
}
EFI_STATUS EFIAPI GetBootModeThunk(const EFI_PEI_SERVICES**, EFI_BOOT_MODE* mode) {
  if (!mode) return EFI_INVALID_PARAMETER;
  *mode = Pei().BootMode();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SetBootModeThunk(const EFI_PEI_SERVICES**, EFI_BOOT_MODE mode) {
  P().Bus().NoteProgress();
  Pei().SetBootMode(mode);
  P().Tracer().Emit("pei", "boot-mode", {{"mode", mode}, {"who", VBOARD_CALLER()}});
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetHobListThunk(const EFI_PEI_SERVICES**, void** hobList) {
  if (!hobList) return EFI_INVALID_PARAMETER;
  *hobList = Pei().HobList();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CreateHobThunk(const EFI_PEI_SERVICES**, UINT16 type, UINT16 length, void** hob) {
  P().Bus().NoteProgress();
  return Pei().CreateHob(type, length, hob, VBOARD_CALLER());
}

// This board has no firmware volumes in PEI: every search finds nothing and
// no file or volume handle is valid.
EFI_STATUS EFIAPI FfsFindNextVolumeThunk(const EFI_PEI_SERVICES**, UINTN, EFI_PEI_FV_HANDLE* volume) {
  return volume ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FfsFindNextFileThunk(const EFI_PEI_SERVICES**, UINT8, const EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE* file) {
  return file ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FfsFindSectionDataThunk(const EFI_PEI_SERVICES**, UINT8, EFI_PEI_FILE_HANDLE, void** data) {
  return data ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FfsFindFileByNameThunk(const EFI_GUID* name, EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE* file) {
  return name && file ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FindSectionData3Thunk(const EFI_PEI_SERVICES**, UINT8, UINTN, EFI_PEI_FILE_HANDLE, void** data,
                                        UINT32* authentication) {
  return data && authentication ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI FfsGetFileInfoThunk(EFI_PEI_FILE_HANDLE, void*) { return EFI_INVALID_PARAMETER; }
EFI_STATUS EFIAPI FfsGetVolumeInfoThunk(EFI_PEI_FV_HANDLE, void*) { return EFI_INVALID_PARAMETER; }
EFI_STATUS EFIAPI FfsGetFileInfo2Thunk(EFI_PEI_FILE_HANDLE, void*) { return EFI_INVALID_PARAMETER; }
// PEIMs already run from permanent memory.
EFI_STATUS EFIAPI RegisterForShadowThunk(EFI_PEI_FILE_HANDLE) { return EFI_ALREADY_STARTED; }

// Permanent memory is installed before the first PEIM runs; like any later
// installation, a request is ignored.
EFI_STATUS EFIAPI InstallPeiMemoryThunk(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS begin, UINT64 length) {
  P().Tracer().Emit("pei", "install-pei-memory",
                    {{"base", begin}, {"length", length}, {"ignored", true}, {"who", VBOARD_CALLER()}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePagesThunk(const EFI_PEI_SERVICES**, EFI_MEMORY_TYPE type, UINTN pages,
                                     EFI_PHYSICAL_ADDRESS* memory) {
  P().Bus().NoteProgress();
  return Pei().AllocatePages(type, pages, memory);
}
EFI_STATUS EFIAPI AllocatePoolThunk(const EFI_PEI_SERVICES**, UINTN size, void** buffer) {
  P().Bus().NoteProgress();
  return Pei().AllocatePool(size, buffer);
}
EFI_STATUS EFIAPI FreePagesThunk(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  P().Bus().NoteProgress();
  return Pei().FreePages(memory, pages);
}
void EFIAPI CopyMemThunk(void* destination, void* source, UINTN length) {
  // memmove because source and destination may overlap. Length zero is skipped, since the C
  // library calls need valid pointers even when they have nothing to copy.
  if (length) std::memmove(destination, source, length);
}
void EFIAPI SetMemThunk(void* buffer, UINTN size, UINT8 value) {
  if (size) std::memset(buffer, value, size);
}

EFI_STATUS EFIAPI ReportStatusCodeThunk(const EFI_PEI_SERVICES**, UINT32 type, UINT32 value, UINT32 instance,
                                        const EFI_GUID* callerId, const void*) {
  // The optional data argument is not recorded. The caller GUID is, but only if one was passed, so
  // the trace field may be absent.
  Json fields = {{"type", type}, {"value", value}, {"instance", instance}, {"who", VBOARD_CALLER()}};
  if (callerId) fields["caller_id"] = GuidToString(*callerId);
  P().Tracer().Emit("pei", "status-code", std::move(fields));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ResetSystemThunk(const EFI_PEI_SERVICES**) {
  // The call takes no arguments, so it stands for a cold reset with a success status and no data.
  // ResetSystem must not return, as no status follows it here.
  P().Runtime().ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr, VBOARD_CALLER());
}
void EFIAPI ResetSystem2Thunk(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, void* data) {
  P().Runtime().ResetSystem(RawResetType(type), status, size, data, VBOARD_CALLER());
}
}  // namespace

struct PeiServices::Impl {
  // Both pointers refer to simulated RAM: the table itself, and the cell holding its address that
  // Pointer() hands out.
  EFI_PEI_SERVICES* table = nullptr;
  const EFI_PEI_SERVICES** pointer = nullptr;
  // Written with its namespace because PeiServices has a member function of the same name, which
  // would be found first here.
  std::unique_ptr<vboard::HobList> hobs;
  // Both lists hold the callers' own descriptor addresses, not copies, so an installed descriptor
  // must stay valid and in place. Entries are appended or replaced but never removed, which keeps
  // indexes stable while callbacks run.
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> ppis;        // install order
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> notifies;  // registration order
  // One contiguous run of pages still allocated. base and pages must agree with the address and
  // length in its HOB; FreePages updates both together.
  struct PageAllocation {
    PhysAddr base;
    std::uint64_t pages;
    EFI_HOB_MEMORY_ALLOCATION* hob;
  };
  std::vector<PageAllocation> allocations;

  void Notify(const EFI_PEI_NOTIFY_DESCRIPTOR* notify, const EFI_PEI_PPI_DESCRIPTOR* ppi, Platform& platform) {
    // The function pointer goes through an integer to become a plain address that WhoIs can match
    // to an image. The trace entry is emitted before the call, so it precedes whatever the
    // callback itself logs.
    auto* code = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(notify->Notify));
    platform.Tracer().Emit("pei", "notify", {{"guid", GuidToString(*notify->Guid)}, {"owner", platform.WhoIs(code)}});
    notify->Notify(const_cast<EFI_PEI_SERVICES**>(pointer), const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(notify), ppi->Ppi);
  }

  // Run every notification registered so far (not those the callbacks
  // register: they have run for this PPI at their registration) for one
  // newly installed PPI.
  void DispatchInstalled(const EFI_PEI_PPI_DESCRIPTOR* ppi, Platform& platform) {
    // The bound is taken once, before any callback runs. Entries are reached by index because a
    // callback that registers more notifications can make the vector reallocate, which would
    // invalidate iterators.
    std::size_t registered = notifies.size();
    for (std::size_t i = 0; i < registered; ++i) {
      if (*notifies[i]->Guid == *ppi->Guid) Notify(notifies[i], ppi, platform);
    }
  }
};

PeiServices::PeiServices(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {
  // The table goes into simulated RAM, where images can read it. AllocateStatic returns zeroed
  // memory.
  auto& t = *static_cast<EFI_PEI_SERVICES*>(platform_.AllocateStatic(sizeof(EFI_PEI_SERVICES)));
  t.Hdr = {PEI_SERVICES_SIGNATURE, PEI_SERVICES_REVISION, sizeof(EFI_PEI_SERVICES), 0, 0};
  t.InstallPpi = InstallPpiThunk;
  t.ReInstallPpi = ReInstallPpiThunk;
  t.LocatePpi = LocatePpiThunk;
  t.NotifyPpi = NotifyPpiThunk;
  t.GetBootMode = GetBootModeThunk;
  t.SetBootMode = SetBootModeThunk;
  t.GetHobList = GetHobListThunk;
  t.CreateHob = CreateHobThunk;
  t.FfsFindNextVolume = FfsFindNextVolumeThunk;
  t.FfsFindNextFile = FfsFindNextFileThunk;
  t.FfsFindSectionData = FfsFindSectionDataThunk;
  t.InstallPeiMemory = InstallPeiMemoryThunk;
  t.AllocatePages = AllocatePagesThunk;
  t.AllocatePool = AllocatePoolThunk;
  t.CopyMem = CopyMemThunk;
  t.SetMem = SetMemThunk;
  t.ReportStatusCode = ReportStatusCodeThunk;
  t.ResetSystem = ResetSystemThunk;
  // These two slots are pointers to interface structures, not functions. They stay null here, so a
  // module must not call through them unchecked.
  t.CpuIo = nullptr;
  t.PciCfg = nullptr;
  t.FfsFindFileByName = FfsFindFileByNameThunk;
  t.FfsGetFileInfo = FfsGetFileInfoThunk;
  t.FfsGetVolumeInfo = FfsGetVolumeInfoThunk;
  t.RegisterForShadow = RegisterForShadowThunk;
  t.FindSectionData3 = FindSectionData3Thunk;
  t.FfsGetFileInfo2 = FfsGetFileInfo2Thunk;
  t.ResetSystem2 = ResetSystem2Thunk;
  t.FreePages = FreePagesThunk;
  impl_->table = &t;
  // Images receive a pointer to a pointer, so the table's address needs a cell of its own in
  // simulated RAM.
  impl_->pointer = static_cast<const EFI_PEI_SERVICES**>(platform_.AllocateStatic(sizeof(EFI_PEI_SERVICES*)));
  *impl_->pointer = &t;

  void* area = platform_.AllocateStatic(kHobAreaSize);
  // The HOB list is given both the host pointer and the simulated physical address of the area.
  // Without the latter the list cannot be built, so construction fails.
  auto phys = platform_.Memory().PhysicalOfPointer(area);
  if (!phys) throw std::runtime_error("HOB area is not in simulated RAM");
  // The list must exist before the loop below, because AddResourceHob writes into it. Each RAM
  // region then gets one system-memory HOB.
  impl_->hobs = std::make_unique<vboard::HobList>(area, *phys, kHobAreaSize);
  for (const auto& region : platform_.Memory().RamRegions()) {
    AddResourceHob(EFI_RESOURCE_SYSTEM_MEMORY, kRamAttributes, region.base, region.size);
  }
}

PeiServices::~PeiServices() = default;

const EFI_PEI_SERVICES** PeiServices::Pointer() { return impl_->pointer; }

// ---------------------------------------------------------------- PPIs

EFI_STATUS PeiServices::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list, const std::string& who) {
  if (!list) return EFI_INVALID_PARAMETER;
  // Check the whole list before installing any of it. The walk stops at the
  // database's capacity, so a list without its terminator is not followed
  // far past its end.
  std::size_t room = kMaxPpis - impl_->ppis.size();
  std::size_t count = 0;
  for (const auto* d = list;; ++d) {
    // Tested before the descriptor is read. With 126 PPIs installed room is 2, so a third
    // descriptor is never looked at and the whole list is refused. A full database refuses even a
    // single one.
    if (count == room) return EFI_OUT_OF_RESOURCES;
    // Each descriptor must be a PPI with a GUID. A notification descriptor in the list rejects all
    // of it, and since nothing has been stored yet there is nothing to undo.
    if (!(d->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) || !d->Guid) return EFI_INVALID_PARAMETER;
    ++count;
    if (d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  // Two passes: first every PPI of the list enters the database, then the notifications run. A
  // callback for the first PPI can therefore already locate the last one.
  std::size_t first = impl_->ppis.size();
  for (std::size_t i = 0; i < count; ++i) {
    impl_->ppis.push_back(&list[i]);
    platform_.Tracer().Emit("pei", "install-ppi", {{"guid", GuidToString(*list[i].Guid)}, {"who", who}});
  }
  // Callbacks may install further PPIs and so grow the vector, but those land after this list's
  // entries, so first + i still names the right slot.
  for (std::size_t i = 0; i < count; ++i) impl_->DispatchInstalled(impl_->ppis[first + i], platform_);
  return EFI_SUCCESS;
}

EFI_STATUS PeiServices::ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* oldPpi, const EFI_PEI_PPI_DESCRIPTOR* newPpi,
                                     const std::string& who) {
  if (!oldPpi || !newPpi) return EFI_INVALID_PARAMETER;
  if (!(newPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) || !newPpi->Guid) return EFI_INVALID_PARAMETER;
  // The old PPI is found by descriptor address, not by GUID, so the caller must pass the very
  // pointer it installed.
  for (auto& entry : impl_->ppis) {
    if (entry != oldPpi) continue;
    // Replaced in place, so the new PPI keeps the old one's position in the instance order of
    // LocatePpi. It is stored before dispatch so that callbacks already find it. The reference
    // must not be used after dispatch, since a callback may grow the vector.
    entry = newPpi;
    platform_.Tracer().Emit("pei", "reinstall-ppi", {{"guid", GuidToString(*newPpi->Guid)}, {"who", who}});
    impl_->DispatchInstalled(newPpi, platform_);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiServices::LocatePpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor, void** ppi,
                                  const std::string& who) {
  if (!guid || !ppi) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = EFI_NOT_FOUND;
  UINTN seen = 0;
  for (const auto* entry : impl_->ppis) {
    // seen advances only on a GUID match, because the || stops at the first true operand. With
    // installed GUIDs A, B, A and instance 1, the first A is counted as 0 and skipped, B is not
    // counted, and the second A matches.
    if (!(*entry->Guid == *guid) || seen++ != instance) continue;
    *ppi = entry->Ppi;
    if (descriptor) *descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(entry);
    status = EFI_SUCCESS;
    break;
  }
  // Failed lookups are traced too, with their status; only calls with a null guid or ppi return
  // without a trace entry.
  platform_.Tracer().Emit("pei", "locate-ppi",
                          {{"guid", GuidToString(*guid)}, {"instance", instance}, {"status", status}, {"who", who}});
  return status;
}

EFI_STATUS PeiServices::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list, const std::string& who) {
  if (!list) return EFI_INVALID_PARAMETER;
  // The same all-or-nothing check as in InstallPpi: capacity is tested before each descriptor is
  // read, and nothing is stored until the terminator is reached. Callback and dispatch
  // notifications are both accepted.
  std::size_t room = kMaxNotifies - impl_->notifies.size();
  std::size_t count = 0;
  for (const auto* d = list;; ++d) {
    if (count == room) return EFI_OUT_OF_RESOURCES;
    if (!(d->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES) || !d->Guid || !d->Notify) return EFI_INVALID_PARAMETER;
    ++count;
    if (d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  // The whole list is registered before any callback runs, so a PPI installed by the first
  // callback also reaches the later notifications of this list.
  std::size_t first = impl_->notifies.size();
  for (std::size_t i = 0; i < count; ++i) {
    impl_->notifies.push_back(&list[i]);
    platform_.Tracer().Emit("pei", "notify-ppi", {{"guid", GuidToString(*list[i].Guid)}, {"who", who}});
  }
  // PPIs already installed: run the new notifications now. The PPIs their
  // callbacks install notify them through InstallPpi, so only the PPIs that
  // were there before are visited here.
  std::size_t installed = impl_->ppis.size();
  // Goes through the notifications in list order and, for each, the PPIs in install order. Both
  // vectors are read by index because the callbacks can grow them.
  for (std::size_t i = 0; i < count; ++i) {
    const auto* notify = impl_->notifies[first + i];
    for (std::size_t k = 0; k < installed; ++k) {
      if (*impl_->ppis[k]->Guid == *notify->Guid) impl_->Notify(notify, impl_->ppis[k], platform_);
    }
  }
  return EFI_SUCCESS;
}

// The boot mode is kept by the HOB list alone; this class holds no second copy that could drift
// from it.
EFI_BOOT_MODE PeiServices::BootMode() const { return impl_->hobs->BootMode(); }

void PeiServices::SetBootMode(EFI_BOOT_MODE mode) { impl_->hobs->SetBootMode(mode); }

// ---------------------------------------------------------------- memory

EFI_STATUS PeiServices::AllocatePages(EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  if (!memory || !PageTypeAllowed(type)) return EFI_INVALID_PARAMETER;
  // Room for the describing HOB is checked before pages are taken, so a full HOB area cannot leave
  // allocated pages without a HOB.
  if (!impl_->hobs->HasRoom(sizeof(EFI_HOB_MEMORY_ALLOCATION))) return EFI_OUT_OF_RESOURCES;
  EFI_PHYSICAL_ADDRESS base = 0;
  // The result goes into a local, so the caller's variable is written only on success.
  EFI_STATUS status = platform_.Mem().AllocatePages(AllocateAnyPages, type, pages, &base);
  if (EFI_ERROR(status)) return status;
  // HOBs describe memory in bytes, not pages: 3 pages become a length of 0x3000.
  auto* hob = impl_->hobs->AddMemoryAllocation(base, static_cast<std::uint64_t>(pages) * EFI_PAGE_SIZE, type);
  impl_->allocations.push_back({base, pages, hob});
  *memory = base;
  return EFI_SUCCESS;
}

EFI_STATUS PeiServices::FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  // The address must lie on a page boundary and at least one page must be freed.
  if (memory % EFI_PAGE_SIZE || pages == 0) return EFI_INVALID_PARAMETER;
  auto& list = impl_->allocations;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A copy, not a reference: the branches below erase from or append to the list, and either
    // could invalidate a reference.
    auto a = list[i];
    // Compares offsets instead of end addresses, so base plus length cannot overflow. For 8 pages
    // the last valid offset is 7 pages, 0x7000. The zero test comes first because pages - 1 would
    // wrap.
    if (a.pages == 0 || memory < a.base || memory - a.base > (a.pages - 1) * EFI_PAGE_SIZE) continue;
    std::uint64_t first = (memory - a.base) / EFI_PAGE_SIZE;
    // Subtracting keeps a huge page count from wrapping. From page 6 of 8 at most 2 pages can be
    // freed; a range that runs on into a neighbouring allocation is refused.
    if (pages > a.pages - first) return EFI_NOT_FOUND;  // runs past the allocation
    // Pages left after the freed range. Freeing 2 pages at 0x103000 from 8 at 0x100000 gives first
    // = 3 and tail = 3: the entry keeps 3 pages at 0x100000 and a new one covers 3 at 0x105000.
    std::uint64_t tail = a.pages - first - pages;
    // Freeing from the middle leaves two pieces, the second needing a HOB.
    if (first && tail && !impl_->hobs->HasRoom(sizeof(EFI_HOB_MEMORY_ALLOCATION))) return EFI_OUT_OF_RESOURCES;
    // The real free comes before the bookkeeping, so if it fails the list and the HOB still
    // describe the allocation.
    EFI_STATUS status = platform_.Mem().FreePages(memory, pages);
    if (EFI_ERROR(status)) return status;
    auto& descriptor = a.hob->AllocDescriptor;
    if (!first && !tail) {
      // A HOB cannot be taken out, because the list is walked from one header to the next by
      // length. Changing only its type makes readers skip it.
      a.hob->Header.HobType = EFI_HOB_TYPE_UNUSED;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (!first) {
      // Freed from the front: the entry moves up. Releasing 2 of 8 pages at 0x100000 leaves 6 at
      // 0x102000.
      list[i].base = memory + pages * EFI_PAGE_SIZE;
      list[i].pages = tail;
      descriptor.MemoryBaseAddress = list[i].base;
      descriptor.MemoryLength = tail * EFI_PAGE_SIZE;
    } else {
      // Freed from the middle or the end: the base stays and the length shrinks to the pages
      // before the freed range.
      list[i].pages = first;
      descriptor.MemoryLength = first * EFI_PAGE_SIZE;
      if (tail) {
        PhysAddr tailBase = memory + pages * EFI_PAGE_SIZE;
        // The tail inherits the memory type of the original allocation. Its room was checked
        // above, before anything was freed.
        auto* hob = impl_->hobs->AddMemoryAllocation(tailBase, tail * EFI_PAGE_SIZE, descriptor.MemoryType);
        list.push_back({tailBase, tail, hob});
      }
    }
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PeiServices::AllocatePool(UINTN size, void** buffer) {
  if (!buffer) return EFI_INVALID_PARAMETER;
  // Subtracting the header from the limit, instead of adding it to size, keeps a huge size from
  // wrapping past the check.
  if (size > vboard::HobList::kMaxHobLength - sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_OUT_OF_RESOURCES;
  // The buffer handed out is the HOB's own payload, starting right behind the header. It therefore
  // shares the HOB area with all other HOBs, and PeiServices has no call to free it.
  auto* hob = impl_->hobs->Create(EFI_HOB_TYPE_MEMORY_POOL, sizeof(EFI_HOB_GENERIC_HEADER) + size);
  if (!hob) return EFI_OUT_OF_RESOURCES;
  *buffer = hob + 1;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- HOBs

void* PeiServices::HobList() { return impl_->hobs->Start(); }
const EFI_HOB_GUID_TYPE* PeiServices::FindGuidHob(const EFI_GUID& name) const { return impl_->hobs->FindGuid(name); }

EFI_STATUS PeiServices::CreateHob(UINT16 type, UINT16 length, void** hob, const std::string& who) {
  // A length below the header would make the list impossible to walk.
  if (!hob || length < sizeof(EFI_HOB_GENERIC_HEADER) || length > vboard::HobList::kMaxHobLength) return EFI_INVALID_PARAMETER;
  auto* created = impl_->hobs->Create(type, length);
  // Traced before the result is tested, so a request that found the area full shows up as well.
  // Requests with a bad length do not reach this point.
  platform_.Tracer().Emit("pei", "create-hob",
                          {{"type", type}, {"length", length}, {"status", created ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES}, {"who", who}});
  if (!created) return EFI_OUT_OF_RESOURCES;
  *hob = created;
  return EFI_SUCCESS;
}

EFI_HOB_GUID_TYPE* PeiServices::AddGuidHob(const EFI_GUID& name, const void* data, std::uint16_t dataLength) {
  return impl_->hobs->AddGuid(name, data, dataLength);
}

void PeiServices::AddResourceHob(EFI_RESOURCE_TYPE type, EFI_RESOURCE_ATTRIBUTE_TYPE attributes, PhysAddr base,
                                 std::uint64_t length) {
  // Throws instead of returning a status: the constructor calls this during setup, where a missing
  // HOB would leave the memory description incomplete.
  if (!impl_->hobs->AddResource(type, attributes, base, length)) throw std::runtime_error("HOB area full");
}

void PeiServices::AddMemoryAllocationHob(PhysAddr base, std::uint64_t length, EFI_MEMORY_TYPE type) {
  // Adds only the HOB and no entry in allocations, so FreePages does not know this range by it.
  if (!impl_->hobs->AddMemoryAllocation(base, length, type)) throw std::runtime_error("HOB area full");
}

}  // namespace vboard
