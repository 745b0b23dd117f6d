// The IA32 processor for the target's PE32 images: an emulated processor in
// 32-bit flat protected mode over the platform's RAM (guest address = board
// physical address). The UEFI tables handed to a guest image are 32-bit
// copies whose service entries are trap addresses; a call to one is served
// by the platform (cdecl: arguments on the guest stack, status in EAX) and
// returns to the caller. A platform service may call guest code while it
// serves a trapped call (a driver binding's Supported, a notify function):
// Call() runs nested inside the call being served.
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

struct uc_struct;

namespace vboard {
class Platform;
}

namespace vboard::emu {

// Guest window of the trap addresses and guest handles: above the board's
// 1 GiB of RAM, below its MMIO windows. A page of traps, then handle values
// (never dereferenced by an image, so not mapped).
inline constexpr std::uint32_t kTrapWindowBase = 0x7FFF0000u;
inline constexpr std::uint32_t kTrapWindowSize = 0x1000u;
inline constexpr std::uint32_t kGuestHandleBase = kTrapWindowBase + kTrapWindowSize;

class Ia32Machine {
 public:
  using Service = std::function<std::uint64_t(Ia32Machine&)>;  // EDX:EAX

  explicit Ia32Machine(Platform& platform);
  ~Ia32Machine();
  Ia32Machine(const Ia32Machine&) = delete;
  Ia32Machine& operator=(const Ia32Machine&) = delete;

  Platform& Board() { return platform_; }
  // Who the platform is told makes the guest's port accesses.
  void SetAccessor(std::string who) { accessor_ = std::move(who); }

  // A new trap address served by service; name is for reports.
  std::uint32_t AddTrap(std::string name, Service service);

  // Calls guest code at function with 32-bit cdecl arguments and returns
  // EAX; at any depth (from inside a served trap too). A guest fault ends
  // the call: Faulted() is set and the result is EFI_DEVICE_ERROR.
  std::uint32_t Call(std::uint32_t function, std::span<const std::uint32_t> args);
  int Depth() const { return depth_; }
  int DeepestNesting() const { return deepest_; }
  bool Faulted() const { return !fault_.empty(); }
  const std::string& Fault() const { return fault_; }

  // While a trap is served: its i-th 32-bit stack argument.
  std::uint32_t Arg(unsigned index);
  std::uint64_t Arg64(unsigned firstIndex);  // a UINT64 passed in two slots

  // Guest memory (platform RAM).
  std::uint8_t* Host(std::uint32_t guest, std::uint32_t length);  // firmware view; nullptr outside RAM
  std::uint32_t Read32(std::uint32_t guest);
  void Write32(std::uint32_t guest, std::uint32_t value);
  std::uint32_t GuestOf(const void* host);  // 0 when not in guest RAM
  std::uint32_t AllocateGuest(std::uint32_t size, EFI_MEMORY_TYPE type = EfiBootServicesData);

  // Handles: the platform's handles, as 32-bit values the guest passes back.
  std::uint32_t GuestHandle(EFI_HANDLE handle);
  EFI_HANDLE HostHandle(std::uint32_t guest);

  // Trapped calls served so far, by name, and their count.
  const std::map<std::string, unsigned>& Served() const { return served_; }
  unsigned TrapCount() const { return trapCount_; }

 private:
  static void OnCode(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static bool OnBadAccess(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
  static std::uint32_t OnIn(uc_struct* uc, std::uint32_t port, int size, void* self);
  static void OnOut(uc_struct* uc, std::uint32_t port, int size, std::uint32_t value, void* self);
  void Trap(std::uint32_t address);

  Platform& platform_;
  uc_struct* uc_ = nullptr;
  std::uint32_t ramBase_ = 0, ramSize_ = 0;
  std::uint32_t stackTop_ = 0;
  std::uint32_t returnTrap_ = 0;
  std::uint32_t trapEsp_ = 0;  // ESP of the trapped call being served
  std::vector<std::pair<std::string, Service>> traps_;
  std::vector<EFI_HANDLE> handles_;
  std::map<EFI_HANDLE, std::uint32_t> handleIds_;
  std::map<std::string, unsigned> served_;
  unsigned trapCount_ = 0;
  int depth_ = 0, deepest_ = 0;
  std::string fault_;
  std::string accessor_ = "guest";
};

// A loaded guest image and the 32-bit UEFI tables it was started with.
struct GuestImage {
  std::string name;
  std::uint32_t base = 0, size = 0, entry = 0;
  EFI_HANDLE handle = nullptr;
  std::uint32_t guestHandle = 0;
};

// The boot services a guest image calls, served by the platform's handle
// database and memory services. Tables and protocols are laid out in guest
// RAM with the 32-bit layouts; an interface a guest image installs stays a
// guest pointer; a platform protocol is given as a guest table whose members
// trap (the PCD getters are served, the rest report "not served").
class GuestUefi {
 public:
  explicit GuestUefi(Ia32Machine& machine);

  std::uint32_t SystemTable() const { return systemTable_; }
  // Loads a PE32 file at a fresh page range, gives it an image handle with
  // the loaded-image protocol. Empty string on success.
  std::string Load(const std::string& name, std::span<const std::uint8_t> file, GuestImage& image);
  // Runs the image's entry point to its return; the EFI_STATUS.
  std::uint32_t Start(const GuestImage& image);

  // Called while the guest's install is being served, for every interface
  // installed (the platform reacting to a new protocol, as a dispatcher does).
  std::function<void(const EFI_GUID& protocol, std::uint32_t handle, std::uint32_t interface)> onInstall;

  bool InstalledByGuest(const void* hostInterface) const { return guestInterfaces_.count(hostInterface) != 0; }
  // Members of platform protocols that were called but are not served.
  const std::vector<std::string>& Unserved() const { return unserved_; }

 private:
  std::uint32_t GuestInterface(void* hostInterface);
  std::uint32_t StubTable(const std::string& name, unsigned members);
  void BuildTables();

  Ia32Machine& m_;
  std::uint32_t systemTable_ = 0;
  std::set<const void*> guestInterfaces_;
  std::map<const void*, std::uint32_t> platformTables_;
  std::vector<std::string> unserved_;
};

}  // namespace vboard::emu
