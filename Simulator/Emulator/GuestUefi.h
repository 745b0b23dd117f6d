// The UEFI environment of the target's PE32 images on the emulated processor:
// 32-bit system, boot-services and runtime-services tables whose members trap
// to the platform's own services, and the translation of what crosses
// between the guest's 32-bit layouts and the platform's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

#include "Emulator/Ia32Machine.h"

namespace vboard::emu {

class GuestUefi;

// A loaded guest image.
struct GuestImage {
  std::string name;
  std::uint32_t base = 0, size = 0, entry = 0;
  EFI_HANDLE handle = nullptr;
  std::uint32_t guestHandle = 0;
};

// The platform-side graphics output of a guest driver's (the board's console
// draws through it; its members call the guest's); nullptr when unreadable.
void* GraphicsOutputProxy(GuestUefi& owner, Ia32Machine& machine, std::uint32_t guest);

// The platform-side keyboard start protocol and extended text input of a
// guest keyboard driver (the board's dock console calls them).
void* KeyboardStartProxy(GuestUefi& owner, Ia32Machine& machine, std::uint32_t guest);
void DropKeyboardStartProxy(Ia32Machine& machine);
void* TextInputExProxy(GuestUefi& owner, Ia32Machine& machine, std::uint32_t guest);

// CopyMem and SetMem as the boot services and the PEI services both have them
// (Destination, Source, Length and Buffer, Size, Value): a range outside guest
// RAM fails the call.
std::uint64_t ServeCopyMem(Ia32Machine& m);
std::uint64_t ServeSetMem(Ia32Machine& m);

// Places a PE32 file at a fresh page range of guest RAM below 4 GiB (pages of
// the code type), relocated there, and names the range after the image for
// fault reports. Empty string on success; image gets base, size and entry.
std::string PlaceImage(Ia32Machine& machine, const std::string& name, std::span<const std::uint8_t> file,
                       EFI_MEMORY_TYPE code, GuestImage& image);

// The boot and runtime services a guest image calls, served by the
// platform's handle database, memory, configuration tables and variables.
// An interface a guest image installs stays a guest pointer, so another guest
// image that finds it calls it directly; a driver binding is installed in the
// platform's database as a platform-side binding that calls the guest's
// members, so that the boot manager's connect reaches guest drivers. A
// platform protocol is given as a guest table whose members trap (the PCD
// getters are served). A member that is not served ends the guest call:
// "target mode: <image> calls <service>, not served yet".
class GuestUefi {
 public:
  explicit GuestUefi(Ia32Machine& machine);
  ~GuestUefi();
  GuestUefi(const GuestUefi&) = delete;
  GuestUefi& operator=(const GuestUefi&) = delete;

  std::uint32_t SystemTable() const { return systemTable_; }
  // Loads a PE32 file at a fresh page range, gives it an image handle with
  // the loaded-image protocol. A runtime driver is loaded into runtime code
  // (its pointers survive the virtual-address change). Empty string on success.
  std::string Load(const std::string& name, std::span<const std::uint8_t> file, GuestImage& image,
                   bool runtime = false);
  // Runs the image's entry point to its return; the EFI_STATUS.
  std::uint32_t Start(const GuestImage& image);

  // When set, a guest fault ends the boot (a halt naming the image) as soon
  // as the guest call it happened in returns to the platform.
  void EndBootOnFault(bool on) { endBootOnFault_ = on; }

  // Called while the guest's install is being served, for every interface
  // installed (the platform reacting to a new protocol, as a dispatcher does).
  std::function<void(const EFI_GUID& protocol, std::uint32_t handle, std::uint32_t interface)> onInstall;

  // Serves a member of a platform protocol (members count from 0) that the
  // layers above provide; set before a guest image first gets the protocol.
  void ServeMember(const EFI_GUID& protocol, unsigned member, std::string name, Ia32Machine::Service service);
  // A 32-bit data field of a platform protocol (its index in 4-byte slots),
  // from the platform's interface, written when the guest table is made.
  void ServeField(const EFI_GUID& protocol, unsigned slot, std::function<std::uint32_t(const void* host)> value);

  bool InstalledByGuest(const void* hostInterface) const { return guestInterfaces_.count(hostInterface) != 0; }
  // Members of platform services that were called but are not served.
  const std::vector<std::string>& Unserved() const { return unserved_; }

  // Calls a member of a guest interface from the platform (a driver
  // binding's Supported), as the image that owns the code.
  std::uint32_t CallGuest(std::uint32_t function, std::span<const std::uint32_t> args);

  // The guest's address of a platform interface: its guest table of traps
  // (named "<kind> <GUID> member N" where a member is not served), made at
  // the first request; a guest interface or proxy gives the guest's own.
  std::uint32_t GuestInterface(void* hostInterface, const EFI_GUID* protocol = nullptr, const char* kind = "protocol");

 private:
  std::uint32_t StubTable(const std::string& name, unsigned members);
  std::uint32_t Unserved(const std::string& service);
  void BuildTables();
  void ServeBootServices(std::uint32_t bs);
  void ServeProtocolServices(std::uint32_t bs);
  void ServeRuntimeServices(std::uint32_t rt);
  void ServeEventServices(std::uint32_t bs);
  void SyncConfigurationTables();
  // The text consoles (GuestConsole.cpp): laid out once, then their mode
  // records and key event kept in step with the platform's console.
  void ServeTextConsoles();
  void SyncTextConsoles();
  // The platform's file systems and files as guest tables (GuestFile.cpp).
  std::uint32_t GuestFileSystem(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* host);
  std::uint32_t GuestFile(EFI_FILE_PROTOCOL* host);
  void ServeFiles();
  std::uint32_t GuestDxeServices();
  // The platform-side interface for a guest one (a driver binding gets its
  // proxy), and back.
  void* HostInterfaceFor(const EFI_GUID& protocol, std::uint32_t guest);
  void* InstalledInterface(const EFI_GUID& protocol, std::uint32_t guest) const;
  // The SPI variable store a guest driver installs, as the board's variable
  // service calls it (a platform-side interface whose members call the guest's).
  void* SpiNvStoreProxyFor(std::uint32_t guest);
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID& protocol, std::uint32_t guest);
  void CheckFault();

  Ia32Machine& m_;
  std::uint32_t systemTable_ = 0;
  std::uint32_t configTables_ = 0, configCapacity_ = 0;
  std::uint32_t dxeServices_ = 0;
  std::uint32_t conIn_ = 0, conOut_ = 0, stdErr_ = 0, conOutMode_ = 0, stdErrMode_ = 0;
  std::uint32_t openVolumeTrap_ = 0, fileTraps_[10] = {};
  std::map<std::uint32_t, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL*> fileSystems_;  // guest table -> platform's
  std::map<std::uint32_t, EFI_FILE_PROTOCOL*> files_;                      // guest table -> platform's open file
  bool endBootOnFault_ = false;
  std::set<const void*> guestInterfaces_;
  std::map<const void*, std::uint32_t> platformTables_;
  std::map<const void*, std::uint32_t> proxies_;            // platform-side interface -> guest interface
  std::map<std::uint32_t, void*> proxyOf_;                   // guest interface -> platform-side interface
  std::vector<std::string> unserved_;
  struct ServedMember {
    EFI_GUID protocol;
    unsigned member;
    std::string name;
    Ia32Machine::Service service;
  };
  std::vector<ServedMember> servedMembers_;
  struct ServedField {
    EFI_GUID protocol;
    unsigned slot;
    std::function<std::uint32_t(const void* host)> value;
  };
  std::vector<ServedField> servedFields_;
  // A guest notify function and its context, the context of the platform's
  // notify thunk that calls it.
  struct Notify {
    GuestUefi* owner;
    std::uint32_t function, context;
  };
  std::vector<std::unique_ptr<Notify>> notifies_;
  static void EFIAPI NotifyThunk(EFI_EVENT event, void* context);
};

}  // namespace vboard::emu
