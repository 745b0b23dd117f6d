// The board's physical address space as the firmware and the devices see it.
//
// RAM and SRAM regions are backed by one host memory file mapped several
// times: a device view that the simulator and the device models use, and the
// firmware view whose host pointers the images dereference
// (PhysicalToPointer). The firmware view maps each region at its physical
// address where the host process allows it (from 64 KiB up, below 4 GiB; on a
// 32-bit host below 3 GiB; under AddressSanitizer below its shadow at
// 0x7FFF8000, and only regions that fit there whole), so that a pointer into
// RAM is its physical address as on the board. Only what that leaves out (the
// first MiB of a region that starts below 64 KiB, a region the host cannot
// place, a second platform alive at the same time) is a mapping at a host
// address, so that RAM is mapped twice and not three times: a 32-bit host has
// no room for more. After the virtual-address change each runtime RAM range gets
// one more mapping, its virtual view, at 32-bit addresses where the host has
// room; the firmware view of those ranges is then no longer valid.
//
// MMIO regions dispatch to device callbacks. Images reach them only through
// the Io library, which hands the simulator an address: a firmware or virtual
// view pointer, a physical address, or a virtual MMIO address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vboard {

using PhysAddr = std::uint64_t;

// The bus face of a device: accesses at an offset within its region.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual std::uint64_t MmioRead(PhysAddr offset, unsigned width) = 0;
  virtual void MmioWrite(PhysAddr offset, unsigned width, std::uint64_t value) = 0;
};

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint32_t PortRead(std::uint16_t port, unsigned width) = 0;
  virtual void PortWrite(std::uint16_t port, unsigned width, std::uint32_t value) = 0;
};

struct RamRegion {
  std::string name;
  PhysAddr base = 0;
  std::uint64_t size = 0;
};

// A 32-bit (ILP32) host: every address the firmware holds is a 32-bit one,
// as on the IA32 board.
inline constexpr bool kHost32 = sizeof(void*) == 4;
// Virtual MMIO addresses never collide with physical ones or host pointers.
// On a 64-bit host a range's virtual address is kMmioVirtualBase + phys,
// above every host pointer. On a 32-bit host the ranges follow one another,
// a page apart, in a window of 32-bit addresses above the PCI Express
// configuration window that the process reserves (no access) when it starts,
// so that no host mapping can take it.
// Code that holds 32-bit pointers on a 64-bit host (the PE32 images on the
// emulated processor) gets the 32-bit host's placement instead, in the same
// window (PlaceVirtualMmioBelow4G).
inline constexpr std::uint64_t kMmioVirtualWindow32 = 0xF000'0000ull;
inline constexpr std::uint64_t kMmioVirtualBase = kHost32 ? kMmioVirtualWindow32 : 0xFFFF'8000'0000'0000ull;
inline constexpr std::uint64_t kMmioVirtualWindowSize = 0x0100'0000ull;  // the 32-bit window
// Where the OS maps the runtime RAM ranges: above RAM, below the MMIO window
// and, for the sanitizer builds, below their shadow memory; with RAM that
// reaches the first window, the second (not under the sanitizers). A 32-bit
// host takes the first window right above a RAM of 1 GiB, at the bottom of
// the room its program leaves free there, so that the large free room above
// the program stays whole for another platform's RAM.
inline constexpr std::uint64_t kRuntimeVirtualBase = kHost32 ? 0x4000'0000ull : 0x7000'0000ull;
inline constexpr std::uint64_t kRuntimeVirtualHighBase = 0xC000'0000ull;

class AddressSpace {
 public:
  explicit AddressSpace(std::vector<RamRegion> ram);
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  // Power-on: every RAM byte becomes zero, the virtual view goes away.
  void ClearRam();

  // ---- device view (simulator side) ----
  bool IsRam(PhysAddr address, std::uint64_t length = 1) const;
  std::uint8_t* DevicePointer(PhysAddr address, std::uint64_t length = 1);
  void Read(PhysAddr address, void* out, std::size_t length);
  void Write(PhysAddr address, const void* in, std::size_t length);
  std::vector<std::uint8_t> ReadBytes(PhysAddr address, std::size_t length);
  template <typename T> T Load(PhysAddr a) { T v{}; Read(a, &v, sizeof v); return v; }
  template <typename T> void Store(PhysAddr a, T v) { Write(a, &v, sizeof v); }

  // ---- firmware view ----
  void* FirmwarePointer(PhysAddr address);  // nullptr when not RAM
  // The firmware view of this RAM address is the address itself.
  bool IdentityMapped(PhysAddr address) const;
  // Physical address behind a firmware-view or virtual-view pointer.
  std::optional<PhysAddr> PhysicalOfPointer(const void* pointer) const;
  bool IsVirtualViewPointer(const void* pointer) const;

  // ---- MMIO and ports ----
  void MapMmio(std::string name, PhysAddr base, std::uint64_t size, MmioDevice* device);
  void MapPorts(std::string name, std::uint16_t first, std::uint16_t count, PortDevice* device);
  struct MmioMapping {
    std::string name;
    PhysAddr base;
    std::uint64_t size;
    MmioDevice* device;
  };
  const MmioMapping* FindMmio(PhysAddr address) const;
  PortDevice* FindPort(std::uint16_t port, std::string* name = nullptr) const;
  const std::vector<MmioMapping>& MmioMappings() const { return mmio_; }

  // ---- virtual-address change ----
  // A runtime range and the virtual address the OS gave it. For RAM the
  // virtual address is a pointer into the range's virtual view (so converted
  // pointers can be dereferenced): the RAM ranges follow one another, a page
  // apart, from the first window that holds them (kRuntimeVirtualBase, then
  // kRuntimeVirtualHighBase), else at host addresses; for MMIO it is
  // kMmioVirtualBase + phys on a 64-bit host, the next free place in the
  // reserved window on a 32-bit one, and on a 64-bit host whose firmware
  // holds 32-bit pointers (PlaceVirtualMmioBelow4G).
  struct RuntimeRange {
    PhysAddr base;
    std::uint64_t size;
    std::uint64_t virtualBase;
    bool ram;
  };
  // Builds the virtual view for the RAM ranges and records the mappings.
  // Returns the virtual address chosen for each range, in order.
  std::vector<std::uint64_t> MapVirtual(const std::vector<std::pair<PhysAddr, std::uint64_t>>& ranges);
  bool VirtualMapped() const { return virtualMapped_; }
  // The runtime MMIO ranges get 32-bit virtual addresses, one after the
  // other in kMmioVirtualWindow32, as on a 32-bit host (only the guest
  // processor reaches them there; nothing on the host maps the window).
  // Refused (false) when the window is not clear of RAM and MMIO or the
  // ranges are mapped already.
  bool PlaceVirtualMmioBelow4G();
  bool VirtualMmioBelow4G() const { return kHost32 || mmio32_; }
  const std::vector<RuntimeRange>& RuntimeRanges() const { return runtime_; }
  // Revoke the firmware view of runtime RAM: an image that dereferences an
  // unconverted pointer into it is caught (the page is made accessible
  // again so the image goes on) and the access is reported.
  void RevokePhysicalView();
  bool PhysicalViewRevoked() const { return revoked_; }
  // Physical addresses of the revoked pages touched since the last call.
  std::vector<PhysAddr> TakeRevokedAccesses();

  // How an address handed in by firmware resolves.
  struct Resolved {
    PhysAddr phys = 0;
    enum class Via { Physical, FirmwarePointer, VirtualPointer, VirtualMmio, Invalid } via = Via::Invalid;
    bool stalePhysical = false;  // a physical address of a runtime range after the change
  };
  Resolved Resolve(std::uint64_t address) const;
  // Convert a value the firmware holds (pointer or address) to its virtual
  // form; nullopt when it is not inside a runtime range.
  std::optional<std::uint64_t> ConvertToVirtual(std::uint64_t value) const;

  // Every RAM region, for the memory map.
  const std::vector<RamRegion>& RamRegions() const { return ramRegions_; }

 private:
  struct Region {
    RamRegion ram;
    std::uint64_t fileOffset;
  };
  const Region* FindRam(PhysAddr address, std::uint64_t length) const;
  void MapViews();
  void Release();
  // Calls fn(host, length) over the file range [lo, hi), split by the host
  // mapping each part is reached through.
  void ForEachFileWindow(std::uint64_t lo, std::uint64_t hi,
                         const std::function<void(std::uint8_t*, std::uint64_t)>& fn) const;

  int fd_ = -1;
  std::uint64_t fileSize_ = 0;
  std::uint8_t* deviceView_ = nullptr;
  // A mapping of the file for the physical range [phys, phys + size).
  struct View {
    std::uint8_t* host;
    PhysAddr phys;
    std::uint64_t size;
  };
  // Every host mapping the firmware may hold a pointer into (the identity
  // views, the virtual views and the host-placed firmware views), sorted by host address; host mappings never overlap. Rebuilt when
  // a view comes or goes, searched with the last hit tried first.
  struct HostView {
    std::uintptr_t host;
    std::uint64_t size;
    PhysAddr phys;
    bool virtualView;
  };
  void RebuildHostViews();
  const HostView* FindHostView(std::uintptr_t pointer) const;
  std::vector<HostView> hostViews_;
  mutable const HostView* lastView_ = nullptr;
  // The gap between views that held the last address found in none (a
  // physical address, most often): [missLow_, missHigh_).
  mutable std::uintptr_t missLow_ = 0, missHigh_ = 0;
  // The MMIO mappings by base, and the last one found.
  std::vector<const MmioMapping*> mmioByBase_;
  mutable const MmioMapping* lastMmio_ = nullptr;
  std::uint8_t* MapRange(const Region& region, PhysAddr phys, std::uint64_t size, std::uint64_t at);
  bool WindowClear(std::uint64_t at, std::uint64_t size) const;
  void MapVirtualRange(RuntimeRange& range, const Region& region, std::uint64_t& next);
  void UnmapVirtual();
  void ReleaseGuard();
  bool ownsIdentity_ = false;   // the one platform whose firmware view sits at physical addresses
  std::vector<View> identity_;  // firmware-view mappings at their physical addresses
  // The rest of the firmware view, at host addresses: what the identity
  // mappings leave out.
  std::vector<View> hosted_;
  // A 32-bit host has no room for two views of a second platform's RAM: its
  // firmware view is its device view, and is never revoked.
  bool hostedIsDeviceView_ = false;
  std::uint64_t mmioCursor_ = 0;  // next free offset in the 32-bit virtual MMIO window
  bool mmio32_ = false;           // a 64-bit host placing the MMIO ranges in that window
  std::vector<View> virtual_;   // one mapping per runtime RAM range
  std::vector<RamRegion> ramRegions_;
  std::vector<Region> regions_;
  std::vector<MmioMapping> mmio_;
  struct PortMapping {
    std::string name;
    std::uint16_t first;
    std::uint16_t count;
    PortDevice* device;
  };
  std::vector<PortMapping> ports_;
  std::vector<RuntimeRange> runtime_;
  bool virtualMapped_ = false;
  bool revoked_ = false;
  std::vector<int> guardSlots_;  // one per revoked firmware mapping
};

}  // namespace vboard
