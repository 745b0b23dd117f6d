/*
 * Gives a 32-bit UEFI guest its system, boot, runtime and DXE service tables in guest RAM and
 * answers its calls with traps that translate arguments and forward them to the platform.
 * BuildTables first points every boot and runtime slot at a trap ending in Unserved, then the
 * Serve functions overwrite the slots they implement. Interfaces cross in both directions through
 * GuestInterface and HostInterfaceFor, which share the maps of proxies, platform tables and
 * guest-owned interfaces. Platform code gets back into guest code through CallGuest. An image has
 * to go through Load before Start, because Start passes on the handle that Load made.
 */
#include "Emulator/GuestUefi.h"

#include <Pi/Pcd.h>
#include <Pi/PiDxeCis.h>
#include <Platform/I2cKeyboard.h>
#include <Platform/SpiNvStore.h>
#include <Uefi/DevicePath.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/GraphicsOutput.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Uefi/Protocol/SimpleTextIn.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/ConfigTables.h"
#include "Core/Events.h"
#include "Core/GuidText.h"
#include "Core/Memory.h"
#include "Core/Pcd.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/RuntimeServices.h"
#include "Core/Variables.h"
#include "Emulator/Pe32Image.h"

namespace vboard::emu {
namespace {

// Pages are allocated in units of this size, so PlaceImage rounds an image up to it: 0x1001 bytes
// take two pages.
constexpr std::uint32_t kPage = 0x1000;
// The most protocol/interface pairs one InstallMultipleProtocolInterfaces
// call is read for before the list is taken as unterminated.
constexpr unsigned kMaxInstallPairs = 32;
// The most children one driver Stop is handed.
constexpr std::size_t kMaxStopChildren = 256;
// 32-bit table layouts (4-byte pointers after the 24-byte table header).
constexpr std::uint32_t kTableHeaderSize = 24;
// Each offset follows from 4-byte pointers. After the 24-byte header come the vendor string,
// revision and console-in handle at 24, 28 and 32, so ConIn is at 36, and the last pointer at 68
// ends the table at 72.
constexpr std::uint32_t kSystemTableSize = 72, kStConIn = 36, kStConOut = 44, kStStdErr = 52,
                        kStRuntimeServices = 56, kStBootServices = 60, kStTableEntries = 64, kStConfigTable = 68;
constexpr std::uint32_t kConfigEntrySize = 20;  // GUID, then a 4-byte pointer
// The image base ends at 36 but the image size starts at 40, because it is a 64-bit field and UEFI
// aligns it to 8 bytes. The unload pointer at 56 closes the structure at 60.
constexpr std::uint32_t kLoadedImageSize = 60, kLiSystemTable = 8, kLiImageBase = 32, kLiImageSize = 40,
                        kLiCodeType = 48, kLiDataType = 52;
// Three function pointers, then the version and two handles, 4 bytes each. The structure ends at
// kBindingHandle + 4 = 24, the length HostInterfaceFor requires to be in guest RAM before it reads
// any field.
constexpr std::uint32_t kBindingSupported = 0, kBindingStart = 4, kBindingStop = 8, kBindingVersion = 12,
                        kBindingImageHandle = 16, kBindingHandle = 20;
// A platform protocol's member count is not known from its pointer, so its guest table gets this
// many slots, 256 bytes. Members or fields registered at slot 64 or above are left out when the
// table is built.
constexpr unsigned kStubMembers = 64;
const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
const EFI_GUID kSpiNvStoreGuid = SPI_NV_STORE_PROTOCOL_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kSimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID kGraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
const EFI_GUID kKeyboardStartGuid = I2C_KEYBOARD_START_PROTOCOL_GUID;
const EFI_GUID kTextInputExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
// The longest platform device path copied for a guest.
constexpr std::size_t kMaxDevicePathBytes = 4096;
// The IA32 layout of the SPI variable store interface.
constexpr std::uint32_t kNvReserved0 = 4, kNvReserved1 = 36, kNvEraseBlocks = 0x28, kNvWrite = 0x2C, kNvFlushAll = 0x30,
                        kNvHobCopy = 0x34, kNvSize = 108;

// The order has to match the members of EFI_RUNTIME_SERVICES, because BuildTables names slot i
// with entry i. A swapped pair would still compile and would name the wrong service in traces.
constexpr const char* kRuntimeServiceNames[] = {
    "GetTime", "SetTime", "GetWakeupTime", "SetWakeupTime", "SetVirtualAddressMap", "ConvertPointer",
    "GetVariable", "GetNextVariableName", "SetVariable", "GetNextHighMonotonicCount", "ResetSystem",
    "UpdateCapsule", "QueryCapsuleCapabilities", "QueryVariableInfo"};
// With 8-byte pointers, 14 names give 112 bytes, the table without its 24-byte header. A missing
// name would make the loop in BuildTables read past the array, so the build stops instead.
static_assert(std::size(kRuntimeServiceNames) * sizeof(void*) ==
              sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER));

// GuestDxeServices takes its member count from this array and uses entry i as the name of slot i,
// so both the order and the number of names have to follow EFI_DXE_SERVICES.
constexpr const char* kDxeServiceNames[] = {
    "AddMemorySpace", "AllocateMemorySpace", "FreeMemorySpace", "RemoveMemorySpace", "GetMemorySpaceDescriptor",
    "SetMemorySpaceAttributes", "GetMemorySpaceMap", "AddIoSpace", "AllocateIoSpace", "FreeIoSpace",
    "RemoveIoSpace", "GetIoSpaceDescriptor", "GetIoSpaceMap", "Dispatch", "Schedule", "Trust",
    "ProcessFirmwareVolume", "SetMemorySpaceCapabilities"};
static_assert(std::size(kDxeServiceNames) * sizeof(void*) == sizeof(EFI_DXE_SERVICES) - sizeof(EFI_TABLE_HEADER));

std::string Hex(std::uint64_t v) {
  // The longest result is 0x with 16 digits and a terminator, 19 characters, so nothing is cut
  // off.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// Index of a member in a table of service pointers, the same in every width.
template <typename Table> constexpr unsigned Slot(std::size_t hostOffset) {
  // Takes the offset in the platform's table, with its 8-byte pointers. RestoreTPL at offset 32
  // gives (32 - 24) / 8 = 1, and the guest's slot is then at 24 + 4 * 1 = 28.
  return unsigned((hostOffset - sizeof(EFI_TABLE_HEADER)) / sizeof(void*));
}

// The result points straight into guest RAM and is not a copy. It is null when the 16 bytes do not
// all lie there, which the services turn into EFI_INVALID_PARAMETER.
const EFI_GUID* Guid(Ia32Machine& m, std::uint32_t at) {
  return reinterpret_cast<const EFI_GUID*>(m.Host(at, sizeof(EFI_GUID)));
}

// The platform-side driver binding of a guest driver: the boot manager's
// connect calls these members, which call the guest's.
struct BindingProxy {
  // Has to stay the first member: the platform passes back a pointer to this binding, and ProxyOf
  // casts that pointer to the whole proxy.
  EFI_DRIVER_BINDING_PROTOCOL binding;
  GuestUefi* owner;
  Ia32Machine* machine;
  std::uint32_t guest;
};

BindingProxy& ProxyOf(EFI_DRIVER_BINDING_PROTOCOL* self) { return *reinterpret_cast<BindingProxy*>(self); }

// The guest receives its own binding as the This argument, not the proxy, so it finds its own
// fields around it. The function address is read from guest RAM at each call, so a member the
// guest has replaced since the install takes effect.
EFI_STATUS EFIAPI ProxySupported(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                                 EFI_DEVICE_PATH_PROTOCOL* remaining) {
  auto& p = ProxyOf(self);
  const std::uint32_t args[] = {p.guest, p.machine->GuestHandle(controller), p.machine->GuestOf(remaining)};
  return p.owner->CallGuest(p.machine->Read32(p.guest + kBindingSupported), args);
}

EFI_STATUS EFIAPI ProxyStart(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller,
                             EFI_DEVICE_PATH_PROTOCOL* remaining) {
  auto& p = ProxyOf(self);
  const std::uint32_t args[] = {p.guest, p.machine->GuestHandle(controller), p.machine->GuestOf(remaining)};
  return p.owner->CallGuest(p.machine->Read32(p.guest + kBindingStart), args);
}

EFI_STATUS EFIAPI ProxyStop(EFI_DRIVER_BINDING_PROTOCOL* self, EFI_HANDLE controller, UINTN children,
                            EFI_HANDLE* childBuffer) {
  auto& p = ProxyOf(self);
  // The limit keeps the guest array at 1024 bytes or less and 4 * children far from a 32-bit
  // overflow. A count of zero is valid and may come with a null buffer.
  if (children > kMaxStopChildren || (children && !childBuffer)) return EFI_INVALID_PARAMETER;
  std::uint32_t buffer = 0;
  if (children) {
    // Platform handles are 8 bytes wide and guest handles 4, so the array cannot be passed as it
    // is. Handle i is translated and stored at buffer + 4 * i.
    buffer = p.machine->AllocateGuest(std::uint32_t(4 * children));
    if (!buffer) return EFI_OUT_OF_RESOURCES;
    for (UINTN i = 0; i < children; ++i) p.machine->Write32(buffer + 4 * std::uint32_t(i), p.machine->GuestHandle(childBuffer[i]));
  }
  const std::uint32_t args[] = {p.guest, p.machine->GuestHandle(controller), std::uint32_t(children), buffer};
  EFI_STATUS status = p.owner->CallGuest(p.machine->Read32(p.guest + kBindingStop), args);
  // The translated array lives only for this one call. FreePool takes a platform pointer, so the
  // guest address goes through Host first. With no children nothing was allocated and the guest
  // saw a null buffer.
  if (buffer) p.machine->Board().Mem().FreePool(p.machine->Host(buffer, 1));
  return status;
}

// The platform-side SPI variable store of a guest driver: the board's
// variable service keeps the flash in step through these members, which call
// the guest's. The data to write is copied into a runtime buffer of the
// guest's (the variable service runs after the boot services end too);
// addresses are handed over as the guest holds them, physical before the
// OS's virtual-address change and virtual after it.
struct SpiNvStoreProxy {
  // Has to stay first for the same reason as in BindingProxy: NvProxyOf casts the protocol pointer
  // to the whole structure.
  SPI_NV_STORE_PROTOCOL protocol;
  GuestUefi* owner;
  Ia32Machine* machine;
  std::uint32_t guest;
  std::uint32_t buffer;  // NVRAM_STORE_SIZE bytes of runtime data
};

SpiNvStoreProxy& NvProxyOf(SPI_NV_STORE_PROTOCOL* self) { return *reinterpret_cast<SpiNvStoreProxy*>(self); }

// A store address the platform holds (a firmware or virtual view pointer, as
// its variable driver would) as the guest's address; 0 when it has none.
std::uint32_t GuestAddress(Ia32Machine& m, UINTN address) {
  auto* pointer = reinterpret_cast<const void*>(address);
  // A virtual view pointer already has the numeric value the guest uses, so it passes unchanged if
  // it fits in 32 bits: 0xFFF00000 is kept, 0x100000000 gives 0. Other pointers are platform
  // pointers and are looked up in guest RAM.
  if (m.Board().Memory().IsVirtualViewPointer(pointer)) return address <= 0xFFFFFFFFu ? std::uint32_t(address) : 0;
  return m.GuestOf(pointer);
}

// The guest's own address of its runtime buffer: its virtual form once the
// OS has mapped the runtime ranges.
std::uint32_t GuestBuffer(Ia32Machine& m, std::uint32_t buffer) {
  // Until the OS has changed the address map, the address from the allocation is the right one.
  // Afterwards the result is 0 if the buffer has no virtual address or one above 4 GiB, and
  // NvProxyWrite then fails before touching memory.
  if (!m.Board().Memory().VirtualMapped()) return buffer;
  auto converted = m.Board().Memory().ConvertToVirtual(buffer);
  return converted && *converted <= 0xFFFFFFFFu ? std::uint32_t(*converted) : 0;
}

EFI_STATUS EFIAPI NvProxyEraseBlocks(SPI_NV_STORE_PROTOCOL* self, UINTN address, UINT32 size) {
  auto& p = NvProxyOf(self);
  std::uint32_t at = GuestAddress(*p.machine, address);
  // An address is needed here whatever the size is. This differs from NvProxyWrite, where size 0
  // is a request of its own.
  if (!at) return EFI_INVALID_PARAMETER;
  const std::uint32_t args[] = {p.guest, at, size};
  return p.owner->CallGuest(p.machine->Read32(p.guest + kNvEraseBlocks), args);
}

EFI_STATUS EFIAPI NvProxyWrite(SPI_NV_STORE_PROTOCOL* self, UINTN address, UINT32 size, VOID* buffer) {
  auto& p = NvProxyOf(self);
  std::uint32_t at = 0, data = 0;
  if (size) {
    // Size 0 only ends the request group: neither address nor buffer is used.
    at = GuestAddress(*p.machine, address);
    if (!at || !buffer) return EFI_INVALID_PARAMETER;
    // The guest's runtime buffer holds exactly NVRAM_STORE_SIZE bytes, so a longer write would run
    // past its end.
    if (size > NVRAM_STORE_SIZE) return EFI_BAD_BUFFER_SIZE;
    data = GuestBuffer(*p.machine, p.buffer);
    if (!data) return EFI_OUT_OF_RESOURCES;
    // The address may be a virtual one by now, so the copy goes through WriteBytes with the
    // guest's own address. It has to be done before the call, because the guest reads the data
    // from this buffer and not from the caller's.
    if (!p.machine->WriteBytes(data, buffer, size)) return EFI_OUT_OF_RESOURCES;
  }
  const std::uint32_t args[] = {p.guest, at, size, data};
  return p.owner->CallGuest(p.machine->Read32(p.guest + kNvWrite), args);
}

EFI_STATUS EFIAPI NvProxyFlushAll(SPI_NV_STORE_PROTOCOL* self) {
  auto& p = NvProxyOf(self);
  const std::uint32_t args[] = {p.guest};
  return p.owner->CallGuest(p.machine->Read32(p.guest + kNvFlushAll), args);
}

}  // namespace

// The tables come first because Load and Start hand out systemTable_. The constructor throws if
// guest RAM cannot hold them, and then no predicate has been set in the protocol database.
GuestUefi::GuestUefi(Ia32Machine& machine) : m_(machine) {
  BuildTables();
  // The guests' own interfaces are 32-bit tables: a host image must not call them.
  m_.Board().Protocols().SetUncallable([this](const void* interface) { return guestInterfaces_.count(interface) != 0; });
}

// The predicate set by the constructor captures this object, while the protocol database belongs
// to the board. It has to be cleared here or the database would call into a destroyed object.
GuestUefi::~GuestUefi() {
  DropKeyboardStartProxy(m_);
  m_.Board().Protocols().SetUncallable(nullptr);
}

// Runs after each CallGuest. With endBootOnFault_ off, the fault stays recorded in the machine for
// the caller to look at. With it on, the fault is reported first and then ends the boot as a halt
// that names the faulting image.
void GuestUefi::CheckFault() {
  if (!endBootOnFault_ || !m_.Faulted()) return;
  m_.Board().ReportFault("target", m_.Fault());
  EndBoot(EndKind::Halt, m_.Fault(), m_.FaultImage());
}

// The accessor names the image whose code is running. Calls nest: a driver's install can signal an
// event whose notify function belongs to a second driver. Saving and restoring the name makes the
// rest of the first driver's work count as its own again.
std::uint32_t GuestUefi::CallGuest(std::uint32_t function, std::span<const std::uint32_t> args) {
  std::string previous = m_.Accessor();
  m_.SetAccessor(m_.ImageAt(function));
  std::uint32_t status = m_.Call(function, args);
  m_.SetAccessor(previous);
  CheckFault();
  return status;
}

// The common end of every slot nobody has implemented. It adds the service to unserved_, fails the
// call with a message naming the calling image, and hands EFI_UNSUPPORTED back as the trap's
// result.
std::uint32_t GuestUefi::Unserved(const std::string& service) {
  std::string image = m_.CallerImage();
  unserved_.push_back(service);
  m_.FailCall("target mode: " + image + " calls " + service + ", not served yet", image);
  return EFI_UNSUPPORTED;
}

// Gives every 4-byte slot its own trap, so a call to an unimplemented member is reported by name
// and index. Callers overwrite the slots they serve afterwards. Returns 0 when guest RAM is
// exhausted.
std::uint32_t GuestUefi::StubTable(const std::string& name, unsigned members) {
  std::uint32_t table = m_.AllocateGuest(4 * members);
  if (!table) return 0;
  for (unsigned i = 0; i < members; ++i) {
    std::string member = name + " member " + std::to_string(i);
    // The lambda holds its own copy of the name, because the trap is used long after this loop has
    // ended.
    m_.Write32(table + 4 * i, m_.AddTrap(member, [this, member](Ia32Machine&) -> std::uint64_t { return Unserved(member); }));
  }
  return table;
}

// Turns a platform pointer into what the guest may use, trying the cheap answers first: the
// guest's own interface, the guest table behind a proxy, then a table built earlier. Tables are
// remembered by platform pointer, so repeated requests give the same guest address, and the first
// protocol asked for decides the table's contents.
std::uint32_t GuestUefi::GuestInterface(void* host, const EFI_GUID* protocol, const char* kind) {
  if (!host) return 0;
  // A guest installed this one and its bytes already are a 32-bit table in guest RAM. Another
  // guest that locates it gets the original address and calls it directly, with no trap between
  // them.
  if (guestInterfaces_.count(host)) return m_.GuestOf(host);
  // The platform sees a proxy here, but the guest has to get the table the proxy stands for, since
  // the proxy's members are platform code.
  if (auto it = proxies_.find(host); it != proxies_.end()) return it->second;
  if (auto it = platformTables_.find(host); it != platformTables_.end()) return it->second;
  std::uint32_t table = 0;
  if (protocol && std::memcmp(protocol, &kDevicePathGuid, sizeof(EFI_GUID)) == 0) {
    // A device path is data of the same bytes in both widths: the guest gets
    // a copy in its RAM, its nodes up to the end node.
    auto* bytes = static_cast<const std::uint8_t*>(host);
    // Each node starts with a type, a subtype and a 16-bit little-endian length that includes
    // these 4 bytes. A 12-byte node followed by the 4-byte end node moves length from 0 to 12 and
    // then to 16, which is the size copied.
    std::size_t length = 0;
    for (;;) {
      // The node header has to fit under the limit before its length is read, so a path without an
      // end node stops the walk here.
      if (length + 4 > kMaxDevicePathBytes) return 0;
      std::size_t node = bytes[length + 2] | std::size_t(bytes[length + 3]) << 8;
      // A length below 4 cannot cover the node's own header, and a length of 0 would keep the loop
      // at the same node for good.
      if (node < 4 || length + node > kMaxDevicePathBytes) return 0;
      // Only subtype 0xFF ends the whole path. Type 0x7F with subtype 0x01 just separates two
      // instances, so a path with several instances is copied in full.
      bool end = bytes[length] == 0x7F && bytes[length + 1] == 0xFF;
      length += node;
      if (end) break;
    }
    table = m_.AllocateGuest(std::uint32_t(length));
    if (table) std::memcpy(m_.Host(table, std::uint32_t(length)), bytes, length);
    platformTables_[host] = table;
    return table;
  }
  if (protocol && std::memcmp(protocol, &kSimpleFileSystemGuid, sizeof(EFI_GUID)) == 0) {
    table = GuestFileSystem(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*>(host));
    platformTables_[host] = table;
    return table;
  }
  // Recognized by its address and not by GUID, so it is found even when the caller passes no
  // protocol.
  if (host == m_.Board().Pcd().Protocol()) {
    // The PCD getters and fixed-width setters of the platform's database; the rest not served.
    constexpr unsigned members = sizeof(PCD_PROTOCOL) / sizeof(void*);
    table = StubTable("PCD protocol", members);
    auto serve = [&](std::size_t offset, const char* name, Ia32Machine::Service service) {
      // The PCD protocol has no table header, so Slot cannot be used: the offset divided by the
      // platform's pointer size is the index. Get8 at offset 8 is member 1 and goes to guest
      // offset 4.
      m_.Write32(table + 4 * std::uint32_t(offset / sizeof(void*)), m_.AddTrap(name, std::move(service)));
    };
    auto get = [](std::size_t width) {
      return [width](Ia32Machine& m) -> std::uint64_t {
        return m.Board().Pcd().Read(nullptr, m.Arg(0), width, m.CallerImage());
      };
    };
    serve(offsetof(PCD_PROTOCOL, Get8), "PCD Get8", get(1));
    serve(offsetof(PCD_PROTOCOL, Get16), "PCD Get16", get(2));
    serve(offsetof(PCD_PROTOCOL, Get32), "PCD Get32", get(4));
    serve(offsetof(PCD_PROTOCOL, Get64), "PCD Get64", get(8));
    // Any nonzero stored byte becomes 1, so a stored 2 is returned as TRUE in its usual form.
    serve(offsetof(PCD_PROTOCOL, GetBool), "PCD GetBool", [](Ia32Machine& m) -> std::uint64_t {
      return m.Board().Pcd().Read(nullptr, m.Arg(0), 1, m.CallerImage()) != 0;
    });
    // A pointer token's slot is in guest RAM.
    serve(offsetof(PCD_PROTOCOL, GetPtr), "PCD GetPtr", [](Ia32Machine& m) -> std::uint64_t {
      return m.GuestOf(m.Board().Pcd().ReadPointer(nullptr, m.Arg(0), m.CallerImage()));
    });
    serve(offsetof(PCD_PROTOCOL, GetSize), "PCD GetSize", [](Ia32Machine& m) -> std::uint64_t {
      return m.Board().Pcd().ReadSize(nullptr, m.Arg(0), m.CallerImage());
    });
    // The setters of the fixed widths: (Token, Value), a UINT64 in two slots,
    // the narrower ones in one (cdecl widens them; the upper bits are not the
    // caller's and are dropped).
    auto set = [](PcdType type) {
      return [type](Ia32Machine& m) -> std::uint64_t {
        // Set64 finds the token in slot 0 and the value in slots 1 and 2. For Set8 a slot holding
        // 0xFFFFFF12 is cut to 0x12. A 32-bit value fills its slot and needs no mask.
        std::uint64_t value = type == PcdType::U64 ? m.Arg64(1) : m.Arg(1);
        if (type == PcdType::U8 || type == PcdType::Bool) value &= 0xFF;
        if (type == PcdType::U16) value &= 0xFFFF;
        return m.Board().Pcd().Write(nullptr, m.Arg(0), type, value, m.CallerImage());
      };
    };
    serve(offsetof(PCD_PROTOCOL, Set8), "PCD Set8", set(PcdType::U8));
    serve(offsetof(PCD_PROTOCOL, Set16), "PCD Set16", set(PcdType::U16));
    serve(offsetof(PCD_PROTOCOL, Set32), "PCD Set32", set(PcdType::U32));
    serve(offsetof(PCD_PROTOCOL, Set64), "PCD Set64", set(PcdType::U64));
    serve(offsetof(PCD_PROTOCOL, SetBool), "PCD SetBool", set(PcdType::Bool));
  } else {
    // Named by the protocol it was asked for (members count from 0).
    table = StubTable(protocol ? std::string(kind) + " " + GuidToString(*protocol) : "platform protocol at " + Hex(m_.GuestOf(host)),
                      kStubMembers);
    // Registered members replace the traps that StubTable put in. If two registrations name the
    // same slot, the later one wins, because it is written over the earlier. Fields are written
    // after members and would replace a member in the same slot.
    for (const auto& served : servedMembers_) {
      if (table && protocol && std::memcmp(&served.protocol, protocol, sizeof(EFI_GUID)) == 0 && served.member < kStubMembers)
        m_.Write32(table + 4 * served.member, m_.AddTrap(served.name, served.service));
    }
    for (const auto& field : servedFields_) {
      // A field slot holds data where a member slot holds a trap address. The callback gets the
      // platform's interface and returns the 32-bit value the guest will read from the slot.
      if (table && protocol && std::memcmp(&field.protocol, protocol, sizeof(EFI_GUID)) == 0 && field.slot < kStubMembers)
        m_.Write32(table + 4 * field.slot, field.value(host));
    }
  }
  platformTables_[host] = table;
  return table;
}

// Only records the service. It has an effect on tables built later, so it has to be registered
// before a guest first asks for the protocol: a table already in platformTables_ is returned as it
// is.
void GuestUefi::ServeMember(const EFI_GUID& protocol, unsigned member, std::string name, Ia32Machine::Service service) {
  servedMembers_.push_back({protocol, member, std::move(name), std::move(service)});
}

// As with members, this has to come before the first request. The value is computed once, when the
// table is built, so it suits fields that keep their value from then on.
void GuestUefi::ServeField(const EFI_GUID& protocol, unsigned slot, std::function<std::uint32_t(const void* host)> value) {
  servedFields_.push_back({protocol, slot, std::move(value)});
}

// The reverse of GuestInterface: finds the pointer that goes into the protocol database for a
// guest interface. A null guest interface gives null and is legal, since a protocol may be
// installed as a mere marker. Install therefore treats null as an error only when the guest's
// address was not 0.
void* GuestUefi::HostInterfaceFor(const EFI_GUID& protocol, std::uint32_t guest) {
  if (guest == 0) return nullptr;
  void* host = m_.Host(guest, 1);
  if (!host) return nullptr;
  // One proxy for each guest address. Installing the same interface again has to give the same
  // platform pointer, because the database identifies an interface by it when it is uninstalled.
  if (auto it = proxyOf_.find(guest); it != proxyOf_.end()) return it->second;
  if (std::memcmp(&protocol, &kSpiNvStoreGuid, sizeof protocol) == 0) return SpiNvStoreProxyFor(guest);
  // Interfaces the board's own services call get a platform-side proxy.
  void* (*proxyFor)(GuestUefi&, Ia32Machine&, std::uint32_t) = nullptr;
  if (std::memcmp(&protocol, &kGraphicsOutputGuid, sizeof protocol) == 0) proxyFor = &GraphicsOutputProxy;
  if (std::memcmp(&protocol, &kKeyboardStartGuid, sizeof protocol) == 0) proxyFor = &KeyboardStartProxy;
  if (std::memcmp(&protocol, &kTextInputExGuid, sizeof protocol) == 0) proxyFor = &TextInputExProxy;
  if (proxyFor) {
    void* proxy = proxyFor(*this, m_, guest);
    // Both directions are recorded together: proxies_ leads GuestInterface back to the guest's
    // table, and proxyOf_ finds the proxy again at an uninstall. A proxy that could not be made is
    // not recorded, and Install reports it as an invalid parameter.
    if (proxy) proxies_[proxy] = guest, proxyOf_[guest] = proxy;
    return proxy;
  }
  // Other protocols go into the database as the guest's own bytes. Install lists them in
  // guestInterfaces_, which the predicate from the constructor uses to keep platform images from
  // calling them.
  if (std::memcmp(&protocol, &kDriverBindingGuid, sizeof protocol) != 0) return host;
  if (!m_.Host(guest, kBindingHandle + 4)) return nullptr;
  // The database and both maps keep pointers to the proxy, so it goes into the board's static
  // memory and not into pool. The version and handles are copied into it here, while the function
  // addresses stay in guest RAM until a call needs them.
  auto* proxy = static_cast<BindingProxy*>(m_.Board().AllocateStatic(sizeof(BindingProxy)));
  new (proxy) BindingProxy{{&ProxySupported, &ProxyStart, &ProxyStop, m_.Read32(guest + kBindingVersion),
                            m_.HostHandle(m_.Read32(guest + kBindingImageHandle)),
                            m_.HostHandle(m_.Read32(guest + kBindingHandle))},
                           this, &m_, guest};
  proxies_[proxy] = guest;
  proxyOf_[guest] = proxy;
  return proxy;
}

// Builds the proxy in the order check, buffer, structure, maps, so a failure returns null before
// anything is registered. The two reserved fields fill the bytes between the signature and the
// first member: 4 to 36, then 36 to 40, which is kNvEraseBlocks.
void* GuestUefi::SpiNvStoreProxyFor(std::uint32_t guest) {
  // The identifying fields and the HOB copy are the driver's once it has
  // installed the interface; the members are the proxy's.
  if (!m_.Host(guest, kNvSize)) return nullptr;
  std::uint32_t buffer = m_.AllocateGuest(NVRAM_STORE_SIZE, EfiRuntimeServicesData);
  if (!buffer) return nullptr;
  auto* proxy = static_cast<SpiNvStoreProxy*>(m_.Board().AllocateStatic(sizeof(SpiNvStoreProxy)));
  new (proxy) SpiNvStoreProxy{{}, this, &m_, guest, buffer};
  proxy->protocol.Signature = m_.Read32(guest);
  std::memcpy(proxy->protocol.Reserved0, m_.Host(guest + kNvReserved0, sizeof proxy->protocol.Reserved0),
              sizeof proxy->protocol.Reserved0);
  proxy->protocol.Reserved1 = m_.Read32(guest + kNvReserved1);
  proxy->protocol.EraseBlocks = &NvProxyEraseBlocks;
  proxy->protocol.Write = &NvProxyWrite;
  proxy->protocol.FlushAll = &NvProxyFlushAll;
  // The bytes are copied once, so the driver has to have filled in its HOB copy before it installs
  // the interface.
  std::memcpy(proxy->protocol.NvramHobCopy, m_.Host(guest + kNvHobCopy, NVRAM_HOB_COPY_SIZE), NVRAM_HOB_COPY_SIZE);
  proxies_[proxy] = guest;
  proxyOf_[guest] = proxy;
  return proxy;
}

// Looks up the pointer Install gave to the database without making a new one. HostInterfaceFor
// would not do for this, because it would build a proxy for an interface that was never installed.
void* GuestUefi::InstalledInterface(const EFI_GUID&, std::uint32_t guest) const {
  if (auto it = proxyOf_.find(guest); it != proxyOf_.end()) return it->second;
  return guest ? m_.Host(guest, 1) : nullptr;
}

// The shared path of both install services. A successful install either leaves the guest's own
// bytes in the database and lists them in guestInterfaces_, or leaves a proxy there. Proxies stay
// out of that set because platform code has to be able to call them.
EFI_STATUS GuestUefi::Install(EFI_HANDLE* handle, const EFI_GUID& protocol, std::uint32_t guest) {
  void* interface = HostInterfaceFor(protocol, guest);
  if (guest && !interface) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = m_.Board().Protocols().InstallProtocolInterface(handle, &protocol, interface);
  if (status == EFI_SUCCESS && interface && !proxies_.count(interface)) guestInterfaces_.insert(interface);
  // The handle a binding names may be the one this install made.
  if (status == EFI_SUCCESS && proxies_.count(interface) &&
      std::memcmp(&protocol, &kDriverBindingGuid, sizeof protocol) == 0) {
    auto* proxy = static_cast<BindingProxy*>(interface);
    // Reads both handles from the guest's binding again and replaces the ones the proxy took when
    // it was built, before the install.
    proxy->binding.ImageHandle = m_.HostHandle(m_.Read32(guest + kBindingImageHandle));
    proxy->binding.DriverBindingHandle = m_.HostHandle(m_.Read32(guest + kBindingHandle));
  }
  return status;
}

// Rebuilds the guest's list from the platform's. It runs when the tables are built, after a guest
// installs a table and before an image starts, so tables the platform added in between also show
// up.
void GuestUefi::SyncConfigurationTables() {
  // The guest's copy of the system table's configuration tables.
  auto entries = m_.Board().ConfigTables().Entries();
  if (entries.size() > configCapacity_) {
    // The 8 spare entries save an allocation for each new table. With 3 entries the array gets
    // room for 11, or 220 bytes, and the next allocation comes only with the twelfth.
    configCapacity_ = std::uint32_t(entries.size()) + 8;
    configTables_ = m_.AllocateGuest(configCapacity_ * kConfigEntrySize);
  }
  std::uint32_t count = 0;
  for (const auto& entry : entries) {
    // A table of services is the platform's 64-bit one: the guest gets its
    // own, whose members trap. Data tables (the HOB list, the ESRT) read the
    // same in both widths.
    std::uint32_t table = entry.VendorTable == m_.Board().DxeServices() ? GuestDxeServices() : m_.GuestOf(entry.VendorTable);
    // A skipped entry does not advance count, so the guest's array has no gaps and its count may
    // be lower than the platform's. An entry whose table is null is kept with address 0. Without
    // an array, everything is skipped and the guest sees zero tables.
    if (!configTables_ || (entry.VendorTable && !table)) continue;  // a table the guest cannot address
    std::uint32_t at = configTables_ + kConfigEntrySize * count++;
    std::memcpy(m_.Host(at, sizeof(EFI_GUID)), &entry.VendorGuid, sizeof(EFI_GUID));
    m_.Write32(at + 16, table);
  }
  m_.Write32(systemTable_ + kStTableEntries, count);
  m_.Write32(systemTable_ + kStConfigTable, configTables_);
}

// Built on first use and then reused, because SyncConfigurationTables asks for it on each pass and
// the guest may have kept the address.
std::uint32_t GuestUefi::GuestDxeServices() {
  if (dxeServices_) return dxeServices_;
  constexpr unsigned members = std::size(kDxeServiceNames);
  dxeServices_ = m_.AllocateGuest(kTableHeaderSize + 4 * members);
  if (!dxeServices_) return 0;
  const EFI_TABLE_HEADER& host = m_.Board().DxeServices()->Hdr;
  std::memcpy(m_.Host(dxeServices_, 8), &host.Signature, 8);
  m_.Write32(dxeServices_ + 8, host.Revision);
  // The signature and revision are the platform's, but the size is that of the guest's layout: 24
  // + 4 * 18 = 96 bytes, where the platform's table has 24 + 8 * 18 = 168.
  m_.Write32(dxeServices_ + 12, kTableHeaderSize + 4 * members);
  for (unsigned i = 0; i < members; ++i) {
    std::string name = kDxeServiceNames[i];
    m_.Write32(dxeServices_ + kTableHeaderSize + 4 * i,
               m_.AddTrap(name, [this, name](Ia32Machine&) -> std::uint64_t { return Unserved(name); }));
  }
  // The memory-space calls whose arguments are all numbers go to the
  // platform's own entries (64-bit values take two stack slots).
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(dxeServices_ + kTableHeaderSize + 4 * Slot<EFI_DXE_SERVICES>(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  // The type takes slot 0, so the base starts at slot 1, the length at slot 3 and the capabilities
  // at slot 5. The two services below have no type argument, and their 64-bit values start at
  // slots 0, 2 and 4.
  serve(offsetof(EFI_DXE_SERVICES, AddMemorySpace), "AddMemorySpace", [](Ia32Machine& m) -> std::uint64_t {
    return m.Board().DxeServices()->AddMemorySpace(EFI_GCD_MEMORY_TYPE(m.Arg(0)), m.Arg64(1), m.Arg64(3), m.Arg64(5));
  });
  serve(offsetof(EFI_DXE_SERVICES, SetMemorySpaceAttributes), "SetMemorySpaceAttributes",
        [](Ia32Machine& m) -> std::uint64_t {
    return m.Board().DxeServices()->SetMemorySpaceAttributes(m.Arg64(0), m.Arg64(2), m.Arg64(4));
  });
  serve(offsetof(EFI_DXE_SERVICES, SetMemorySpaceCapabilities), "SetMemorySpaceCapabilities",
        [](Ia32Machine& m) -> std::uint64_t {
    return m.Board().DxeServices()->SetMemorySpaceCapabilities(m.Arg64(0), m.Arg64(2), m.Arg64(4));
  });
  return dxeServices_;
}

// The order matters: allocate all three tables, fill in headers and links, put a trap in each
// slot, then let the Serve functions overwrite theirs. Serving first would lose those entries to
// the default traps.
void GuestUefi::BuildTables() {
  Platform& p = m_.Board();
  constexpr unsigned bootMembers = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  // The platform's table is 136 bytes, so (136 - 24) / 8 = 14 services, and the guest's table
  // takes 24 + 4 * 14 = 80 bytes.
  constexpr unsigned runtimeMembers = (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  std::uint32_t bs = m_.AllocateGuest(kTableHeaderSize + 4 * bootMembers);
  // The system table and the runtime services stay at runtime, as the
  // platform's own do.
  std::uint32_t rt = m_.AllocateGuest(kTableHeaderSize + 4 * runtimeMembers, EfiRuntimeServicesData);
  systemTable_ = m_.AllocateGuest(kSystemTableSize, EfiRuntimeServicesData);
  // No guest could run without these tables, so this is an exception and not a status a caller
  // could pass over.
  if (!bs || !rt || !systemTable_) throw std::runtime_error("no guest RAM for the UEFI tables");

  // Signature and revision are copied so the guest recognizes the table, while the size has to
  // describe the guest's narrower layout.
  auto header = [&](std::uint32_t at, const EFI_TABLE_HEADER& host, std::uint32_t size) {
    std::memcpy(m_.Host(at, 8), &host.Signature, 8);
    m_.Write32(at + 8, host.Revision);
    m_.Write32(at + 12, size);
  };
  header(bs, p.BootServices()->Hdr, kTableHeaderSize + 4 * bootMembers);
  header(rt, p.RuntimeServicesTable()->Hdr, kTableHeaderSize + 4 * runtimeMembers);
  header(systemTable_, p.SystemTable()->Hdr, kSystemTableSize);
  m_.Write32(systemTable_ + kStBootServices, bs);
  m_.Write32(systemTable_ + kStRuntimeServices, rt);
  // Has to run before the next three writes, which take the console addresses from conIn_, conOut_
  // and stdErr_.
  ServeTextConsoles();
  m_.Write32(systemTable_ + kStConIn, conIn_);
  m_.Write32(systemTable_ + kStConOut, conOut_);
  m_.Write32(systemTable_ + kStStdErr, stdErr_);

  // The name is captured by value, since the trap outlives this loop. A service no Serve function
  // takes over keeps this trap and is reported when a guest calls it.
  for (unsigned i = 0; i < bootMembers; ++i) {
    std::string name = BootServiceName(i);
    m_.Write32(bs + kTableHeaderSize + 4 * i, m_.AddTrap(name, [this, name](Ia32Machine&) -> std::uint64_t { return Unserved(name); }));
  }
  for (unsigned i = 0; i < runtimeMembers; ++i) {
    std::string name = kRuntimeServiceNames[i];
    m_.Write32(rt + kTableHeaderSize + 4 * i, m_.AddTrap(name, [this, name](Ia32Machine&) -> std::uint64_t { return Unserved(name); }));
  }
  ServeBootServices(bs);
  ServeProtocolServices(bs);
  ServeRuntimeServices(rt);
  ServeEventServices(bs);
  SyncConfigurationTables();
}

void GuestUefi::ServeBootServices(std::uint32_t bs) {
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(bs + kTableHeaderSize + 4 * Slot<EFI_BOOT_SERVICES>(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  serve(offsetof(EFI_BOOT_SERVICES, RaiseTPL), "RaiseTPL", [](Ia32Machine& m) -> std::uint64_t {
    return m.Board().Events().RaiseTpl(m.Arg(0));
  });
  serve(offsetof(EFI_BOOT_SERVICES, RestoreTPL), "RestoreTPL", [](Ia32Machine& m) -> std::uint64_t {
    m.Board().Events().RestoreTpl(m.Arg(0));
    return 0;
  });
  serve(offsetof(EFI_BOOT_SERVICES, AllocatePool), "AllocatePool", [](Ia32Machine& m) -> std::uint64_t {
    // The guest's result pointer is checked before allocating. With the order reversed, a bad
    // pointer would leave a pool block whose address nobody has.
    if (!m.Host(m.Arg(2), 4)) return EFI_INVALID_PARAMETER;
    std::uint32_t buffer = m.AllocateGuest(m.Arg(1), EFI_MEMORY_TYPE(m.Arg(0)));
    if (!buffer) return EFI_OUT_OF_RESOURCES;
    m.Write32(m.Arg(2), buffer);
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_BOOT_SERVICES, FreePool), "FreePool", [](Ia32Machine& m) -> std::uint64_t {
    // The pool works with platform pointers, so the guest's address is translated first. An
    // address outside guest RAM is refused here and does not reach the pool.
    std::uint8_t* host = m.Host(m.Arg(0), 1);
    return host ? m.Board().Mem().FreePool(host, m.CallerImage()) : EFI_INVALID_PARAMETER;
  });
  serve(offsetof(EFI_BOOT_SERVICES, AllocatePages), "AllocatePages", [](Ia32Machine& m) -> std::uint64_t {
    // (Type, MemoryType, Pages, EFI_PHYSICAL_ADDRESS* Memory): the address is 64 bits in both widths.
    std::uint32_t at = m.Arg(3);
    std::uint8_t* memory = m.Host(at, 8);
    if (!memory) return EFI_INVALID_PARAMETER;
    EFI_PHYSICAL_ADDRESS address = 0;
    std::memcpy(&address, memory, 8);
    // A request for any address becomes one with a maximum of 0xFFFFFFFF, and a higher maximum
    // such as 0x120000000 is lowered to the same value. A request for an exact address passes
    // unchanged.
    EFI_ALLOCATE_TYPE type = EFI_ALLOCATE_TYPE(m.Arg(0));
    // Guest memory ends at 4 GiB: any address is taken below it.
    if (type == AllocateAnyPages) type = AllocateMaxAddress, address = 0xFFFFFFFFu;
    else if (type == AllocateMaxAddress && address > 0xFFFFFFFFu) address = 0xFFFFFFFFu;
    // The address is copied back only on success, so a failed request leaves the guest's variable
    // as it was.
    EFI_STATUS status = m.Board().Mem().AllocatePages(type, EFI_MEMORY_TYPE(m.Arg(1)), m.Arg(2), &address);
    if (status == EFI_SUCCESS) std::memcpy(memory, &address, 8);
    return status;
  });
  serve(offsetof(EFI_BOOT_SERVICES, FreePages), "FreePages", [](Ia32Machine& m) -> std::uint64_t {
    // The 64-bit address fills slots 0 and 1 even in 32-bit code, which puts the page count in
    // slot 2.
    return m.Board().Mem().FreePages(m.Arg64(0), m.Arg(2));
  });
  serve(offsetof(EFI_BOOT_SERVICES, Stall), "Stall", [](Ia32Machine& m) -> std::uint64_t {
    return m.Board().BootServices()->Stall(m.Arg(0));
  });
  serve(offsetof(EFI_BOOT_SERVICES, CopyMem), "CopyMem", ServeCopyMem);
  serve(offsetof(EFI_BOOT_SERVICES, SetMem), "SetMem", ServeSetMem);
  serve(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable), "InstallConfigurationTable",
        [this](Ia32Machine& m) -> std::uint64_t {
    const EFI_GUID* guid = Guid(m, m.Arg(0));
    if (!guid) return EFI_INVALID_PARAMETER;
    // In UEFI a null table removes the entry for its GUID, so null has to be passed on. Only a
    // nonzero address outside guest RAM is an error.
    void* table = m.Arg(1) ? m.Host(m.Arg(1), 1) : nullptr;
    if (m.Arg(1) && !table) return EFI_INVALID_PARAMETER;
    EFI_STATUS status = m.Board().ConfigTables().Install(guid, table);
    // The guest may read its system table as soon as this call returns, so its copy is brought up
    // to date here and not left until the next Start.
    SyncConfigurationTables();
    return status;
  });
}

void GuestUefi::ServeProtocolServices(std::uint32_t bs) {
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(bs + kTableHeaderSize + 4 * Slot<EFI_BOOT_SERVICES>(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  // The protocol database names the calling image in its trace, as the
  // platform's own thunks do.
  struct Caller {
    // The constructor puts the calling image's name into the database and the destructor puts the
    // old name back, on whichever return path is taken. This also holds for nested calls, for
    // example when an install runs a notify function that calls the database itself.
    Caller(Ia32Machine& m) : db(m.Board().Protocols()), previous(db.ExchangeCaller(m.CallerImage())) {}
    ~Caller() { db.ExchangeCaller(previous); }
    ProtocolDatabase& db;
    std::string previous;
  };
  serve(offsetof(EFI_BOOT_SERVICES, LocateProtocol), "LocateProtocol", [this](Ia32Machine& m) -> std::uint64_t {
    const EFI_GUID* protocol = Guid(m, m.Arg(0));
    // The registration is optional. An absent one is passed on as null, while a value that matches
    // no known handle is refused, so it cannot turn into a search without a registration.
    void* registration = m.Arg(1) ? m.HostHandle(m.Arg(1)) : nullptr;
    if (!protocol || !m.Host(m.Arg(2), 4) || (m.Arg(1) && !registration)) return EFI_INVALID_PARAMETER;
    Caller caller(m);
    void* interface = nullptr;
    EFI_STATUS status = m.Board().Protocols().LocateProtocol(protocol, registration, &interface);
    m.Write32(m.Arg(2), status == EFI_SUCCESS ? GuestInterface(interface, protocol) : 0);
    return status;
  });
  serve(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify), "RegisterProtocolNotify",
        [](Ia32Machine& m) -> std::uint64_t {
    // (Protocol, Event, Registration*): the registration is opaque, a 32-bit value as handles are.
    const EFI_GUID* protocol = Guid(m, m.Arg(0));
    EFI_EVENT event = static_cast<EFI_EVENT>(m.HostHandle(m.Arg(1)));
    if (!protocol || !event || !m.Host(m.Arg(2), 4)) return EFI_INVALID_PARAMETER;
    Caller caller(m);
    void* registration = nullptr;
    EFI_STATUS status = m.Board().Protocols().RegisterProtocolNotify(protocol, event, &registration);
    m.Write32(m.Arg(2), status == EFI_SUCCESS ? m.GuestHandle(registration) : 0);
    return status;
  });
  serve(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer), "LocateHandleBuffer", [](Ia32Machine& m) -> std::uint64_t {
    // (SearchType, Protocol, SearchKey, NoHandles*, Buffer**): the buffer of 32-bit handles is guest pool.
    EFI_LOCATE_SEARCH_TYPE type = EFI_LOCATE_SEARCH_TYPE(m.Arg(0));
    const EFI_GUID* protocol = m.Arg(1) ? Guid(m, m.Arg(1)) : nullptr;
    void* key = m.Arg(2) ? m.HostHandle(m.Arg(2)) : nullptr;
    std::uint32_t countAt = m.Arg(3), bufferAt = m.Arg(4);
    // For both optional arguments, given but not translatable is an error and absent is not.
    // Without this, a bad GUID address would reach the search as a null protocol.
    if ((m.Arg(1) && !protocol) || (m.Arg(2) && !key) || !m.Host(countAt, 4) || !m.Host(bufferAt, 4))
      return EFI_INVALID_PARAMETER;
    Caller caller(m);
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    EFI_STATUS status = m.Board().Protocols().LocateHandleBuffer(type, protocol, key, &count, &handles);
    // Both results are cleared before the status is looked at, so on each later failure the guest
    // finds a count of 0 and no buffer.
    m.Write32(countAt, 0);
    m.Write32(bufferAt, 0);
    if (status != EFI_SUCCESS) return status;
    std::uint32_t buffer = m.AllocateGuest(std::uint32_t(4 * count));
    if (buffer)
      for (UINTN i = 0; i < count; ++i) m.Write32(buffer + 4 * std::uint32_t(i), m.GuestHandle(handles[i]));
    // The platform's array is freed whether or not the guest's could be allocated, so the
    // allocation failure is returned only after this line.
    if (handles) m.Board().Mem().FreePool(handles);
    if (!buffer) return EFI_OUT_OF_RESOURCES;
    m.Write32(countAt, std::uint32_t(count));
    m.Write32(bufferAt, buffer);
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_BOOT_SERVICES, HandleProtocol), "HandleProtocol", [this](Ia32Machine& m) -> std::uint64_t {
    const EFI_GUID* protocol = Guid(m, m.Arg(1));
    EFI_HANDLE handle = m.HostHandle(m.Arg(0));
    if (!protocol || !handle || !m.Host(m.Arg(2), 4)) return EFI_INVALID_PARAMETER;
    Caller caller(m);
    void* interface = nullptr;
    EFI_STATUS status = m.Board().Protocols().HandleProtocol(handle, protocol, &interface);
    m.Write32(m.Arg(2), status == EFI_SUCCESS ? GuestInterface(interface, protocol) : 0);
    return status;
  });
  serve(offsetof(EFI_BOOT_SERVICES, OpenProtocol), "OpenProtocol", [this](Ia32Machine& m) -> std::uint64_t {
    // (Handle, Protocol, Interface**, AgentHandle, ControllerHandle, Attributes)
    const EFI_GUID* protocol = Guid(m, m.Arg(1));
    EFI_HANDLE handle = m.HostHandle(m.Arg(0));
    if (!protocol || !handle) return EFI_INVALID_PARAMETER;
    // The interface pointer may be null when the caller only tests for a protocol. The platform
    // then gets null too, and nothing is written to the guest.
    std::uint32_t out = m.Arg(2);
    if (out && !m.Host(out, 4)) return EFI_INVALID_PARAMETER;
    Caller caller(m);
    void* interface = nullptr;
    EFI_STATUS status = m.Board().Protocols().OpenProtocol(handle, protocol, out ? &interface : nullptr,
                                                           m.HostHandle(m.Arg(3)), m.HostHandle(m.Arg(4)), m.Arg(5));
    if (out) m.Write32(out, status == EFI_SUCCESS ? GuestInterface(interface, protocol) : 0);
    return status;
  });
  serve(offsetof(EFI_BOOT_SERVICES, CloseProtocol), "CloseProtocol", [](Ia32Machine& m) -> std::uint64_t {
    const EFI_GUID* protocol = Guid(m, m.Arg(1));
    EFI_HANDLE handle = m.HostHandle(m.Arg(0));
    if (!protocol || !handle) return EFI_INVALID_PARAMETER;
    Caller caller(m);
    return m.Board().Protocols().CloseProtocol(handle, protocol, m.HostHandle(m.Arg(2)), m.HostHandle(m.Arg(3)));
  });
  serve(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface), "InstallProtocolInterface",
        [this](Ia32Machine& m) -> std::uint64_t {
    // (Handle*, Protocol, InterfaceType, Interface)
    std::uint32_t handleAt = m.Arg(0);
    const EFI_GUID* protocol = Guid(m, m.Arg(1));
    if (!m.Host(handleAt, 4) || !protocol || m.Arg(2) != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
    // The handle is both input and output. Zero asks for a new handle, while a nonzero value has
    // to be known already. Refusing an unknown one keeps the interface from landing on a fresh
    // handle the guest did not ask for.
    std::uint32_t given = m.Read32(handleAt);
    EFI_HANDLE handle = given ? m.HostHandle(given) : nullptr;
    if (given && !handle) return EFI_INVALID_PARAMETER;
    Caller caller(m);
    std::uint32_t interface = m.Arg(3);
    EFI_STATUS status = Install(&handle, *protocol, interface);
    if (status != EFI_SUCCESS) return status;
    std::uint32_t guestHandle = m.GuestHandle(handle);
    m.Write32(handleAt, guestHandle);
    // Called once the new handle is in guest RAM, with the guest's forms of the handle and the
    // interface.
    if (onInstall) onInstall(*protocol, guestHandle, interface);
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface), "UninstallProtocolInterface",
        [this](Ia32Machine& m) -> std::uint64_t {
    const EFI_GUID* protocol = Guid(m, m.Arg(1));
    EFI_HANDLE handle = m.HostHandle(m.Arg(0));
    if (!protocol || !handle) return EFI_INVALID_PARAMETER;
    Caller caller(m);
    // For a proxied protocol the database holds the proxy and not the guest's bytes, so the
    // guest's address is first turned into the pointer that was installed.
    return m.Board().Protocols().UninstallProtocolInterface(handle, protocol, InstalledInterface(*protocol, m.Arg(2)));
  });
  serve(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces), "InstallMultipleProtocolInterfaces",
        [this](Ia32Machine& m) -> std::uint64_t {
    std::uint32_t handleAt = m.Arg(0);
    if (!m.Host(handleAt, 4)) return EFI_INVALID_PARAMETER;
    std::uint32_t given = m.Read32(handleAt);
    EFI_HANDLE handle = given ? m.HostHandle(given) : nullptr;
    if (given && !handle) return EFI_INVALID_PARAMETER;
    // The list up to its NULL, read whole before anything is installed.
    std::vector<std::pair<const EFI_GUID*, std::uint32_t>> pairs;
    // Slot 0 is the handle, so GUIDs are in slots 1, 3, 5 and their interfaces in slots 2, 4, 6.
    // The terminating null is looked for only in GUID positions, because a null interface is a
    // legal value.
    for (unsigned i = 1;; i += 2) {
      std::uint32_t at = m.Arg(i);
      if (at == 0) break;
      // A list of 32 pairs with its null in slot 65 is accepted, and a further GUID there is
      // refused. Nothing has been installed at this point, so there is nothing to undo.
      if (pairs.size() == kMaxInstallPairs || !Guid(m, at)) return EFI_INVALID_PARAMETER;
      pairs.emplace_back(Guid(m, at), m.Arg(i + 1));
    }
    Caller caller(m);
    std::size_t done = 0;
    EFI_STATUS status = EFI_SUCCESS;
    // The counter also moves past the pair that failed. If the third install fails, done is 3, and
    // the undo loop with i + 1 < done removes pairs 0 and 1 only, leaving out the one that was
    // never installed.
    for (; done < pairs.size() && status == EFI_SUCCESS; ++done) status = Install(&handle, *pairs[done].first, pairs[done].second);
    if (status != EFI_SUCCESS) {
      // All or nothing: what this call installed goes again.
      for (std::size_t i = 0; i + 1 < done; ++i)
        m.Board().Protocols().UninstallProtocolInterface(handle, pairs[i].first,
                                                         InstalledInterface(*pairs[i].first, pairs[i].second));
      return status;
    }
    std::uint32_t guestHandle = m.GuestHandle(handle);
    // The handle is written and the hook runs only after the whole list is installed, so nobody is
    // told about an interface that is taken back again.
    m.Write32(handleAt, guestHandle);
    if (onInstall)
      for (const auto& [protocol, interface] : pairs) onInstall(*protocol, guestHandle, interface);
    return EFI_SUCCESS;
  });
}

// The platform calls this with a Notify record as context. The guest's function gets the event in
// its 32-bit form and the context it gave when it created the event. A notify function has no
// result, so the value from CallGuest is dropped.
void EFIAPI GuestUefi::NotifyThunk(EFI_EVENT event, void* context) {
  auto& notify = *static_cast<Notify*>(context);
  Ia32Machine& m = notify.owner->m_;
  const std::uint32_t args[] = {m.GuestHandle(event), notify.context};
  notify.owner->CallGuest(notify.function, args);
}

void GuestUefi::ServeEventServices(std::uint32_t bs) {
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(bs + kTableHeaderSize + 4 * Slot<EFI_BOOT_SERVICES>(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  // Events are opaque to the guest: 32-bit values as handles are. A guest
  // notify function is called through the platform's notify thunk. Signal,
  // close, check and timers go to the platform's own table entries (the
  // livelock guard sees the same progress as on the host).
  auto create = [this](Ia32Machine& m, bool ex) -> std::uint64_t {
    // (Type, NotifyTpl, NotifyFunction, NotifyContext, [EventGroup,] Event*)
    std::uint32_t eventAt = m.Arg(ex ? 5 : 4);
    // Only CreateEventEx has a group, in slot 4, which moves the event pointer from slot 4 to slot
    // 5. A null group is allowed, and a group address outside guest RAM is refused.
    const EFI_GUID* group = nullptr;
    if (ex && m.Arg(4)) {
      group = Guid(m, m.Arg(4));
      if (!group) return EFI_INVALID_PARAMETER;
    }
    if (!m.Host(eventAt, 4)) return EFI_INVALID_PARAMETER;
    EFI_EVENT_NOTIFY notify = nullptr;
    void* context = nullptr;
    if (m.Arg(2)) {
      // The platform keeps the record's address as the event's context. Holding the record through
      // a unique_ptr keeps that address valid when notifies_ grows.
      notifies_.push_back(std::make_unique<Notify>(Notify{this, m.Arg(2), m.Arg(3)}));
      notify = &NotifyThunk;
      context = notifies_.back().get();
    }
    EFI_EVENT event = nullptr;
    EFI_STATUS status =
        m.Board().Events().CreateEvent(m.Arg(0), m.Arg(1), notify, context, group, &event, ex, m.CallerImage());
    if (status == EFI_SUCCESS) m.Write32(eventAt, m.GuestHandle(event));
    return status;
  };
  // The traps take their own copy of create, because they run after this function has returned and
  // its locals are gone.
  serve(offsetof(EFI_BOOT_SERVICES, CreateEvent), "CreateEvent", [create](Ia32Machine& m) { return create(m, false); });
  serve(offsetof(EFI_BOOT_SERVICES, CreateEventEx), "CreateEventEx", [create](Ia32Machine& m) { return create(m, true); });
  auto event = [](Ia32Machine& m, unsigned index) { return static_cast<EFI_EVENT>(m.HostHandle(m.Arg(index))); };
  serve(offsetof(EFI_BOOT_SERVICES, SignalEvent), "SignalEvent", [event](Ia32Machine& m) -> std::uint64_t {
    return m.Board().BootServices()->SignalEvent(event(m, 0));
  });
  serve(offsetof(EFI_BOOT_SERVICES, CloseEvent), "CloseEvent", [event](Ia32Machine& m) -> std::uint64_t {
    return m.Board().BootServices()->CloseEvent(event(m, 0));
  });
  serve(offsetof(EFI_BOOT_SERVICES, CheckEvent), "CheckEvent", [event](Ia32Machine& m) -> std::uint64_t {
    return m.Board().BootServices()->CheckEvent(event(m, 0));
  });
  serve(offsetof(EFI_BOOT_SERVICES, SetTimer), "SetTimer", [event](Ia32Machine& m) -> std::uint64_t {
    // (Event, Type, UINT64 TriggerTime)
    return m.Board().BootServices()->SetTimer(event(m, 0), EFI_TIMER_DELAY(m.Arg(1)), m.Arg64(2));
  });
}

void GuestUefi::ServeRuntimeServices(std::uint32_t rt) {
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(rt + kTableHeaderSize + 4 * Slot<EFI_RUNTIME_SERVICES>(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  // A variable name: NUL-terminated UCS-2 inside guest RAM.
  auto name = [](Ia32Machine& m, std::uint32_t at) -> const CHAR16* {
    // The range up to and including the next character is checked before that character is read,
    // so the walk cannot leave guest RAM. For a two-letter name the terminator is found at length
    // 2, after 6 bytes have been checked. The characters are copied out because the guest's
    // address may be odd.
    for (std::uint32_t length = 0; m.Host(at, 2 * (length + 1)); ++length) {
      CHAR16 c;
      std::memcpy(&c, m.Host(at + 2 * length, 2), 2);
      if (c == 0) return reinterpret_cast<const CHAR16*>(m.Host(at, 2));
    }
    return nullptr;
  };
  serve(offsetof(EFI_RUNTIME_SERVICES, GetVariable), "GetVariable", [name](Ia32Machine& m) -> std::uint64_t {
    // (Name, Guid, Attributes* OPTIONAL, UINTN* DataSize, Data): DataSize is 32 bits in the guest.
    const CHAR16* variable = name(m, m.Arg(0));
    const EFI_GUID* guid = Guid(m, m.Arg(1));
    std::uint32_t attributesAt = m.Arg(2), sizeAt = m.Arg(3), dataAt = m.Arg(4);
    if (!variable || !guid || !m.Host(sizeAt, 4) || (attributesAt && !m.Host(attributesAt, 4)))
      return EFI_INVALID_PARAMETER;
    UINTN size = m.Read32(sizeAt);
    // At size 0 one byte is probed, so a valid address still gives a pointer. An invalid one
    // becomes null and is accepted at size 0, since a caller asking only for the size has no data
    // to receive.
    void* data = dataAt ? m.Host(dataAt, std::uint32_t(size ? size : 1)) : nullptr;
    if (dataAt && size && !data) return EFI_INVALID_PARAMETER;
    UINT32 attributes = 0;
    EFI_STATUS status = m.Board().Variables().GetVariable(variable, guid, attributesAt ? &attributes : nullptr, &size,
                                                          data, m.CallerImage());
    // The size goes back whatever the status is, because a buffer that is too small is answered
    // with the size needed: a call with size 0 for a 4-byte variable gets 4 back. The attributes
    // are written only on success.
    m.Write32(sizeAt, std::uint32_t(size));
    if (attributesAt && status == EFI_SUCCESS) m.Write32(attributesAt, attributes);
    return status;
  });
  serve(offsetof(EFI_RUNTIME_SERVICES, ConvertPointer), "ConvertPointer", [](Ia32Machine& m) -> std::uint64_t {
    // (DebugDisposition, VOID** Address): the pointer the guest holds is 32 bits.
    std::uint32_t at = m.Arg(1);
    if (!m.Host(at, 4)) return EFI_INVALID_PARAMETER;
    // This is the guest's number carried in a pointer type, because the platform's service takes
    // one. It is not an address the platform could read from.
    void* pointer = reinterpret_cast<void*>(std::uintptr_t(m.Read32(at)));
    m.FollowVirtualMap();
    EFI_STATUS status = m.Board().Runtime().ConvertPointer(m.Arg(0), &pointer, m.CallerImage());
    auto converted = std::uint64_t(reinterpret_cast<std::uintptr_t>(pointer));
    if (status == EFI_SUCCESS && converted > 0xFFFFFFFFu) {
      // The OS placed the range above 4 GiB: a 32-bit pointer cannot hold it.
      std::string image = m.CallerImage();
      m.FailCall("target mode: " + image + " converts " + Hex(m.Read32(at)) + " to " + Hex(converted) +
                     ", which 32-bit code cannot hold; a virtual map below 4 GiB is not served yet",
                 image);
      return EFI_UNSUPPORTED;
    }
    // Reached with success only when the result fits in 32 bits. In the other cases the guest's
    // pointer keeps its old value.
    if (status == EFI_SUCCESS) m.Write32(at, std::uint32_t(converted));
    return status;
  });
  serve(offsetof(EFI_RUNTIME_SERVICES, ResetSystem), "ResetSystem", [](Ia32Machine& m) -> std::uint64_t {
    // (ResetType, ResetStatus, DataSize, ResetData OPTIONAL): the reset ends the boot.
    std::uint32_t size = m.Arg(2);
    const void* data = m.Arg(3) ? m.Host(m.Arg(3), size ? size : 1) : nullptr;
    // No status is returned after this, because the call does not come back. If the reset data is
    // not in guest RAM, its size is passed as 0 and the reset still goes ahead.
    m.Board().Runtime().ResetSystem(m.Arg(0), m.Arg(1), data ? size : 0, data, m.CallerImage());
  });
  serve(offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule), "UpdateCapsule", [](Ia32Machine& m) -> std::uint64_t {
    // (CapsuleHeaderArray, CapsuleCount, UINT64 ScatterGatherList): the array holds 32-bit
    // pointers; the headers are the same in both widths.
    std::uint32_t count = m.Arg(1);
    // The limit of 64 keeps 4 * count from overflowing and bounds the vector. An empty list is
    // refused, as is an array that does not lie wholly in guest RAM.
    if (!m.Arg(0) || count == 0 || count > 64 || !m.Host(m.Arg(0), 4 * count)) return EFI_INVALID_PARAMETER;
    std::vector<EFI_CAPSULE_HEADER*> capsules(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Each 4-byte guest address is widened to a platform pointer in a separate array, because
      // the platform's service expects 8-byte entries. One bad address refuses the whole request
      // before any capsule is handed over.
      capsules[i] = reinterpret_cast<EFI_CAPSULE_HEADER*>(m.Host(m.Read32(m.Arg(0) + 4 * i), sizeof(EFI_CAPSULE_HEADER)));
      if (!capsules[i]) return EFI_INVALID_PARAMETER;
    }
    return m.Board().Runtime().UpdateCapsule(capsules.data(), count, m.Arg64(2), m.CallerImage());
  });
  serve(offsetof(EFI_RUNTIME_SERVICES, SetVariable), "SetVariable", [name](Ia32Machine& m) -> std::uint64_t {
    // (Name, Guid, Attributes, DataSize, Data)
    const CHAR16* variable = name(m, m.Arg(0));
    const EFI_GUID* guid = Guid(m, m.Arg(1));
    std::uint32_t size = m.Arg(3), dataAt = m.Arg(4);
    // A null data pointer is passed on, as a deletion with size 0 needs none. Here a nonzero
    // address outside guest RAM is an error even at size 0, unlike in GetVariable.
    const void* data = dataAt ? m.Host(dataAt, size ? size : 1) : nullptr;
    if (!variable || !guid || (dataAt && !data)) return EFI_INVALID_PARAMETER;
    return m.Board().Variables().SetVariable(variable, guid, m.Arg(2), size, data, m.CallerImage());
  });
}

std::uint64_t ServeCopyMem(Ia32Machine& m) {
  std::uint32_t length = m.Arg(2);
  // A length of 0 returns before the addresses are looked at, so a guest may pass any pointers
  // when there is nothing to copy.
  if (length == 0) return 0;
  std::uint8_t* to = m.Host(m.Arg(0), length);
  std::uint8_t* from = m.Host(m.Arg(1), length);
  if (!to || !from) {
    // The service returns no status, so the guest could not notice the error. The call is failed
    // in the machine instead, naming the image.
    m.FailCall("CopyMem of " + std::to_string(length) + " bytes outside guest RAM", m.CallerImage());
    return 0;
  }
  // UEFI lets source and destination overlap in CopyMem, which memcpy would not handle.
  std::memmove(to, from, length);
  return 0;
}

std::uint64_t ServeSetMem(Ia32Machine& m) {
  // The size comes before the value here, unlike in the C function memset. The value in slot 2 is
  // cut to its low byte, so 0x1FF fills with 0xFF.
  std::uint32_t length = m.Arg(1);
  if (length == 0) return 0;
  std::uint8_t* to = m.Host(m.Arg(0), length);
  if (!to) {
    m.FailCall("SetMem of " + std::to_string(length) + " bytes outside guest RAM", m.CallerImage());
    return 0;
  }
  std::memset(to, std::uint8_t(m.Arg(2)), length);
  return 0;
}

// Reads the layout, allocates pages, loads the image into them and registers it, in that order.
// The result is an empty string on success and otherwise a message starting with the image's name.
// The fields of image are set only at the end, so a failure leaves them as they were.
std::string PlaceImage(Ia32Machine& m, const std::string& name, std::span<const std::uint8_t> file, EFI_MEMORY_TYPE code,
                       GuestImage& image) {
  Pe32Layout layout;
  if (auto error = ReadPe32Layout(file, layout); !error.empty()) return name + ": " + error;
  // As the maximum address, this keeps the image below 4 GiB, where 32-bit code can reach it.
  EFI_PHYSICAL_ADDRESS base = 0xFFFFFFFFu;
  // Rounds up: an image of 0x2345 bytes gives 0x3344 / 0x1000 = 3 pages.
  std::uint32_t pages = (layout.imageSize + kPage - 1) / kPage;
  if (m.Board().Mem().AllocatePages(AllocateMaxAddress, code, pages, &base) != EFI_SUCCESS ||
      !m.Host(std::uint32_t(base), pages * kPage))
    return name + ": no guest RAM for the image";
  std::span<std::uint8_t> target(m.Host(std::uint32_t(base), pages * kPage), pages * kPage);
  // The loader gets two views of the same pages: the guest address the image will run at, and the
  // platform's span to write through.
  if (auto error = LoadPe32(file, layout, std::uint32_t(base), target); !error.empty()) return name + ": " + error;
  // CallGuest finds the name of the running image by its address, so the range has to be known to
  // the machine before the entry point is called.
  m.AddImage(name, std::uint32_t(base), layout.imageSize);
  image.name = name;
  image.base = std::uint32_t(base);
  image.size = layout.imageSize;
  image.entry = std::uint32_t(base) + layout.entryRva;
  return {};
}

// Places the image, then gives it an image handle by installing a 32-bit loaded-image protocol on
// it. The runtime flag selects the memory types: the code type is used for the image's pages, and
// both types are reported in the protocol.
std::string GuestUefi::Load(const std::string& name, std::span<const std::uint8_t> file, GuestImage& image,
                            bool runtime) {
  const EFI_MEMORY_TYPE code = runtime ? EfiRuntimeServicesCode : EfiBootServicesCode;
  const EFI_MEMORY_TYPE data = runtime ? EfiRuntimeServicesData : EfiBootServicesData;
  if (auto error = PlaceImage(m_, name, file, code, image); !error.empty()) return error;
  std::uint32_t loaded = m_.AllocateGuest(kLoadedImageSize);
  if (!loaded) return name + ": no guest RAM for the loaded-image protocol";
  m_.Write32(loaded, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  m_.Write32(loaded + kLiSystemTable, systemTable_);
  m_.Write32(loaded + kLiImageBase, image.base);
  m_.Write32(loaded + kLiImageSize, image.size);
  m_.Write32(loaded + kLiCodeType, code);
  m_.Write32(loaded + kLiDataType, data);
  // A null handle asks the database to make a new one, and that becomes the image handle passed to
  // the entry point.
  EFI_HANDLE handle = nullptr;
  void* interface = m_.Host(loaded, kLoadedImageSize);
  if (m_.Board().Protocols().InstallProtocolInterface(&handle, &kLoadedImageGuid, interface) != EFI_SUCCESS)
    return name + ": the image handle is not installed";
  // This install does not go through Install, so the interface has to be added here. Without it, a
  // platform image could call the 32-bit structure, and GuestInterface would build a table of
  // traps in place of the guest's own data.
  guestInterfaces_.insert(interface);
  image.handle = handle;
  image.guestHandle = m_.GuestHandle(handle);
  return {};
}

// Configuration tables and consoles may have changed since the image was loaded, so both are
// refreshed before any of its code runs. The arguments are the standard entry point's image handle
// and system table, and the result is the status the entry point returned.
std::uint32_t GuestUefi::Start(const GuestImage& image) {
  SyncConfigurationTables();
  SyncTextConsoles();
  const std::uint32_t args[] = {image.guestHandle, systemTable_};
  return CallGuest(image.entry, args);
}

}  // namespace vboard::emu
