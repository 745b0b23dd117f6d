// The handle database: handles and their protocol interfaces, the open lists
// OpenProtocol keeps for every interface, protocol notifications, and the
// protocol-handling slots of the boot-services table.
#include "Core/Protocols.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "Core/BootEnd.h"
#include "Core/DevicePathWalk.h"
#include "Core/Events.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/ProtocolDatabaseImpl.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
// Handles and registrations are opaque tokens: never dereferenced, never
// reused. Their ranges differ from each other and from event handles.
constexpr std::uintptr_t kHandleBase = 0xD4000000;
// Registration id 1 becomes 0xC5000010. A handle token passed as a registration key still decodes
// to a number, but a huge one, so it misses in the registrations map unless millions of
// registrations exist.
constexpr std::uintptr_t kRegistrationBase = 0xC5000000;
// Tokens lie this far apart, so a value between two of them can be told from a real one. Ids start
// at 1, which leaves the base itself unused: the first handle is 0xD4000010.
constexpr std::uintptr_t kTokenStep = 0x10;
// One step below the handle base, 0xD3FFFFF0. IdOf refuses it, so it can be recorded as an agent
// in an open list while IsHandle reports false for it.
constexpr std::uintptr_t kFirmwareAgent = kHandleBase - kTokenStep;

const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;

// Both bits at once, 0x10 | 0x20 = 0x30, as a constant so that the switches below can use it as a
// case label.
constexpr UINT32 kByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Turns a token back into its id without touching memory, so null, stray and misaligned pointers
// are all acceptable input. With the handle base, 0xD4000030 gives 3, 0xD4000034 gives nothing
// because of the remainder, and null gives nothing because it lies below the first token. A
// returned id may still belong to no entry; the caller has to look it up.
std::optional<std::uint64_t> IdOf(const void* token, std::uintptr_t base) {
  auto value = reinterpret_cast<std::uintptr_t>(token);
  if (value < base + kTokenStep || (value - base) % kTokenStep) return std::nullopt;
  return (value - base) / kTokenStep;
}

// Compares the whole value, not single bits: 0x30 (driver and exclusive) is the one combination
// let through, while 0 or 0x11 is refused. Code after this check may therefore test an attribute
// with == or with the bit helpers below.
bool ValidAttributes(UINT32 attributes) {
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case kByDriverExclusive:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return true;
    default:
      return false;
  }
}

// Tests the bit, so an open that is both by driver and exclusive counts here and in Exclusive as
// well.
bool ByDriver(UINT32 attributes) { return (attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0; }
bool Exclusive(UINT32 attributes) { return (attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0; }
// Opens that only looked the interface up: closed on the agents' behalf when
// the interface goes.
bool LookUpOnly(UINT32 attributes) {
  // Whole-value comparison is enough because OpenProtocol stores only values that ValidAttributes
  // accepted, and none of those mixes a look-up with another use.
  return attributes == EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL || attributes == EFI_OPEN_PROTOCOL_GET_PROTOCOL ||
         attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
}

// The numeric form of a token for the trace.
std::uint64_t TokenNumber(const void* token) { return reinterpret_cast<std::uintptr_t>(token); }

// Borrows the caller's GUID pointer, so a pair is valid only during the service call that read it.
struct ProtocolPair {
  const EFI_GUID* guid;
  void* interface;
};

// (GUID, interface) pairs up to the terminating null GUID.
std::vector<ProtocolPair> ReadPairs(va_list args) {
  // Reading the pairs into a vector first lets the callers go over them several times: a check
  // before anything changes, the work itself, and an undo. A va_list could be walked only once.
  std::vector<ProtocolPair> pairs;
  for (;;) {
    auto* guid = va_arg(args, EFI_GUID*);
    // The list ends with a lone null GUID that has no interface after it, so this test has to come
    // before the next va_arg.
    if (!guid) break;
    auto* interface = va_arg(args, void*);
    pairs.push_back({guid, interface});
  }
  return pairs;
}
}  // namespace

// ---------------------------------------------------------------- data

bool GuidLess::operator()(const EFI_GUID& a, const EFI_GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }

// The inverse of IdOf for the handle range. It does not check that the id is in the map; callers
// pass ids they have just read from it or created.
EFI_HANDLE ProtocolDatabase::Impl::HandleOf(std::uint64_t id) {
  return reinterpret_cast<EFI_HANDLE>(kHandleBase + id * kTokenStep);
}
void* ProtocolDatabase::Impl::RegistrationOf(std::uint64_t id) {
  return reinterpret_cast<void*>(kRegistrationBase + id * kTokenStep);
}
EFI_HANDLE ProtocolDatabase::Impl::FirmwareAgent() { return reinterpret_cast<EFI_HANDLE>(kFirmwareAgent); }

// The result points into a map node: it survives the creation and removal of other handles, but
// not the removal of this one. Any call that can run driver code or notify functions may remove
// it, so look the handle up again afterwards.
ProtocolDatabase::Impl::Handle* ProtocolDatabase::Impl::FindHandle(EFI_HANDLE handle) {
  auto id = IdOf(handle, kHandleBase);
  if (!id) return nullptr;
  auto it = handles.find(*id);
  return it == handles.end() ? nullptr : &it->second;
}
const ProtocolDatabase::Impl::Handle* ProtocolDatabase::Impl::FindHandle(EFI_HANDLE handle) const {
  return const_cast<Impl*>(this)->FindHandle(handle);
}

// A handle carries a GUID at most once, which InstallOne enforces, so the first match is the only
// one. The result points into a vector and becomes invalid when a protocol is added to or removed
// from the same handle.
ProtocolDatabase::Impl::Interface* ProtocolDatabase::Impl::FindInterface(Handle& handle, const EFI_GUID& guid) {
  for (auto& p : handle.protocols) {
    if (p.guid == guid) return &p;
  }
  return nullptr;
}
const ProtocolDatabase::Impl::Interface* ProtocolDatabase::Impl::FindInterface(const Handle& handle,
                                                                               const EFI_GUID& guid) {
  return FindInterface(const_cast<Handle&>(handle), guid);
}
// Accepts any token value: an unknown handle and a handle without the protocol both give nullptr,
// so callers that must tell the two apart check IsHandle first.
ProtocolDatabase::Impl::Interface* ProtocolDatabase::Impl::FindInterface(EFI_HANDLE handle, const EFI_GUID& guid) {
  auto* h = FindHandle(handle);
  return h ? FindInterface(*h, guid) : nullptr;
}

// Returns nullptr for a key whose registration went away with its event, as well as for one that
// never existed.
ProtocolDatabase::Impl::Registration* ProtocolDatabase::Impl::FindRegistration(void* key) {
  auto id = IdOf(key, kRegistrationBase);
  if (!id) return nullptr;
  auto it = registrations.find(*id);
  return it == registrations.end() ? nullptr : &it->second;
}

// A serial loses its owner when its interface is removed or reinstalled. That is how entries left
// in a registration's pending queue are recognised as stale, without searching all queues at
// removal time.
EFI_HANDLE ProtocolDatabase::Impl::HandleOfSerial(std::uint64_t serial) const {
  auto it = serialOwner.find(serial);
  return it == serialOwner.end() ? nullptr : HandleOf(it->second);
}

// Returns copies of the handle and pointer, so the caller can go through the list while drivers
// change the database; an entry may then no longer be installed when its turn comes. Bindings
// installed with a null interface are left out.
std::vector<DriverBindingRef> ProtocolDatabase::Impl::DriverBindings() const {
  std::vector<DriverBindingRef> out;
  for (const auto& [id, h] : handles) {
    auto* p = FindInterface(h, kDriverBindingGuid);
    if (p && p->pointer) out.push_back({HandleOf(id), static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(p->pointer)});
  }
  return out;
}

// nullptr covers three cases: the agent is no live handle, it has no driver binding, or the
// binding was installed with a null interface.
EFI_DRIVER_BINDING_PROTOCOL* ProtocolDatabase::Impl::BindingOn(EFI_HANDLE agent) const {
  auto* h = FindHandle(agent);
  auto* p = h ? FindInterface(*h, kDriverBindingGuid) : nullptr;
  return p ? static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(p->pointer) : nullptr;
}

// An agent that opened several protocols of the controller by driver is listed once, in the order
// its opens are met. Opens made on behalf of another controller do not count, even though they are
// recorded on this handle.
std::vector<EFI_HANDLE> ProtocolDatabase::Impl::ManagingAgents(EFI_HANDLE controller) const {
  std::vector<EFI_HANDLE> out;
  auto* h = FindHandle(controller);
  if (!h) return out;
  for (const auto& p : h->protocols) {
    for (const auto& o : p.opens) {
      if (ByDriver(o.attributes) && o.controller == controller &&
          std::find(out.begin(), out.end(), o.agent) == out.end()) {
        out.push_back(o.agent);
      }
    }
  }
  return out;
}

// In a by-child open the recorded controller is the child, so that field is what gets collected.
std::vector<EFI_HANDLE> ProtocolDatabase::Impl::ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent) const {
  std::vector<EFI_HANDLE> out;
  auto* h = FindHandle(controller);
  if (!h) return out;
  for (const auto& p : h->protocols) {
    for (const auto& o : p.opens) {
      if (o.attributes != EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER || (agent && o.agent != agent)) continue;
      // Open entries are not cleaned up when a child handle disappears, so dead children are
      // filtered here. A child that opened two protocols of the parent is still reported once.
      if (!FindHandle(o.controller) || std::find(out.begin(), out.end(), o.controller) != out.end()) continue;
      out.push_back(o.controller);
    }
  }
  return out;
}

// ---------------------------------------------------------------- set-up

ProtocolDatabase::ProtocolDatabase(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the private header
// provides.
ProtocolDatabase::~ProtocolDatabase() = default;

// Hands back the former name so that the caller can restore it; CallerScope relies on this to
// nest.
std::string ProtocolDatabase::ExchangeCaller(std::string who) { return std::exchange(impl_->caller, std::move(who)); }

namespace {
// Looked up again on every use, because thunks are plain functions without an object and the
// current platform changes with each boot.
Platform& P() { return Platform::Current(); }

// Names the calling image in the trace of installations for one call.
class CallerScope {
 public:
  // VBOARD_CALLER must be expanded in the thunk itself, since it reads that function's own return
  // address; inside this class it would name the simulator instead. The member order matters too:
  // db_ is initialised before previous_, whose initialiser uses it.
  explicit CallerScope(std::string who) : db_(P().Protocols()), previous_(db_.ExchangeCaller(std::move(who))) {}
  // Restoring the former name, and not a fixed one, keeps nested calls right. When an installation
  // by image A triggers a notify function of image B that installs something too, B is named for
  // its own call and A again afterwards.
  ~CallerScope() { db_.ExchangeCaller(std::move(previous_)); }
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;
  ProtocolDatabase& Db() { return db_; }

 private:
  ProtocolDatabase& db_;
  std::string previous_;
};

EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE* handle, EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                                void* interface) {
  // The scope covers the whole call, including a rejected one, so the name is restored on every
  // return path.
  CallerScope scope(VBOARD_CALLER());
  P().Bus().NoteProgress();
  if (type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return scope.Db().InstallProtocolInterface(handle, protocol, interface);
}
EFI_STATUS EFIAPI ReinstallProtocolInterfaceThunk(EFI_HANDLE handle, EFI_GUID* protocol, void* oldInterface,
                                                  void* newInterface) {
  CallerScope scope(VBOARD_CALLER());
  P().Bus().NoteProgress();
  return scope.Db().ReinstallProtocolInterface(handle, protocol, oldInterface, newInterface);
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE handle, EFI_GUID* protocol, void* interface) {
  CallerScope scope(VBOARD_CALLER());
  P().Bus().NoteProgress();
  return scope.Db().UninstallProtocolInterface(handle, protocol, interface);
}
// A host image's look-up that found an interface it cannot call ends the boot.
EFI_STATUS CheckCallable(EFI_STATUS status, const EFI_GUID* protocol, void** interface, const std::string& who) {
  // Only a successful look-up with a place for the result is examined. The platform's own code is
  // exempt, so it can still fetch such an interface. No return follows EndBoot below, so this
  // function counts on it not coming back.
  if (status != EFI_SUCCESS || !interface || !P().Protocols().Uncallable(*interface) || who == "platform") return status;
  EndBoot(EndKind::Halt,
          "target mode: " + who + " is a host image and finds protocol " + (protocol ? GuidToString(*protocol) : "?") +
              " of a guest image, which host code cannot call",
          who);
}

EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE handle, EFI_GUID* protocol, void** interface) {
  // The caller is taken here and passed along as a string, because inside CheckCallable the return
  // address would point to this thunk.
  return CheckCallable(P().Protocols().HandleProtocol(handle, protocol, interface), protocol, interface, VBOARD_CALLER());
}
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(EFI_GUID* protocol, EFI_EVENT event, void** registration) {
  P().Bus().NoteProgress();
  return P().Protocols().RegisterProtocolNotify(protocol, event, registration);
}
EFI_STATUS EFIAPI LocateHandleThunk(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* protocol, void* searchKey,
                                    UINTN* bufferSize, EFI_HANDLE* buffer) {
  return P().Protocols().LocateHandle(type, protocol, searchKey, bufferSize, buffer);
}
EFI_STATUS EFIAPI LocateDevicePathThunk(EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                                        EFI_HANDLE* device) {
  return P().Protocols().LocateDevicePath(protocol, devicePath, device);
}
EFI_STATUS EFIAPI ConnectControllerThunk(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                         EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive) {
  P().Bus().NoteProgress();
  return P().Protocols().ConnectController(controller, driverImages, remaining, recursive);
}
EFI_STATUS EFIAPI DisconnectControllerThunk(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child) {
  P().Bus().NoteProgress();
  return P().Protocols().DisconnectController(controller, driverImage, child);
}
EFI_STATUS EFIAPI OpenProtocolThunk(EFI_HANDLE handle, EFI_GUID* protocol, void** interface, EFI_HANDLE agent,
                                    EFI_HANDLE controller, UINT32 attributes) {
  // Opens for a driver or an exclusive user change who may use what; the
  // others are look-ups.
  if (attributes & (EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER | kByDriverExclusive)) P().Bus().NoteProgress();
  // The full open has already been recorded when the check runs, so a look-up that ends the boot
  // still leaves its entry in the open list.
  return CheckCallable(P().Protocols().OpenProtocol(handle, protocol, interface, agent, controller, attributes), protocol,
                       interface, VBOARD_CALLER());
}
EFI_STATUS EFIAPI CloseProtocolThunk(EFI_HANDLE handle, EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller) {
  P().Bus().NoteProgress();
  return P().Protocols().CloseProtocol(handle, protocol, agent, controller);
}
EFI_STATUS EFIAPI OpenProtocolInformationThunk(EFI_HANDLE handle, EFI_GUID* protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  return P().Protocols().OpenProtocolInformation(handle, protocol, entries, count);
}
EFI_STATUS EFIAPI ProtocolsPerHandleThunk(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  return P().Protocols().ProtocolsPerHandle(handle, buffer, count);
}
EFI_STATUS EFIAPI LocateHandleBufferThunk(EFI_LOCATE_SEARCH_TYPE type, EFI_GUID* protocol, void* searchKey,
                                          UINTN* count, EFI_HANDLE** buffer) {
  return P().Protocols().LocateHandleBuffer(type, protocol, searchKey, count, buffer);
}
EFI_STATUS EFIAPI LocateProtocolThunk(EFI_GUID* protocol, void* registration, void** interface) {
  return CheckCallable(P().Protocols().LocateProtocol(protocol, registration, interface), protocol, interface,
                       VBOARD_CALLER());
}
EFI_STATUS EFIAPI InstallMultipleProtocolInterfacesThunk(EFI_HANDLE* handle, ...) {
  CallerScope scope(VBOARD_CALLER());
  P().Bus().NoteProgress();
  va_list args;
  // The variable arguments can only be started in the variadic function itself, so the database
  // methods take a va_list and leave va_end to the thunk.
  va_start(args, handle);
  EFI_STATUS status = scope.Db().InstallMultipleProtocolInterfaces(handle, args);
  va_end(args);
  return status;
}
EFI_STATUS EFIAPI UninstallMultipleProtocolInterfacesThunk(EFI_HANDLE handle, ...) {
  CallerScope scope(VBOARD_CALLER());
  P().Bus().NoteProgress();
  va_list args;
  va_start(args, handle);
  EFI_STATUS status = scope.Db().UninstallMultipleProtocolInterfaces(handle, args);
  va_end(args);
  return status;
}
}  // namespace

// Fills the protocol-handling slots and leaves the others as they are.
void ProtocolDatabase::InstallServices(EFI_BOOT_SERVICES& bs) {
  bs.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  bs.ReinstallProtocolInterface = ReinstallProtocolInterfaceThunk;
  bs.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  bs.HandleProtocol = HandleProtocolThunk;
  bs.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  bs.LocateHandle = LocateHandleThunk;
  bs.LocateDevicePath = LocateDevicePathThunk;
  bs.ConnectController = ConnectControllerThunk;
  bs.DisconnectController = DisconnectControllerThunk;
  bs.OpenProtocol = OpenProtocolThunk;
  bs.CloseProtocol = CloseProtocolThunk;
  bs.OpenProtocolInformation = OpenProtocolInformationThunk;
  bs.ProtocolsPerHandle = ProtocolsPerHandleThunk;
  bs.LocateHandleBuffer = LocateHandleBufferThunk;
  bs.LocateProtocol = LocateProtocolThunk;
  bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfacesThunk;
  bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfacesThunk;
}

// ---------------------------------------------------------------- helpers

// Installation services run at TPL_NOTIFY so that the notify functions they
// signal run once the database is complete.
EFI_TPL ProtocolDatabase::RaiseForInstall() {
  // The returned level has to go to RestoreAfterInstall, also on failure, or the caller would stay
  // at TPL_NOTIFY. A caller already above that level is left there, since raising to a lower level
  // is not allowed.
  auto& events = platform_.Events();
  EFI_TPL old = events.CurrentTpl();
  if (old <= TPL_NOTIFY) events.RaiseTpl(TPL_NOTIFY);
  return old;
}

void ProtocolDatabase::RestoreAfterInstall(EFI_TPL old) {
  // The same test as in RaiseForInstall, so the level is restored only if it was raised. Restoring
  // is also the point where waiting notify functions get to run, so pointers into the database
  // must not be used after it.
  if (old <= TPL_NOTIFY) platform_.Events().RestoreTpl(old);
}

// An event occurs once per matching registration and installed interface, so it can be signalled
// more than once for one call.
void ProtocolDatabase::Signal(const std::vector<EFI_EVENT>& events) {
  for (auto event : events) platform_.Events().SignalEvent(event);
}

void ProtocolDatabase::TraceChange(const char* ev, EFI_HANDLE handle, const EFI_GUID& protocol) {
  // The name comes from impl_->caller, which a CallerScope sets; without one it is "platform".
  platform_.Tracer().Emit("protocol", ev,
                          {{"guid", GuidToString(protocol)}, {"handle", TokenNumber(handle)}, {"who", impl_->caller}});
}

// Adds one interface and collects the events to signal without signalling them, so that a caller
// with several pairs can still back out. `handle` must not be null; if it points to a null handle,
// a new one is created and stored there. Callers raise the TPL first. Both failures are detected
// before anything changes.
EFI_STATUS ProtocolDatabase::InstallOne(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface,
                                        std::vector<EFI_EVENT>& toSignal) {
  Impl::Handle* h = nullptr;
  if (*handle) {
    h = impl_->FindHandle(*handle);
    // A non-null handle must be live, and it may not carry the same GUID twice; FindInterface and
    // all look-ups by GUID depend on that.
    if (!h || Impl::FindInterface(*h, protocol)) return EFI_INVALID_PARAMETER;
  }
  // One copy per distinct GUID, however often it is installed, because AllocateStatic memory is
  // not freed during the boot. ProtocolsPerHandle hands out pointers to these copies, so they must
  // outlive the interface and the image that named the GUID.
  if (!impl_->storedGuids.count(protocol)) {
    auto* copy = static_cast<EFI_GUID*>(platform_.AllocateStatic(sizeof(EFI_GUID)));
    *copy = protocol;
    impl_->storedGuids.emplace(protocol, copy);
  }
  if (!h) {
    // Ids only count up, so the token of a removed handle never comes to mean a different handle.
    std::uint64_t id = impl_->nextHandle++;
    h = &impl_->handles.emplace(id, Impl::Handle{id, {}}).first->second;
    *handle = Impl::HandleOf(id);
  }
  // The serial names this one installation, not the GUID or handle. Removing an interface and
  // installing it again on the same handle gives a new serial, so a pending entry for the first is
  // not mistaken for the second.
  std::uint64_t serial = impl_->nextSerial++;
  h->protocols.push_back({protocol, interface, serial, {}});
  impl_->serialOwner[serial] = h->id;
  // Each registration keeps a queue of its own, so one listener that fetches the new handle does
  // not take it away from another.
  for (auto& [id, reg] : impl_->registrations) {
    if (!(reg.guid == protocol)) continue;
    reg.pending.push_back(serial);
    toSignal.push_back(reg.event);
  }
  TraceChange("install", *handle, protocol);
  return EFI_SUCCESS;
}

// Removes the entry without asking any driver and without looking at its opens; UninstallOne does
// that part. An unknown handle or GUID is ignored. `protocol` is still read after the erase, so it
// must not refer to the GUID inside the removed entry.
void ProtocolDatabase::RemoveOne(EFI_HANDLE handle, const EFI_GUID& protocol, bool keepEmptyHandle) {
  auto* h = impl_->FindHandle(handle);
  if (!h) return;
  auto it = std::find_if(h->protocols.begin(), h->protocols.end(), [&](auto& p) { return p.guid == protocol; });
  if (it == h->protocols.end()) return;
  // From here on the serial resolves to no handle, so registrations that still have it queued will
  // skip it.
  impl_->serialOwner.erase(it->serial);
  h->protocols.erase(it);
  TraceChange("uninstall", handle, protocol);
  // A handle exists only as long as it carries a protocol. The multiple-uninstall call suspends
  // this rule with keepEmptyHandle and applies it at its end.
  if (h->protocols.empty() && !keepEmptyHandle) impl_->handles.erase(h->id);
}

// Returns the controllers whose disconnect succeeded, each once, so that ReleaseInterface can
// connect them again. Drivers that refuse simply stay in the open list, and the caller judges the
// result by what is left there. `keep` names an agent to leave alone; null spares none.
std::vector<EFI_HANDLE> ProtocolDatabase::DisconnectHolders(EFI_HANDLE handle, const EFI_GUID& protocol,
                                                            EFI_HANDLE keep) {
  // Each disconnect runs driver code that changes the open list, so the list
  // is searched afresh after every call; a holder is asked once.
  std::vector<std::pair<EFI_HANDLE, EFI_HANDLE>> asked;
  std::vector<EFI_HANDLE> stopped;
  for (;;) {
    auto* p = impl_->FindInterface(handle, protocol);
    if (!p) break;
    std::optional<std::pair<EFI_HANDLE, EFI_HANDLE>> next;
    for (const auto& o : p->opens) {
      std::pair<EFI_HANDLE, EFI_HANDLE> holder{o.agent, o.controller};
      // Without the list of those already asked, a driver that refuses to stop would be picked
      // again each time and the loop would not end.
      if (ByDriver(o.attributes) && o.agent != keep && std::find(asked.begin(), asked.end(), holder) == asked.end()) {
        next = holder;
        break;
      }
    }
    if (!next) break;
    asked.push_back(*next);
    // The pair is stored as agent, controller, while DisconnectController takes the controller
    // first.
    if (DisconnectController(next->second, next->first, nullptr) == EFI_SUCCESS &&
        std::find(stopped.begin(), stopped.end(), next->second) == stopped.end()) {
      stopped.push_back(next->second);
    }
  }
  return stopped;
}

// Before an interface is removed or replaced: stop the drivers that hold it
// BY_DRIVER and close the look-up opens. When anything else still holds it,
// the stopped drivers are connected again and the interface stays.
EFI_STATUS ProtocolDatabase::ReleaseInterface(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface) {
  // The interface is searched only after this, because the drivers' stop code may have changed the
  // open list, moved the entry or removed it altogether.
  auto stopped = DisconnectHolders(handle, protocol, nullptr);
  auto* p = impl_->FindInterface(handle, protocol);
  if (!p || p->pointer != interface) return EFI_NOT_FOUND;
  // What remains after this are by-child opens, exclusive opens and drivers that refused to stop;
  // any one of them blocks the removal. The look-up entries are dropped even when the call then
  // fails.
  std::erase_if(p->opens, [](const Impl::Open& o) { return LookUpOnly(o.attributes); });
  if (p->opens.empty()) return EFI_SUCCESS;
  for (auto controller : stopped) {
    // A controller handle can vanish while drivers are being stopped, so it is checked before it
    // is connected again.
    if (IsHandle(controller)) ConnectController(controller, nullptr, nullptr, TRUE);
  }
  return EFI_ACCESS_DENIED;
}

// The pointer is compared before any driver is asked to stop, so a call with the wrong interface
// disturbs nothing. Drivers are stopped at the caller's own TPL; only the removal itself runs
// raised.
EFI_STATUS ProtocolDatabase::UninstallOne(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface,
                                          bool keepEmptyHandle) {
  auto* p = impl_->FindInterface(handle, protocol);
  if (!p || p->pointer != interface) return EFI_NOT_FOUND;
  EFI_STATUS status = ReleaseInterface(handle, protocol, interface);
  if (status != EFI_SUCCESS) return status;
  EFI_TPL old = RaiseForInstall();
  RemoveOne(handle, protocol, keepEmptyHandle);
  RestoreAfterInstall(old);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- install / uninstall

EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface) {
  if (!handle || !protocol) return EFI_INVALID_PARAMETER;
  // InstallOne leaves the event list empty on failure, so signalling and restoring can follow
  // without a check of the status.
  EFI_TPL old = RaiseForInstall();
  std::vector<EFI_EVENT> toSignal;
  EFI_STATUS status = InstallOne(handle, *protocol, interface, toSignal);
  Signal(toSignal);
  RestoreAfterInstall(old);
  return status;
}

// Keeps the entry and its place in the installation order but gives it a new serial, so listeners
// see it as a fresh installation. The old and new pointer may be equal, which announces that the
// contents behind the interface changed.
EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                        void* oldInterface, void* newInterface) {
  if (!protocol || !IsHandle(handle)) return EFI_INVALID_PARAMETER;
  auto* p = impl_->FindInterface(handle, *protocol);
  if (!p || p->pointer != oldInterface) return EFI_NOT_FOUND;
  EFI_STATUS status = ReleaseInterface(handle, *protocol, oldInterface);
  if (status != EFI_SUCCESS) return status;

  EFI_TPL old = RaiseForInstall();
  // Searched again because ReleaseInterface ran driver code, which may have moved the entries of
  // this handle. Its success means the interface was still there with the old pointer.
  p = impl_->FindInterface(handle, *protocol);
  // Retiring the old serial makes listeners that had not yet fetched the earlier installation skip
  // it, so they get this interface once and not twice.
  impl_->serialOwner.erase(p->serial);
  p->pointer = newInterface;
  p->serial = impl_->nextSerial++;
  impl_->serialOwner[p->serial] = *IdOf(handle, kHandleBase);
  std::vector<EFI_EVENT> toSignal;
  for (auto& [id, reg] : impl_->registrations) {
    if (!(reg.guid == *protocol)) continue;
    reg.pending.push_back(p->serial);
    toSignal.push_back(reg.event);
  }
  TraceChange("reinstall", handle, *protocol);
  Signal(toSignal);
  // Notify functions run here, before the drivers are connected, so a listener sees the new
  // interface first.
  RestoreAfterInstall(old);
  // The drivers stopped for the old interface, and any that want the new one.
  ConnectController(handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface) {
  if (!protocol || !IsHandle(handle)) return EFI_INVALID_PARAMETER;
  // When this was the last protocol, the handle goes as well and its token is invalid from then
  // on.
  return UninstallOne(handle, *protocol, interface, false);
}

// Installs all pairs or none. Events are signalled only after the last pair is in, so no notify
// function sees a handle with half of its protocols.
EFI_STATUS ProtocolDatabase::InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, va_list args) {
  auto pairs = ReadPairs(args);
  if (!handle) return EFI_INVALID_PARAMETER;
  // A device path that some handle already carries names a device that
  // already exists.
  for (const auto& pair : pairs) {
    if (!(*pair.guid == kDevicePathGuid) || !pair.interface) continue;
    // A local copy, because LocateDevicePath advances the pointer it is given and the interface to
    // install must stay as it was.
    auto* path = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(pair.interface);
    EFI_HANDLE existing = nullptr;
    // A successful search alone proves only that some handle matches a beginning of the path. If
    // nothing but the end node remains, the whole path matched: for a new path of three nodes, a
    // parent with the first two leaves one node over and does not block the installation.
    if (LocateDevicePath(&kDevicePathGuid, &path, &existing) == EFI_SUCCESS && IsEndNode(path)) {
      return EFI_ALREADY_STARTED;
    }
  }
  EFI_TPL old = RaiseForInstall();
  // Kept because InstallOne writes a new token into *handle. After a failure a caller that passed
  // null must find null again, not the token of a handle that no longer exists.
  EFI_HANDLE original = *handle;
  std::vector<EFI_EVENT> toSignal;
  std::vector<const EFI_GUID*> installed;
  EFI_STATUS status = EFI_SUCCESS;
  for (const auto& pair : pairs) {
    status = InstallOne(handle, *pair.guid, pair.interface, toSignal);
    if (status != EFI_SUCCESS) break;
    installed.push_back(pair.guid);
  }
  if (status == EFI_SUCCESS) {
    Signal(toSignal);
  } else {
    // Undone in reverse order directly through RemoveOne. No events were signalled, so no listener
    // has been told of these interfaces; their serials stay queued and are skipped later. A handle
    // created by this call disappears with its last protocol.
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) RemoveOne(*handle, **it, false);
    *handle = original;
  }
  RestoreAfterInstall(old);
  return status;
}

EFI_STATUS ProtocolDatabase::UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, va_list args) {
  auto pairs = ReadPairs(args);
  if (!IsHandle(handle)) return EFI_INVALID_PARAMETER;
  // The handle stays while the call runs, so that a failure can put back
  // what was removed onto the same handle.
  std::vector<ProtocolPair> removed;
  bool failed = false;
  for (const auto& pair : pairs) {
    // With keepEmptyHandle set, removing the last protocol leaves an empty handle that can still
    // be looked up, which the restore below depends on.
    if (UninstallOne(handle, *pair.guid, pair.interface, true) != EFI_SUCCESS) {
      failed = true;
      break;
    }
    removed.push_back(pair);
  }
  // The interfaces that were already removed are installed anew: they get new serials, listeners
  // are signalled again, and they go to the end of the handle's protocol order.
  if (failed && !removed.empty()) {
    EFI_TPL old = RaiseForInstall();
    std::vector<EFI_EVENT> toSignal;
    for (const auto& pair : removed) InstallOne(&handle, *pair.guid, pair.interface, toSignal);
    Signal(toSignal);
    RestoreAfterInstall(old);
  }
  // Catches up on the removal that keepEmptyHandle put off. The handle is searched again, since
  // notify functions may have removed it in the meantime.
  auto* h = impl_->FindHandle(handle);
  if (h && h->protocols.empty()) impl_->handles.erase(h->id);
  // Whatever the status of the failing pair was, not found or access denied, the caller gets
  // EFI_INVALID_PARAMETER.
  return failed ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// ---------------------------------------------------------------- open / close

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) {
  // An ordinary open with the firmware as agent and no controller. It has no matching close, so
  // the entry stays until ReleaseInterface drops it with the other look-ups.
  return OpenProtocol(handle, protocol, interface, Impl::FirmwareAgent(), nullptr,
                      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// Checks the parameters, then conflicts with existing opens, and records the use last, so a
// refused open adds no entry. An exclusive request may still have stopped other drivers by the
// time it is refused.
EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface,
                                          EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes) {
  if (!protocol) return EFI_INVALID_PARAMETER;
  // A test open only asks whether the protocol is there, so it may pass a null `interface`, and
  // nothing is written through it. For the others the result is cleared first, so that the
  // failures below leave null and not an old value.
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (!interface) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
  }
  if (!IsHandle(handle) || !ValidAttributes(attributes)) return EFI_INVALID_PARAMETER;
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // The child must be another handle: a controller cannot be recorded as its own child.
      if (!IsHandle(agent) || !IsHandle(controller) || handle == controller) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case kByDriverExclusive:
      if (!IsHandle(agent) || !IsHandle(controller)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      // An exclusive user is often an application without a controller, so that argument is not
      // checked here.
      if (!IsHandle(agent)) return EFI_INVALID_PARAMETER;
      break;
    default:
      break;
  }
  auto* p = impl_->FindInterface(handle, *protocol);
  if (!p) return EFI_UNSUPPORTED;

  // Look-ups and by-child opens pass without a conflict check, even while another agent holds the
  // interface exclusively.
  if (ByDriver(attributes) || Exclusive(attributes)) {
    // `p` is captured by reference on purpose: after the new look-up below, the same helper
    // examines the current open list and not the one from before the disconnects.
    auto any = [&](auto predicate) { return std::any_of(p->opens.begin(), p->opens.end(), predicate); };
    // A plain by-driver request is met by any driver open of the same agent, exclusive or not. A
    // by-driver-exclusive request needs exactly that kind, so an agent holding only the plain one
    // goes on to the checks below. A purely exclusive request is never "mine": a second one by the
    // same agent is denied by the next test.
    bool mine = attributes == EFI_OPEN_PROTOCOL_BY_DRIVER
                    ? any([&](auto& o) { return ByDriver(o.attributes) && o.agent == agent; })
                    : attributes == kByDriverExclusive &&
                          any([&](auto& o) { return o.attributes == kByDriverExclusive && o.agent == agent; });
    if (mine) {
      // The agent already drives this interface: it gets it again, without a
      // second entry.
      if (interface) *interface = p->pointer;
      return EFI_ALREADY_STARTED;
    }
    if (any([](auto& o) { return Exclusive(o.attributes); })) return EFI_ACCESS_DENIED;
    if (Exclusive(attributes)) {
      // Exclusive use first asks the other drivers to let go.
      DisconnectHolders(handle, *protocol, agent);
      // Stopping drivers runs their code, which may have moved the entry or uninstalled the
      // protocol.
      p = impl_->FindInterface(handle, *protocol);
      if (!p) return EFI_UNSUPPORTED;
    }
    // For a plain by-driver open, another driver's hold denies the request at once, and nobody is
    // asked to stop. For an exclusive one, this finds the drivers that did not let go.
    if (any([&](auto& o) { return ByDriver(o.attributes) && o.agent != agent; })) return EFI_ACCESS_DENIED;
  }

  // An entry is identified by agent, controller and attributes together. Two HandleProtocol calls
  // on one interface give one entry with count 2; the same agent opening with different attributes
  // gets a second entry.
  auto same = std::find_if(p->opens.begin(), p->opens.end(), [&](auto& o) {
    return o.agent == agent && o.controller == controller && o.attributes == attributes;
  });
  if (same != p->opens.end()) {
    ++same->count;
  } else {
    p->opens.push_back({agent, controller, attributes, 1});
  }
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *interface = p->pointer;
  return EFI_SUCCESS;
}

// Closes by agent and controller alone: one call removes all entries of that pair, whatever their
// attributes and however high their count. An entry with count 3 is gone after a single close.
EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent,
                                           EFI_HANDLE controller) {
  // The firmware agent is no handle, so the entries that HandleProtocol made cannot be closed
  // here.
  if (!protocol || !IsHandle(handle) || !IsHandle(agent) || (controller && !IsHandle(controller))) {
    return EFI_INVALID_PARAMETER;
  }
  auto* p = impl_->FindInterface(handle, *protocol);
  if (!p) return EFI_NOT_FOUND;
  auto removed = std::erase_if(p->opens, [&](const Impl::Open& o) {
    return o.agent == agent && o.controller == controller;
  });
  return removed ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count) {
  if (!protocol || !entries || !count) return EFI_INVALID_PARAMETER;
  // A handle that is no (longer a) handle supports no protocol.
  auto* p = impl_->FindInterface(handle, *protocol);
  if (!p) return EFI_NOT_FOUND;
  std::size_t n = p->opens.size();
  void* buffer = nullptr;
  // At least one entry is allocated, so an interface without opens still returns success with a
  // real buffer and count 0.
  std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  if (platform_.Mem().AllocatePool(EfiBootServicesData, bytes, &buffer) != EFI_SUCCESS || !buffer) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(buffer);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& o = p->opens[i];
    // A copy of the list at this moment; later opens and closes do not show in it. The buffer is
    // pool memory that the caller frees.
    out[i] = {o.agent, o.controller, o.attributes, o.count};
  }
  *entries = out;
  *count = n;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  if (!buffer || !count) return EFI_INVALID_PARAMETER;
  auto* h = impl_->FindHandle(handle);
  if (!h) return EFI_INVALID_PARAMETER;
  std::size_t n = h->protocols.size();
  void* memory = nullptr;
  if (platform_.Mem().AllocatePool(EfiBootServicesData, std::max<std::size_t>(n, 1) * sizeof(EFI_GUID*), &memory) !=
          EFI_SUCCESS ||
      !memory) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* out = static_cast<EFI_GUID**>(memory);
  // at() finds an entry for every installed GUID, because InstallOne stores the copy before it
  // adds the interface and nothing removes copies. Only the array belongs to the caller, not the
  // GUIDs it points to.
  for (std::size_t i = 0; i < n; ++i) out[i] = impl_->storedGuids.at(h->protocols[i].guid);
  *buffer = out;
  *count = n;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- notifications

EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration) {
  // The queue starts empty: interfaces installed before the registration are not reported through
  // it, so a listener has to search for those itself.
  if (!protocol || !event || !registration || !platform_.Events().IsEvent(event)) return EFI_INVALID_PARAMETER;
  std::uint64_t id = impl_->nextRegistration++;
  impl_->registrations.emplace(id, Impl::Registration{*protocol, event, {}});
  *registration = Impl::RegistrationOf(id);
  return EFI_SUCCESS;
}

void ProtocolDatabase::OnEventClosed(EFI_EVENT event) {
  // Without this, the next installation of the GUID would signal an event that no longer exists.
  // The keys of the removed registrations turn unknown, and searches with them find nothing. One
  // event may have several registrations; all of them go.
  std::erase_if(impl_->registrations, [&](const auto& entry) { return entry.second.event == event; });
}

// ---------------------------------------------------------------- location

EFI_STATUS ProtocolDatabase::CollectHandles(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* searchKey,
                                            std::vector<EFI_HANDLE>& out) {
  // Gathers the matches for LocateHandle and LocateHandleBuffer. Success with an empty list means
  // nothing matched, which both callers turn into EFI_NOT_FOUND.
  switch (type) {
    case AllHandles:
      out = Handles();
      return EFI_SUCCESS;
    case ByProtocol:
      if (!protocol) return EFI_INVALID_PARAMETER;
      for (const auto& [id, h] : impl_->handles) {
        if (Impl::FindInterface(h, *protocol)) out.push_back(Impl::HandleOf(id));
      }
      return EFI_SUCCESS;
    case ByRegisterNotify: {
      if (!searchKey) return EFI_INVALID_PARAMETER;
      auto* reg = impl_->FindRegistration(searchKey);
      // An unknown key is treated like an empty queue and not as a bad parameter.
      if (!reg) return EFI_SUCCESS;
      // Installations undone before anyone asked are skipped.
      while (!reg->pending.empty() && !impl_->HandleOfSerial(reg->pending.front())) reg->pending.pop_front();
      // At most one handle per call, the oldest still unreported one. It stays at the front of the
      // queue; the caller removes it once it has really been delivered.
      if (!reg->pending.empty()) out.push_back(impl_->HandleOfSerial(reg->pending.front()));
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* searchKey,
                                          UINTN* bufferSize, EFI_HANDLE* buffer) {
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = CollectHandles(type, protocol, searchKey, found);
  if (status != EFI_SUCCESS) return status;
  if (found.empty()) return EFI_NOT_FOUND;
  if (!bufferSize) return EFI_INVALID_PARAMETER;
  UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // The caller learns the size here and tries again: three handles need 24 bytes with 8-byte
  // pointers. A pending notification is not used up by this, so the second call finds the same
  // handle.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  std::copy(found.begin(), found.end(), buffer);
  *bufferSize = needed;
  // CollectHandles dropped the stale entries, so the front of the queue is the handle just copied.
  // A non-empty result also proves that the registration exists.
  if (type == ByRegisterNotify) impl_->FindRegistration(searchKey)->pending.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                                void* searchKey, UINTN* count, EFI_HANDLE** buffer) {
  if (!count || !buffer) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = CollectHandles(type, protocol, searchKey, found);
  if (status != EFI_SUCCESS) return status;
  if (found.empty()) return EFI_NOT_FOUND;
  void* memory = nullptr;
  // If the allocation fails, the pending notification stays in the queue and can be fetched later.
  if (platform_.Mem().AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &memory) != EFI_SUCCESS ||
      !memory) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* out = static_cast<EFI_HANDLE*>(memory);
  std::copy(found.begin(), found.end(), out);
  *buffer = out;
  *count = found.size();
  if (type == ByRegisterNotify) impl_->FindRegistration(searchKey)->pending.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface) {
  if (!protocol || !interface) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  // Without a registration, the first handle in creation order that has the protocol wins, and
  // repeated calls give the same answer until the database changes.
  if (!registration) {
    for (const auto& [id, h] : impl_->handles) {
      if (auto* p = Impl::FindInterface(h, *protocol)) {
        *interface = p->pointer;
        return EFI_SUCCESS;
      }
    }
    return EFI_NOT_FOUND;
  }
  auto* reg = impl_->FindRegistration(registration);
  // A key registered for a different GUID finds nothing, and its queue is left untouched.
  if (!reg || !(reg->guid == *protocol)) return EFI_NOT_FOUND;
  // Each successful call uses up one installation, so a listener can call until EFI_NOT_FOUND to
  // receive them all. Serials whose interface has gone are dropped on the way.
  while (!reg->pending.empty()) {
    std::uint64_t serial = reg->pending.front();
    reg->pending.pop_front();
    EFI_HANDLE handle = impl_->HandleOfSerial(serial);
    if (!handle) continue;
    *interface = impl_->FindInterface(handle, *protocol)->pointer;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Finds the handle with both `protocol` and a device path that is the longest beginning of the
// wanted one. If the wanted path has four nodes and two handles match its first two and first
// three, the second handle is returned and *devicePath then points to the fourth node. On failure
// *devicePath is unchanged.
EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                                              EFI_HANDLE* device) {
  if (!protocol || !devicePath || !*devicePath) return EFI_INVALID_PARAMETER;
  auto wanted = DevicePathNodes(*devicePath);
  if (!wanted) return EFI_INVALID_PARAMETER;
  EFI_HANDLE best = nullptr;
  std::size_t bestNodes = 0;
  for (const auto& [id, h] : impl_->handles) {
    auto* pathProtocol = Impl::FindInterface(h, kDevicePathGuid);
    if (!pathProtocol || !Impl::FindInterface(h, *protocol)) continue;
    auto nodes = DevicePathNodes(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(pathProtocol->pointer));
    // A path longer than the wanted one cannot be its beginning, and the size check also keeps
    // std::equal from reading past the end of `wanted`.
    if (!nodes || nodes->size() > wanted->size()) continue;
    if (!std::equal(nodes->begin(), nodes->end(), wanted->begin(), [](auto& a, auto& b) { return a.SameAs(b); })) {
      continue;
    }
    // Testing `best` separately lets a handle whose path has no nodes match when nothing better
    // exists. With equal lengths the handle created first is kept.
    if (!best || nodes->size() > bestNodes) {
      best = Impl::HandleOf(id);
      bestNodes = nodes->size();
    }
  }
  if (!best) return EFI_NOT_FOUND;
  if (!device) return EFI_INVALID_PARAMETER;
  *device = best;
  // The distance to advance is the byte length of the matched nodes, which differ in size. The
  // result points into the caller's own path; nothing is allocated.
  std::vector<DevicePathNode> matched(wanted->begin(), wanted->begin() + static_cast<std::ptrdiff_t>(bestNodes));
  *devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<std::uint8_t*>(*devicePath) +
                                                            DevicePathBytes(matched));
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- platform side

bool ProtocolDatabase::IsHandle(EFI_HANDLE handle) const { return impl_->FindHandle(handle) != nullptr; }

// A copy in creation order, so the caller may change the database while going through it.
std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const {
  std::vector<EFI_HANDLE> out;
  for (const auto& [id, h] : impl_->handles) out.push_back(Impl::HandleOf(id));
  return out;
}

std::vector<EFI_GUID> ProtocolDatabase::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<EFI_GUID> out;
  if (auto* h = impl_->FindHandle(handle)) {
    for (const auto& p : h->protocols) out.push_back(p.guid);
  }
  return out;
}

// A protocol installed with a null interface looks the same here as one that is absent;
// ProtocolsOn tells them apart.
void* ProtocolDatabase::InterfaceOn(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  const auto* h = impl_->FindHandle(handle);
  const auto* p = h ? Impl::FindInterface(*h, protocol) : nullptr;
  return p ? p->pointer : nullptr;
}

// Unlike OpenProtocolInformation, this needs no simulated pool memory, and an unknown handle or
// protocol gives an empty list instead of an error.
std::vector<ProtocolDatabase::OpenRecord> ProtocolDatabase::OpensOf(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  std::vector<OpenRecord> out;
  const auto* h = impl_->FindHandle(handle);
  if (const auto* p = h ? Impl::FindInterface(*h, protocol) : nullptr) {
    for (const auto& open : p->opens) out.push_back({open.agent, open.controller, open.attributes, open.count});
  }
  return out;
}

void* ProtocolDatabase::Find(const EFI_GUID& protocol) const {
  for (const auto& [id, h] : impl_->handles) {
    // Stops at the first handle that has the protocol, even if its interface is null, and records
    // no open.
    if (auto* p = Impl::FindInterface(h, protocol)) return p->pointer;
  }
  return nullptr;
}

}  // namespace vboard
