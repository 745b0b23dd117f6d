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
#include <deque>
#include <exception>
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
  const std::string& Accessor() const { return accessor_; }

  // A new trap address served by service; name is for reports.
  std::uint32_t AddTrap(std::string name, Service service);

  // The guest images, by code range, for naming where a fault happened; the
  // image's RDMSR and WRMSR go to the platform's processor model from then
  // on, and its PAUSE lets virtual time pass.
  void AddImage(std::string name, std::uint32_t base, std::uint32_t size);
  // "Name+0xOFFSET" for an address inside a loaded image (also at its
  // virtual address, after the OS's map), else the address.
  std::string Where(std::uint32_t address) const;
  // The image whose code holds address, "guest" when none.
  std::string ImageAt(std::uint32_t address) const;
  // The image whose code called the trap being served ("guest" when none).
  std::string CallerImage();
  // Ends the outermost guest call with a fault (a service that cannot serve),
  // blamed on image.
  void FailCall(std::string text, std::string image);
  // The image a fault is blamed on.
  const std::string& FaultImage() const { return faultImage_; }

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

  // Guest memory (platform RAM, every region of it below 4 GiB).
  std::uint8_t* Host(std::uint32_t guest, std::uint32_t length);  // firmware view; nullptr outside RAM
  std::uint32_t Read32(std::uint32_t guest);
  void Write32(std::uint32_t guest, std::uint32_t value);
  // Bytes into guest memory as the processor sees it (a virtual alias after
  // the OS's map too), never through the firmware view; false when unmapped.
  bool WriteBytes(std::uint32_t guest, const void* bytes, std::uint32_t length);
  std::uint32_t GuestOf(const void* host);  // 0 when not in guest RAM
  std::uint32_t AllocateGuest(std::uint32_t size, EFI_MEMORY_TYPE type = EfiBootServicesData);

  // The runtime ranges at their virtual addresses too, once the OS has set
  // them (idempotent).
  void FollowVirtualMap() { MapVirtualRanges(); }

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
  static void OnNoAccess(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
  static int OnCpuid(uc_struct* uc, void* self);
  // RDMSR, WRMSR and PAUSE, answered by the platform (see AddImage).
  static void OnHookedInstruction(uc_struct* uc, std::uint64_t address, std::uint32_t size, void* self);
  static void OnInterrupt(uc_struct* uc, std::uint32_t vector, void* self);
  static std::uint64_t OnMmioRead(uc_struct* uc, std::uint64_t offset, unsigned size, void* window);
  static void OnMmioWrite(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* window);
  void MapMmioWindows();
  void HookSharedRam();
  // After the OS's virtual-address change: the runtime ranges below 4 GiB
  // also at their virtual addresses, as the converted pointers expect.
  void MapVirtualRanges();
  static void OnSharedRam(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value, void* self);
  void Trap(std::uint32_t address);
  // A C++ exception (a boot that ends inside a service or a device model)
  // must not unwind through the emulator: it is kept and rethrown once the
  // emulator has returned.
  void Keep(std::exception_ptr error);
  std::string Instruction(std::uint32_t address);

  Platform& platform_;
  uc_struct* uc_ = nullptr;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ram_;  // the RAM regions below 4 GiB: base, size
  std::uint32_t stackTop_ = 0;
  std::uint32_t returnTrap_ = 0;
  std::uint32_t trapEsp_ = 0;  // ESP of the trapped call being served
  // A deque: a service may add traps while it runs, and its own entry must
  // stay where it is (a vector would move it away under the running call).
  std::deque<std::pair<std::string, Service>> traps_;
  std::vector<EFI_HANDLE> handles_;
  std::map<EFI_HANDLE, std::uint32_t> handleIds_;
  std::map<std::string, unsigned> served_;
  unsigned trapCount_ = 0;
  int depth_ = 0, deepest_ = 0;
  std::string fault_;
  std::string faultImage_;
  std::string badAccess_;  // the access the emulator stopped on, until its EIP is known
  std::string accessor_ = "guest";
  std::exception_ptr pending_;
  struct ImageRange {
    std::string name;
    std::uint32_t base, size;
  };
  std::vector<ImageRange> images_;
  const ImageRange* FindImage(std::uint32_t address, std::uint32_t* offset = nullptr) const;
  struct MmioWindow {
    Ia32Machine* machine;
    std::uint64_t base;
  };
  std::vector<std::unique_ptr<MmioWindow>> windows_;
  std::size_t sharedHooked_ = 0;
  bool virtualMapped_ = false;  // watched RAM ranges of the bus hooked so far
};

}  // namespace vboard::emu
