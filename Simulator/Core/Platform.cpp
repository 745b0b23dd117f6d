#include "Core/Platform.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "Core/Cpu.h"
#include "Core/BootEnd.h"
#include "Core/ConfigTables.h"
#include "Core/Console.h"
#include "Core/DebugConsole.h"
#include "Core/Events.h"
#include "Core/FaultPlan.h"
#include "Core/ImageLoader.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Pcd.h"
#include "Core/PeiServices.h"
#include "Core/Protocols.h"
#include "Core/RuntimeServices.h"
#include "Core/Variables.h"

namespace vboard {

namespace {
// One current platform per thread, so platforms on different threads do not see each other.
thread_local Platform* tCurrent = nullptr;

const CHAR16 kFirmwareVendor[] = u"KP630X virtual board";

std::uint32_t Crc32(const void* data, std::size_t size) {
  // The table is built once, on first use. Entry 128 shows the step: seven shifts bring 128 down
  // to 1, and the eighth finds the low bit set and gives 0xEDB88320.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void SealHeader(EFI_TABLE_HEADER& header) {
  // The CRC field lies inside the range being summed, so it must be zero during the calculation.
  // HeaderSize has to be set beforehand, because it decides how many bytes are covered.
  header.CRC32 = 0;
  header.CRC32 = Crc32(&header, header.HeaderSize);
}

Platform& P() { return Platform::Current(); }

// ---- boot services served by the platform core ----
EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL tpl) { return P().Events().RaiseTpl(tpl); }
void EFIAPI RestoreTplThunk(EFI_TPL tpl) { P().Events().RestoreTpl(tpl); }

EFI_STATUS EFIAPI CreateEventThunk(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context, EFI_EVENT* event) {
  auto& p = P();
  p.Bus().NoteProgress();
  // The plain call has no event group and passes false; CreateEventEx passes its group and true.
  // Both end in the same EventSystem method.
  return p.Events().CreateEvent(type, tpl, notify, context, nullptr, event, false, VBOARD_CALLER());
}

EFI_STATUS EFIAPI CreateEventExThunk(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const void* context,
                                     const EFI_GUID* group, EFI_EVENT* event) {
  auto& p = P();
  p.Bus().NoteProgress();
  return p.Events().CreateEvent(type, tpl, notify, context, group, event, true, VBOARD_CALLER());
}

EFI_STATUS EFIAPI SetTimerThunk(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  P().Bus().NoteProgress();
  return P().Events().SetTimer(event, type, trigger);
}
EFI_STATUS EFIAPI WaitForEventThunk(UINTN count, EFI_EVENT* events, UINTN* index) {
  return P().Events().WaitForEvent(count, events, index);
}
EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT event) {
  P().Bus().NoteProgress();
  return P().Events().SignalEvent(event);
}
EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT event) {
  P().Bus().NoteProgress();
  return P().Events().CloseEvent(event);
}
EFI_STATUS EFIAPI CheckEventThunk(EFI_EVENT event) { return P().Events().CheckEvent(event); }

EFI_STATUS EFIAPI StallThunk(UINTN microseconds) {
  if (microseconds != 0 && P().Tracer().Wants()) {
    P().Tracer().Emit("platform", "stall", {{"us", microseconds}, {"who", VBOARD_CALLER()}});
  }
  P().Time().Advance(static_cast<std::uint64_t>(microseconds) * 1000);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetWatchdogTimerThunk(UINTN timeout, UINT64 code, UINTN dataSize, CHAR16* data) {
  if (code <= 0xFFFF && timeout != 0) {
    // Codes 0 to 0xFFFF are reserved for the firmware.
  }
  // The request is only written to the trace; this thunk arms no timer.
  P().Tracer().Emit("platform", "watchdog", {{"timeout_s", timeout}, {"code", code}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNextMonotonicCountThunk(UINT64* count) {
  // Incremented before use, so the first call on a thread yields 1. The counter belongs to the
  // thread, not the platform, and keeps rising if another platform is created there later.
  static thread_local UINT64 counter = 0;
  if (!count) return EFI_INVALID_PARAMETER;
  *count = ++counter;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CalculateCrc32Thunk(void* data, UINTN size, UINT32* crc) {
  if (!data || !crc || size == 0) return EFI_INVALID_PARAMETER;
  *crc = Crc32(data, size);
  return EFI_SUCCESS;
}

void EFIAPI CopyMemThunk(void* destination, void* source, UINTN length) {
  if (length) std::memmove(destination, source, length);
}
void EFIAPI SetMemThunk(void* buffer, UINTN size, UINT8 value) {
  if (size) std::memset(buffer, value, size);
}

EFI_STATUS EFIAPI LoadImageThunk(BOOLEAN bootPolicy, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL* devicePath,
                                 void* buffer, UINTN size, EFI_HANDLE* handle) {
  P().Bus().NoteProgress();
  return P().Images().LoadImageService(bootPolicy, parent, devicePath, buffer, size, handle);
}
EFI_STATUS EFIAPI StartImageThunk(EFI_HANDLE handle, UINTN* exitDataSize, CHAR16** exitData) {
  P().Bus().NoteProgress();
  return P().Images().StartImageService(handle, exitDataSize, exitData);
}
EFI_STATUS EFIAPI ExitThunk(EFI_HANDLE handle, EFI_STATUS status, UINTN exitDataSize, CHAR16* exitData) {
  return P().Images().ExitService(handle, status, exitDataSize, exitData);
}
EFI_STATUS EFIAPI UnloadImageThunk(EFI_HANDLE handle) { return P().Images().Unload(handle); }

EFI_STATUS EFIAPI ExitBootServicesThunk(EFI_HANDLE image, UINTN mapKey) {
  auto& p = P();
  // The key must match the current memory map. If the map has changed since the caller read it,
  // the call fails with nothing shut down, and the caller can fetch the map and try again.
  if (mapKey != p.Mem().MapKey()) return EFI_INVALID_PARAMETER;
  p.ExitBootServicesNow();
  return EFI_SUCCESS;
}

// After ExitBootServices every slot of the table leads here.
constexpr const char* kBootServiceNames[] = {
    "RaiseTPL", "RestoreTPL", "AllocatePages", "FreePages", "GetMemoryMap", "AllocatePool", "FreePool",
    "CreateEvent", "SetTimer", "WaitForEvent", "SignalEvent", "CloseEvent", "CheckEvent",
    "InstallProtocolInterface", "ReinstallProtocolInterface", "UninstallProtocolInterface", "HandleProtocol",
    "Reserved", "RegisterProtocolNotify", "LocateHandle", "LocateDevicePath", "InstallConfigurationTable",
    "LoadImage", "StartImage", "Exit", "UnloadImage", "ExitBootServices", "GetNextMonotonicCount", "Stall",
    "SetWatchdogTimer", "ConnectController", "DisconnectController", "OpenProtocol", "CloseProtocol",
    "OpenProtocolInformation", "ProtocolsPerHandle", "LocateHandleBuffer", "LocateProtocol",
    "InstallMultipleProtocolInterfaces", "UninstallMultipleProtocolInterfaces", "CalculateCrc32", "CopyMem",
    "SetMem", "CreateEventEx"};
constexpr std::size_t kBootServiceCount = sizeof(kBootServiceNames) / sizeof(kBootServiceNames[0]);
// Names are looked up by slot number, so their order must follow EFI_BOOT_SERVICES. This check
// catches a missing or extra name, but not two that are swapped.
static_assert(kBootServiceCount * sizeof(void*) == sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER));

template <std::size_t N>
EFI_STATUS EFIAPI TrapThunk() {
  // One instance exists per slot, and N is how the trap knows which service was called. EndBoot
  // must not return, as no status follows it.
  auto& p = P();
  std::string who = VBOARD_CALLER();
  std::string text = std::string("boot service ") + kBootServiceNames[N] + " called after ExitBootServices";
  p.ReportFault(who, text);
  EndBoot(EndKind::Halt, text + " by " + who, who);
}

template <std::size_t... I>
constexpr std::array<void*, sizeof...(I)> MakeTraps(std::index_sequence<I...>) {
  // The traps take no parameters, whatever the real service takes, so they are stored as untyped
  // slot addresses.
  return {reinterpret_cast<void*>(&TrapThunk<I>)...};
}

// Before the components fill in their services, every slot leads here, so
// that no slot is ever null.
template <char Table, std::size_t N>
EFI_STATUS EFIAPI MissingThunk() {
  // The letter tells the tables apart: B for boot services, R for runtime services, anything else
  // for DXE services. Unlike a trap, this reports the call and lets the caller go on with
  // EFI_UNSUPPORTED, unless strict mode ends the boot.
  const char* table = Table == 'B' ? "boot service " : Table == 'R' ? "runtime service " : "DXE service ";
  P().ReportFault(VBOARD_CALLER(), std::string(table) + "slot " + std::to_string(N) + " is not provided");
  return EFI_UNSUPPORTED;
}

template <char Table, std::size_t... I>
constexpr std::array<void*, sizeof...(I)> MakeMissing(std::index_sequence<I...>) {
  return {reinterpret_cast<void*>(&MissingThunk<Table, I>)...};
}

template <char Table, typename T>
void FillMissing(T& table) {
  // Treats everything behind the header as pointer-sized slots, so T must contain nothing else. A
  // 136-byte table with a 24-byte header has (136 - 24) / 8 = 14 slots on a 64-bit build.
  constexpr std::size_t count = (sizeof(T) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  static const auto missing = MakeMissing<Table>(std::make_index_sequence<count>{});
  auto** slots = reinterpret_cast<void**>(reinterpret_cast<std::uint8_t*>(&table) + sizeof(EFI_TABLE_HEADER));
  for (std::size_t i = 0; i < count; ++i) slots[i] = missing[i];
}
}  // namespace

const char* BootServiceName(std::size_t slot) { return slot < kBootServiceCount ? kBootServiceNames[slot] : nullptr; }

const char* ToString(Phase phase) {
  switch (phase) {
    case Phase::PowerOn: return "power-on";
    case Phase::Pei: return "pei";
    case Phase::Dxe: return "dxe";
    case Phase::Bds: return "bds";
    case Phase::Runtime: return "runtime";
    case Phase::Ended: return "ended";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// The second region ends exactly at 4 GiB (0xFFFF0000 + 0x10000), so the space between 1 GiB and
// the SRAM has no RAM behind it.
std::vector<RamRegion> PlatformConfig::DefaultRam() {
  return {
      {"ram", 0x00000000, 0x40000000},   // 1 GiB of system RAM
      {"sram", 0xFFFF0000, 0x00010000},  // system-controller SRAM (mailbox staging, completion flags)
  };
}

Platform& Platform::Current() {
  // Code that can also run without a platform must use CurrentOrNull, which returns null instead
  // of throwing.
  if (!tCurrent) throw std::logic_error("no simulated platform on this thread");
  return *tCurrent;
}

Platform* Platform::CurrentOrNull() { return tCurrent; }

Platform::Platform(PlatformConfig config, Trace* trace) : config_(std::move(config)) {
  if (trace) trace_ = trace;
  // Platforms can nest on one thread: the outer one is remembered here and made current again by
  // the destructor. Setting tCurrent this early lets the component constructors below already use
  // Current().
  previous_ = tCurrent;
  tCurrent = this;
  // The callback captures this object, so the destructor has to clear it.
  trace_->SetTimeSource([this] { return clock_.NowUs(); });
  clock_.SetBudgetNs(config_.budgetNs);
  memory_ = std::make_unique<AddressSpace>(config_.ram);
  bus_ = std::make_unique<IoBus>(*this);
  faults_ = std::make_unique<FaultPlan>();
  cpu_ = std::make_unique<Cpu>(config_.cpu);
  // Faults raised by the CPU are charged to whoever the bus names as current accessor at that
  // moment, so bus_ must already exist when the handler fires.
  cpu_->SetFaultHandler([this](const std::string& what) { ReportFault(bus_->CurrentAccessor(), what); });
  debug_ = std::make_unique<DebugConsole>(*this);
  // The address space gets a plain pointer; debug_ keeps ownership and must outlive any access to
  // these ports.
  memory_->MapPorts("debug", kDebugDataPort, 3, debug_.get());
  // Must come before any component that calls AllocateStatic, such as PeiServices, because that
  // function takes its memory from mem_.
  mem_ = std::make_unique<MemoryServices>(*this);
  events_ = std::make_unique<EventSystem>(*this);
  protocols_ = std::make_unique<ProtocolDatabase>(*this);
  variables_ = std::make_unique<VariableService>(*this);
  pcd_ = std::make_unique<PcdDatabase>(*this);
  console_ = std::make_unique<Console>(*this);
  images_ = std::make_unique<ImageLoader>(*this);
  runtime_ = std::make_unique<RuntimeServices>(*this);
  pei_ = std::make_unique<PeiServices>(*this);
  configTables_ = std::make_unique<ConfigurationTables>(*this);
  // Last, because it asks several of the components above to install their services.
  BuildTables();
}

Platform::~Platform() {
  // Images go first: their code must not outlive the platform they call.
  images_.reset();
  events_.reset();
  // A trace passed in by the caller can outlive this object, and its time source reads clock_.
  trace_->SetTimeSource({});
  if (tCurrent == this) tCurrent = previous_;
}

void* Platform::AllocateStatic(std::size_t size, EFI_MEMORY_TYPE type) {
  void* p = mem_->AllocateInternal(size, type);
  // Callers use the result without checking it, so running out of memory is an exception. They may
  // also rely on the block being zeroed.
  if (!p) throw std::runtime_error("simulated RAM exhausted by platform structures");
  std::memset(p, 0, size);
  return p;
}

void Platform::BuildTables() {
  // The system table, the runtime services table and the vendor string use runtime memory, because
  // an operating system still needs them after ExitBootServices.
  systemTable_ = static_cast<EFI_SYSTEM_TABLE*>(AllocateStatic(sizeof(EFI_SYSTEM_TABLE), EfiRuntimeServicesData));
  bootServices_ = static_cast<EFI_BOOT_SERVICES*>(AllocateStatic(sizeof(EFI_BOOT_SERVICES)));
  runtimeServices_ =
      static_cast<EFI_RUNTIME_SERVICES*>(AllocateStatic(sizeof(EFI_RUNTIME_SERVICES), EfiRuntimeServicesData));
  dxeServices_ = static_cast<EFI_DXE_SERVICES*>(AllocateStatic(sizeof(EFI_DXE_SERVICES)));
  auto* vendor = static_cast<CHAR16*>(AllocateStatic(sizeof(kFirmwareVendor), EfiRuntimeServicesData));
  // The string is copied into simulated RAM so that the table points to memory images can read.
  // sizeof includes the terminating zero.
  std::memcpy(vendor, kFirmwareVendor, sizeof(kFirmwareVendor));

  auto& bs = *bootServices_;
  bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_BOOT_SERVICES_REVISION, sizeof(EFI_BOOT_SERVICES), 0, 0};
  // Must run before any service is installed, since it overwrites every slot. It leaves the header
  // alone.
  FillMissing<'B'>(bs);
  bs.RaiseTPL = RaiseTplThunk;
  bs.RestoreTPL = RestoreTplThunk;
  bs.CreateEvent = CreateEventThunk;
  bs.SetTimer = SetTimerThunk;
  bs.WaitForEvent = WaitForEventThunk;
  bs.SignalEvent = SignalEventThunk;
  bs.CloseEvent = CloseEventThunk;
  bs.CheckEvent = CheckEventThunk;
  bs.CreateEventEx = CreateEventExThunk;
  bs.Stall = StallThunk;
  bs.SetWatchdogTimer = SetWatchdogTimerThunk;
  bs.GetNextMonotonicCount = GetNextMonotonicCountThunk;
  bs.CalculateCrc32 = CalculateCrc32Thunk;
  bs.CopyMem = CopyMemThunk;
  bs.SetMem = SetMemThunk;
  bs.LoadImage = LoadImageThunk;
  bs.StartImage = StartImageThunk;
  bs.Exit = ExitThunk;
  bs.UnloadImage = UnloadImageThunk;
  bs.ExitBootServices = ExitBootServicesThunk;

  auto& ds = *dxeServices_;
  ds.Hdr = {DXE_SERVICES_SIGNATURE, DXE_SERVICES_REVISION, sizeof(EFI_DXE_SERVICES), 0, 0};
  FillMissing<'D'>(ds);
  // The components replace fallback entries with their own services, so these calls must follow
  // both FillMissing calls above.
  mem_->InstallServices(bs, ds);
  protocols_->InstallServices(bs);
  configTables_->InstallServices(bs);

  auto& rt = *runtimeServices_;
  rt.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_RUNTIME_SERVICES_REVISION, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  FillMissing<'R'>(rt);
  variables_->InstallServices(rt);
  runtime_->InstallServices(rt);

  auto& st = *systemTable_;
  st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, config_.systemTableRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  st.FirmwareVendor = vendor;
  st.FirmwareRevision = 0x00010000;
  st.BootServices = bootServices_;
  st.RuntimeServices = runtimeServices_;
  // Sealing waits until every slot and field is set, because any later change would make a
  // checksum stale. The system table's checksum covers the addresses of the other tables, not
  // their contents.
  SealHeader(bs.Hdr);
  SealHeader(rt.Hdr);
  SealHeader(ds.Hdr);
  SealHeader(st.Hdr);
}

// Needed after any change to a field of the system table once BuildTables has run.
void Platform::ResealSystemTable() { SealHeader(systemTable_->Hdr); }

const EFI_PEI_SERVICES** Platform::PeiServicesPointer() { return pei_->Pointer(); }

void Platform::SetPhase(Phase phase) {
  phase_ = phase;
  trace_->Emit("platform", "phase", {{"phase", ToString(phase)}});
}

void Platform::ExitBootServicesNow() {
  // A second call does nothing, so the event group is not signalled again once the exit is
  // complete.
  if (bootServicesExited_) return;
  // Signalled while the table still holds the working services, which handlers may call. Timers
  // stop next, and only then are the slots replaced.
  events_->SignalGroup(kExitBootServicesGroup);
  events_->StopTimers();
  bootServicesExited_ = true;
  static const auto traps = MakeTraps(std::make_index_sequence<kBootServiceCount>{});
  // The slots are overwritten in place, so images that saved the table's address reach the traps
  // too. A function pointer copied out earlier still leads to the old service.
  auto** slots = reinterpret_cast<void**>(reinterpret_cast<std::uint8_t*>(bootServices_) + sizeof(EFI_TABLE_HEADER));
  for (std::size_t i = 0; i < kBootServiceCount; ++i) slots[i] = traps[i];
  trace_->Emit("platform", "exit-boot-services");
}

void Platform::ReportFault(std::string who, std::string what) {
  // The fault is traced and stored before strict mode can end the boot, so the record is complete
  // either way.
  trace_->Emit("fault", "report", {{"who", who}, {"what", what}});
  faultList_.push_back({who, what});
  // In strict mode a fault is the end of the boot: tests see it at once.
  if (config_.strict) EndBoot(EndKind::Halt, "strict mode: " + what, who);
}

std::string Platform::WhoIs(const void* codeAddress) const {
  // images_ is empty until the constructor creates it and again once the destructor has reset it.
  // An address outside every known image counts as the platform's own code.
  if (images_) {
    if (auto* image = images_->FindByAddress(reinterpret_cast<std::uintptr_t>(codeAddress))) return image->name;
  }
  return "platform";
}

}  // namespace vboard
