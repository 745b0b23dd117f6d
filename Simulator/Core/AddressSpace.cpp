#include "Core/AddressSpace.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vboard {

static_assert(sizeof(off_t) == 8, "simulated RAM needs 64-bit file offsets (_FILE_OFFSET_BITS=64 on a 32-bit host)");

namespace {
constexpr std::uint64_t kPage = 4096;

// Catching dereferences of revoked firmware-view pages. The handler only
// records the address and makes the page accessible again; everything else
// happens later, outside the signal handler. Faults elsewhere go to the
// handler that was there before (the sanitizer's, or the default).
struct GuardSlot {
  // The guarded range is low up to but not including high. A slot is free while high is 0, which
  // is what RevokePhysicalView tests to claim it.
  std::atomic<std::uintptr_t> low{0}, high{0};
  // Counts past the size of hits when more faults arrive; the extra addresses are dropped, but
  // their pages are still opened.
  std::atomic<unsigned> count{0};
  std::array<std::atomic<std::uintptr_t>, 64> hits{};
};
std::array<GuardSlot, 32> gGuardSlots;
struct sigaction gPreviousAction;
std::once_flag gGuardInstalled;

// Returning from here repeats the faulting instruction, which now succeeds, so the firmware
// carries on. The page stays open afterwards, so later accesses to it go unrecorded. Only atomics
// and mprotect are used, as taking a lock or allocating memory inside a signal handler could
// deadlock.
void RevokedAccessHandler(int signal, siginfo_t* info, void* context) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (auto& slot : gGuardSlots) {
    if (address >= slot.low.load() && address < slot.high.load()) {
      unsigned n = slot.count.fetch_add(1);
      if (n < slot.hits.size()) slot.hits[n].store(address);
      // mprotect needs a page-aligned start: a fault at 0x12345 opens the page at 0x12000.
      mprotect(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, PROT_READ | PROT_WRITE);
      return;
    }
  }
  // Not ours: restore the previous disposition; the access faults again there.
  sigaction(SIGSEGV, &gPreviousAction, nullptr);
  (void)signal;
  (void)context;
}

// Signal handlers belong to the whole process, so one installation serves all address spaces. A
// second one would save this handler as the previous action, and faults that match no slot would
// then loop here.
void InstallGuard() {
  std::call_once(gGuardInstalled, [] {
    struct sigaction action {};
    action.sa_sigaction = RevokedAccessHandler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &gPreviousAction);
  });
}

// MAP_SHARED is what makes the views show the same memory; private mappings would drift apart at
// the first write.
std::uint8_t* MapView(int fd, std::uint64_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot map simulated RAM");
  return static_cast<std::uint8_t*>(p);
}

// The host addresses a mapping at a physical (or 32-bit virtual) address may
// take: the first 64 KiB stay unmapped (null dereferences fault), and under
// AddressSanitizer its shadow begins at 0x7FFF8000 on x86_64. A 32-bit host
// keeps its top GiB for the device view, its libraries, its stack and the
// virtual MMIO window.
constexpr std::uint64_t kHostLowest = 0x10000;
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kHostHighest = 0x7FFF8000;
#else
constexpr std::uint64_t kHostHighest = kHost32 ? 0xC000'0000ull : 0x1'0000'0000ull;
#endif
// How much of a region that starts below kHostLowest its host-placed view
// holds: the first MiB, so that a buffer there that runs past 64 KiB stays
// contiguous (nothing is allocated below 1 MiB).
constexpr std::uint64_t kLowHostedSpan = 0x10'0000;

// The 32-bit host's virtual MMIO window, reserved once for the process: at
// start-up, before the address spaces map their RAM, and again by the first
// address space should that have failed.
[[maybe_unused]] std::once_flag gMmioWindowReserved;
[[maybe_unused]] bool gMmioWindowHeld = false;
void ReserveMmioWindow() {
  if constexpr (kHost32) {
    std::call_once(gMmioWindowReserved, [] {
      void* p = mmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(kMmioVirtualBase)), kMmioVirtualWindowSize,
                     PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
      gMmioWindowHeld = p != MAP_FAILED && reinterpret_cast<std::uintptr_t>(p) == kMmioVirtualBase;
      if (p != MAP_FAILED && !gMmioWindowHeld) munmap(p, kMmioVirtualWindowSize);
    });
  }
}
[[maybe_unused]] const bool gMmioWindowAtStart = (ReserveMmioWindow(), true);

// An address the firmware holds that can be a host pointer.
bool HostPointerWide(std::uint64_t address) { return address <= std::numeric_limits<std::uintptr_t>::max(); }

// Only one address space at a time can sit at the physical addresses.
std::atomic<bool> gIdentityClaimed{false};

bool Overlaps(std::uint64_t base, std::uint64_t size, std::uint64_t otherBase, std::uint64_t otherSize) {
  return base < otherBase + otherSize && otherBase < base + size;
}

// RAM files of address spaces that are gone, zeroed, for the next address
// space of their size: the pages the firmware touched stay with the file, so
// the next power-on finds its RAM without the kernel making (and clearing)
// new pages for it, and its views get those pages mapped in one call.
struct SpareRam {
  std::uint64_t size;
  int fd;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> touched;  // file ranges holding pages
};
constexpr std::size_t kSpareRamLimit = 4;
std::mutex gSpareRamLock;
std::vector<SpareRam>& Spares() {
  static auto* spares = new std::vector<SpareRam>;  // reachable to the end
  return *spares;
}

std::optional<SpareRam> TakeSpareRam(std::uint64_t size) {
  std::lock_guard lock(gSpareRamLock);
  auto& spares = Spares();
  for (auto it = spares.begin(); it != spares.end(); ++it) {
    if (it->size == size) {
      SpareRam spare = std::move(*it);
      spares.erase(it);
      return spare;
    }
  }
  return std::nullopt;
}

bool SpareRoom() {
  std::lock_guard lock(gSpareRamLock);
  return Spares().size() < kSpareRamLimit;
}

// The file ranges that hold pages; false when the file cannot tell.
bool TouchedRanges(int fd, std::uint64_t size, std::vector<std::pair<std::uint64_t, std::uint64_t>>& out) {
  for (off_t at = 0; static_cast<std::uint64_t>(at) < size;) {
    off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // no data after `at`
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole <= data) return false;
    out.emplace_back(static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole));
    at = hole;
  }
  return true;
}
}  // namespace

AddressSpace::AddressSpace(std::vector<RamRegion> ram) : ramRegions_(std::move(ram)) {
  std::sort(ramRegions_.begin(), ramRegions_.end(), [](auto& a, auto& b) { return a.base < b.base; });
  std::uint64_t offset = 0;
  PhysAddr lastEnd = 0;
  for (auto& region : ramRegions_) {
    if (region.size == 0 || region.base % kPage || region.size % kPage) {
      throw std::invalid_argument("RAM region '" + region.name + "' must be page aligned and non-empty");
    }
    if (region.base < lastEnd) throw std::invalid_argument("RAM region '" + region.name + "' overlaps another");
    lastEnd = region.base + region.size;
    regions_.push_back({region, offset});
    offset += region.size;
  }
  fileSize_ = offset;
  // The host maps all of it at least twice: more than half a 32-bit host's
  // address space would wrap the sizes below.
  if (fileSize_ > std::numeric_limits<std::size_t>::max() / 2) throw std::invalid_argument("simulated RAM too large for this host");
  ReserveMmioWindow();
  auto spare = TakeSpareRam(fileSize_);
  fd_ = spare ? spare->fd : memfd_create("vboard-ram", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  try {
    if (!spare && ftruncate(fd_, static_cast<off_t>(fileSize_)) != 0) throw std::runtime_error("cannot size simulated RAM");
    MapViews();
#ifdef MADV_POPULATE_WRITE
    // The pages the last platform touched, most likely this one's too: mapped
    // now in one call each rather than by a fault each (an error leaves the
    // faults to do it).
    if (spare) {
      for (auto [lo, hi] : spare->touched) {
        ForEachFileWindow(lo, hi, [](std::uint8_t* p, std::uint64_t n) { madvise(p, n, MADV_POPULATE_WRITE); });
      }
    }
#endif
  } catch (...) {  // no destructor runs for a half-built object
    Release();
    throw;
  }
  RebuildHostViews();
}

void AddressSpace::MapViews() {
  deviceView_ = MapView(fd_, fileSize_);
  ownsIdentity_ = !gIdentityClaimed.exchange(true);
  for (const auto& r : regions_) {
    PhysAddr low = std::max<PhysAddr>(r.ram.base, kHostLowest), end = r.ram.base + r.ram.size;
    bool identity = false;
    if (ownsIdentity_ && low < end && end <= kHostHighest) {
      if (auto* p = MapRange(r, low, end - low, low)) {
        identity_.push_back({p, low, end - low});
        identity = true;
      }
    }
    // What the identity mapping leaves out gets a host address.
    std::uint64_t hosted = identity ? (low > r.ram.base ? std::min(r.ram.size, kLowHostedSpan) : 0) : r.ram.size;
    if (hosted == 0) continue;
    if (kHost32 && !ownsIdentity_) {
      hostedIsDeviceView_ = true;
      hosted_.push_back({deviceView_ + r.fileOffset, r.ram.base, hosted});
      continue;
    }
    auto* p = MapRange(r, r.ram.base, hosted, 0);
    if (!p) throw std::runtime_error("cannot map simulated RAM");
    hosted_.push_back({p, r.ram.base, hosted});
  }
}

// Maps part of a region at the host address `at`, or where the kernel likes when it is 0. Returns
// null on failure, including when something already occupies the address: MAP_FIXED_NOREPLACE
// refuses rather than replacing the host's own mappings.
std::uint8_t* AddressSpace::MapRange(const Region& region, PhysAddr phys, std::uint64_t size, std::uint64_t at) {
  auto offset = static_cast<off_t>(region.fileOffset + (phys - region.ram.base));
  int flags = MAP_SHARED | MAP_NORESERVE | (at ? MAP_FIXED_NOREPLACE : 0);
  void* p = mmap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(at)), size, PROT_READ | PROT_WRITE, flags, fd_, offset);
  if (p == MAP_FAILED) return nullptr;
  if (at && reinterpret_cast<std::uintptr_t>(p) != at) {  // a kernel that took the address as a hint only
    munmap(p, size);
    return nullptr;
  }
  return static_cast<std::uint8_t*>(p);
}

AddressSpace::~AddressSpace() { Release(); }

void AddressSpace::ForEachFileWindow(std::uint64_t lo, std::uint64_t hi,
                                     const std::function<void(std::uint8_t*, std::uint64_t)>& fn) const {
  // The firmware views the platform used (those still open to it), else the device view.
  struct Window {
    std::uint64_t lo, hi;
    std::uint8_t* host;
  };
  std::vector<Window> windows;
  if (!revoked_) {
    for (const auto* views : {&identity_, &hosted_}) {
      for (const auto& v : *views) {
        for (const auto& r : regions_) {
          if (v.phys >= r.ram.base && v.phys - r.ram.base < r.ram.size) {
            std::uint64_t at = r.fileOffset + (v.phys - r.ram.base);
            windows.push_back({at, at + v.size, v.host});
          }
        }
      }
    }
  }
  for (std::uint64_t pos = lo; pos < hi;) {
    std::uint64_t end = hi;
    std::uint8_t* host = nullptr;
    for (const auto& w : windows) {
      if (pos >= w.lo && pos < w.hi) {
        host = w.host + (pos - w.lo);
        end = std::min(end, w.hi);
        break;
      }
      if (w.lo > pos) end = std::min(end, w.lo);
    }
    fn(host ? host : deviceView_ + pos, end - pos);
    pos = end;
  }
}

void AddressSpace::Release() {
  // The file goes back zeroed for the next address space when there is room.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> touched;
  bool keep = fd_ >= 0 && deviceView_ && SpareRoom() && TouchedRanges(fd_, fileSize_, touched);
  if (keep) {
    if (revoked_) {
      // Open the firmware views again: zeroing through them finds their pages mapped.
      for (const auto* views : {&identity_, &hosted_}) {
        for (const auto& v : *views) mprotect(v.host, v.size, PROT_READ | PROT_WRITE);
      }
      revoked_ = false;
    }
    for (auto [lo, hi] : touched) {
      ForEachFileWindow(lo, hi, [](std::uint8_t* p, std::uint64_t n) { std::memset(p, 0, n); });
    }
  }
  ReleaseGuard();
  UnmapVirtual();
  for (const auto& v : identity_) munmap(v.host, v.size);
  if (!hostedIsDeviceView_) {
    for (const auto& v : hosted_) munmap(v.host, v.size);
  }
  identity_.clear();
  hosted_.clear();
  hostViews_.clear();
  lastView_ = nullptr;
  if (ownsIdentity_) gIdentityClaimed.store(false);
  ownsIdentity_ = false;
  if (deviceView_) munmap(deviceView_, fileSize_);
  deviceView_ = nullptr;
  if (keep) {
    std::lock_guard lock(gSpareRamLock);
    keep = Spares().size() < kSpareRamLimit;
    if (keep) Spares().push_back({fileSize_, fd_, std::move(touched)});
  }
  if (fd_ >= 0 && !keep) close(fd_);
  fd_ = -1;
}

// Accesses not yet collected are lost here, because TakeRevokedAccesses reads only the slots
// listed in guardSlots_.
void AddressSpace::ReleaseGuard() {
  for (int slot : guardSlots_) {
    gGuardSlots[slot].high.store(0);
    gGuardSlots[slot].low.store(0);
  }
  guardSlots_.clear();
}

void AddressSpace::UnmapVirtual() {
  for (const auto& v : virtual_) munmap(v.host, v.size);
  virtual_.clear();
  RebuildHostViews();
}

void AddressSpace::RebuildHostViews() {
  hostViews_.clear();
  for (const auto& v : identity_) hostViews_.push_back({reinterpret_cast<std::uintptr_t>(v.host), v.size, v.phys, false});
  for (const auto& v : virtual_) hostViews_.push_back({reinterpret_cast<std::uintptr_t>(v.host), v.size, v.phys, true});
  for (const auto& v : hosted_) hostViews_.push_back({reinterpret_cast<std::uintptr_t>(v.host), v.size, v.phys, false});
  std::sort(hostViews_.begin(), hostViews_.end(), [](const auto& a, const auto& b) { return a.host < b.host; });
  lastView_ = nullptr;
  missLow_ = missHigh_ = 0;
}

const AddressSpace::HostView* AddressSpace::FindHostView(std::uintptr_t p) const {
  if (const HostView* v = lastView_; v && p >= v->host && p - v->host < v->size) return v;
  if (p >= missLow_ && p < missHigh_) return nullptr;
  auto it = std::upper_bound(hostViews_.begin(), hostViews_.end(), p, [](std::uintptr_t x, const HostView& v) { return x < v.host; });
  if (it != hostViews_.begin()) {
    const HostView* v = &*std::prev(it);
    if (p - v->host < v->size) {
      lastView_ = v;
      return v;
    }
    missLow_ = v->host + v->size;
  } else {
    missLow_ = 0;
  }
  missHigh_ = it == hostViews_.end() ? UINTPTR_MAX : it->host;
  return nullptr;
}

void AddressSpace::ClearRam() {
  UnmapVirtual();
  if (revoked_) {
    for (const auto* views : {&identity_, &hosted_}) {
      for (const auto& v : *views) mprotect(v.host, v.size, PROT_READ | PROT_WRITE);
    }
  }
  ReleaseGuard();
  revoked_ = false;
  virtualMapped_ = false;
  runtime_.clear();
  mmioCursor_ = 0;
  // Dropping the pages makes them read back as zero.
  if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(fileSize_)) != 0) {
    std::memset(deviceView_, 0, fileSize_);
  }
}

// The whole range must lie in one region, so a range running across two adjacent regions gives
// null. Comparing the length with what remains after the address avoids adding them, which could
// overflow.
const AddressSpace::Region* AddressSpace::FindRam(PhysAddr address, std::uint64_t length) const {
  for (const auto& r : regions_) {
    if (address >= r.ram.base && address - r.ram.base < r.ram.size) {
      if (length > r.ram.size - (address - r.ram.base)) return nullptr;
      return &r;
    }
  }
  return nullptr;
}

bool AddressSpace::IsRam(PhysAddr address, std::uint64_t length) const { return FindRam(address, length) != nullptr; }

// This view is never protected, so devices still reach runtime memory after RevokePhysicalView.
std::uint8_t* AddressSpace::DevicePointer(PhysAddr address, std::uint64_t length) {
  auto* r = FindRam(address, length);
  if (!r) return nullptr;
  return deviceView_ + r->fileOffset + (address - r->ram.base);
}

void AddressSpace::Read(PhysAddr address, void* out, std::size_t length) {
  auto* p = DevicePointer(address, length);
  if (!p) throw std::out_of_range("read outside RAM at 0x" + std::to_string(address));
  std::memcpy(out, p, length);
}

void AddressSpace::Write(PhysAddr address, const void* in, std::size_t length) {
  auto* p = DevicePointer(address, length);
  if (!p) throw std::out_of_range("write outside RAM at 0x" + std::to_string(address));
  std::memcpy(p, in, length);
}

std::vector<std::uint8_t> AddressSpace::ReadBytes(PhysAddr address, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  // With length 0 the address is not checked, so an empty read outside RAM returns an empty vector
  // instead of throwing.
  if (length) Read(address, out.data(), length);
  return out;
}

bool AddressSpace::IdentityMapped(PhysAddr address) const {
  for (const auto& v : identity_) {
    if (address >= v.phys && address - v.phys < v.size) return true;
  }
  return false;
}

void* AddressSpace::FirmwarePointer(PhysAddr address) {
  if (!FindRam(address, 1)) return nullptr;
  if (IdentityMapped(address)) return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
  for (const auto& v : hosted_) {
    if (address >= v.phys && address - v.phys < v.size) return v.host + (address - v.phys);
  }
  return nullptr;
}

std::optional<PhysAddr> AddressSpace::PhysicalOfPointer(const void* pointer) const {
  auto p = reinterpret_cast<std::uintptr_t>(pointer);
  if (const HostView* v = FindHostView(p)) return v->phys + (p - v->host);
  return std::nullopt;
}

bool AddressSpace::IsVirtualViewPointer(const void* pointer) const {
  const HostView* v = FindHostView(reinterpret_cast<std::uintptr_t>(pointer));
  return v && v->virtualView;
}

void AddressSpace::MapMmio(std::string name, PhysAddr base, std::uint64_t size, MmioDevice* device) {
  for (const auto& m : mmio_) {
    if (base < m.base + m.size && m.base < base + size) {
      throw std::invalid_argument("MMIO region '" + name + "' overlaps '" + m.name + "'");
    }
  }
  if (IsRam(base) || IsRam(base + size - 1)) throw std::invalid_argument("MMIO region '" + name + "' overlaps RAM");
  mmio_.push_back({std::move(name), base, size, device});
  mmioByBase_.clear();
  for (const auto& m : mmio_) mmioByBase_.push_back(&m);
  std::sort(mmioByBase_.begin(), mmioByBase_.end(), [](auto* a, auto* b) { return a->base < b->base; });
  lastMmio_ = nullptr;
}

void AddressSpace::MapPorts(std::string name, std::uint16_t first, std::uint16_t count, PortDevice* device) {
  ports_.push_back({std::move(name), first, count, device});
}

const AddressSpace::MmioMapping* AddressSpace::FindMmio(PhysAddr address) const {
  // Mappings never overlap (MapMmio refuses it): the one with the greatest
  // base at or below the address is the only candidate.
  if (const MmioMapping* m = lastMmio_; m && address >= m->base && address - m->base < m->size) return m;
  auto it = std::upper_bound(mmioByBase_.begin(), mmioByBase_.end(), address,
                             [](PhysAddr x, const MmioMapping* m) { return x < m->base; });
  if (it == mmioByBase_.begin()) return nullptr;
  const MmioMapping* m = *std::prev(it);
  if (address - m->base >= m->size) return nullptr;
  lastMmio_ = m;
  return m;
}

// The first range registered for a port wins. The name is filled in only on a match, and only when
// the caller asks for it.
PortDevice* AddressSpace::FindPort(std::uint16_t port, std::string* name) const {
  for (const auto& m : ports_) {
    if (port >= m.first && port - m.first < m.count) {
      if (name) *name = m.name;
      return m.device;
    }
  }
  return nullptr;
}

// An address of 0 means that no window was chosen, so it is never clear and MapVirtualRange turns
// to a host-chosen address.
bool AddressSpace::WindowClear(std::uint64_t at, std::uint64_t size) const {
  if (at == 0 || at + size > kHostHighest) return false;
  for (const auto& r : regions_) {
    if (Overlaps(at, size, r.ram.base, r.ram.size)) return false;
  }
  for (const auto& m : mmio_) {
    if (Overlaps(at, size, m.base, m.size)) return false;
  }
  return true;
}

bool AddressSpace::PlaceVirtualMmioBelow4G() {
  if (kHost32 || mmio32_) return true;
  if (virtualMapped_) return false;
  // Only the guest's addresses: the host's limit does not apply.
  for (const auto& r : regions_) {
    if (Overlaps(kMmioVirtualWindow32, kMmioVirtualWindowSize, r.ram.base, r.ram.size)) return false;
  }
  for (const auto& m : mmio_) {
    if (Overlaps(kMmioVirtualWindow32, kMmioVirtualWindowSize, m.base, m.size)) return false;
  }
  mmio32_ = true;
  return true;
}

void AddressSpace::MapVirtualRange(RuntimeRange& range, const Region& region, std::uint64_t& next) {
  // A range that finds no room in the window gets a host address.
  std::uint8_t* p = WindowClear(next, range.size) ? MapRange(region, range.base, range.size, next) : nullptr;
  if (p) {
    next += range.size + kPage;  // an unmapped page between ranges
  } else {
    p = MapRange(region, range.base, range.size, 0);
    if (!p) throw std::runtime_error("cannot map the virtual view of simulated RAM");
  }
  virtual_.push_back({p, range.base, range.size});
  RebuildHostViews();
  range.virtualBase = reinterpret_cast<std::uintptr_t>(p);
}

std::vector<std::uint64_t> AddressSpace::MapVirtual(const std::vector<std::pair<PhysAddr, std::uint64_t>>& ranges) {
  // The window: after the ranges mapped before, or the first candidate that
  // holds all the RAM ranges clear of RAM, MMIO and the host's limit.
  std::uint64_t next = 0;
  if (ownsIdentity_ && !virtual_.empty()) {
    for (const auto& v : virtual_) next = std::max<std::uint64_t>(next, reinterpret_cast<std::uintptr_t>(v.host) + v.size + kPage);
  } else if (ownsIdentity_) {
    std::uint64_t need = 0;
    for (auto [base, size] : ranges) need += FindRam(base, size) ? size + kPage : 0;
    for (std::uint64_t window : {kRuntimeVirtualBase, kRuntimeVirtualHighBase}) {
      if (WindowClear(window, need)) {
        next = window;
        break;
      }
    }
  }
  std::vector<std::uint64_t> out;
  for (auto [base, size] : ranges) {
    RuntimeRange range{base, size, 0, false};
    if (auto* r = FindRam(base, size)) {
      range.ram = true;
      MapVirtualRange(range, *r, next);
    } else if (VirtualMmioBelow4G()) {
      std::uint64_t span = (base % kPage + size + kPage - 1) / kPage * kPage;
      if ((kHost32 && !gMmioWindowHeld) || span > kMmioVirtualWindowSize || mmioCursor_ > kMmioVirtualWindowSize - span) {
        throw std::runtime_error("no room for the runtime MMIO ranges in the virtual MMIO window");
      }
      range.virtualBase = kMmioVirtualWindow32 + mmioCursor_ + base % kPage;
      mmioCursor_ += span + kPage;  // an unused page between ranges
    } else {
      range.virtualBase = kMmioVirtualBase + base;
    }
    runtime_.push_back(range);
    out.push_back(range.virtualBase);
  }
  virtualMapped_ = true;
  return out;
}

void AddressSpace::RevokePhysicalView() {
  if (revoked_ || hostedIsDeviceView_) return;
  InstallGuard();
  std::vector<std::pair<std::uintptr_t, std::uint64_t>> mappings;
  for (const auto* views : {&hosted_, &identity_}) {
    for (const auto& v : *views) mappings.emplace_back(reinterpret_cast<std::uintptr_t>(v.host), v.size);
  }
  for (std::size_t i = 0; i < gGuardSlots.size() && guardSlots_.size() < mappings.size(); ++i) {
    std::uintptr_t expected = 0;
    if (gGuardSlots[i].high.compare_exchange_strong(expected, 1)) {
      auto [low, size] = mappings[guardSlots_.size()];
      gGuardSlots[i].count.store(0);
      gGuardSlots[i].low.store(low);
      gGuardSlots[i].high.store(low + size);
      guardSlots_.push_back(static_cast<int>(i));
    }
  }
  if (guardSlots_.size() < mappings.size()) {  // too many revoked platforms at once: leave the view usable
    ReleaseGuard();
    return;
  }
  for (const auto& range : runtime_) {
    if (!range.ram) continue;
    // Every firmware mapping of the range: its pages at the physical address
    // and in the host-placed views.
    for (const auto* views : {&identity_, &hosted_}) {
      for (const auto& v : *views) {
        PhysAddr low = std::max(v.phys, range.base), high = std::min(v.phys + v.size, range.base + range.size);
        if (low < high) mprotect(v.host + (low - v.phys), high - low, PROT_NONE);
      }
    }
  }
  revoked_ = true;
}

// Returns the physical addresses of the recorded faults and resets the counters, so each is
// reported once. It has to run before ClearRam, which releases the slots.
std::vector<PhysAddr> AddressSpace::TakeRevokedAccesses() {
  std::vector<PhysAddr> out;
  for (int index : guardSlots_) {
    auto& slot = gGuardSlots[index];
    // The count can exceed the 64 stored addresses, so it is capped before hits is read.
    unsigned n = std::min<unsigned>(slot.count.exchange(0), slot.hits.size());
    for (unsigned i = 0; i < n; ++i) {
      if (auto phys = PhysicalOfPointer(reinterpret_cast<const void*>(slot.hits[i].load()))) out.push_back(*phys);
    }
  }
  return out;
}

AddressSpace::Resolved AddressSpace::Resolve(std::uint64_t address) const {
  Resolved out;
  const HostView* v = HostPointerWide(address) ? FindHostView(static_cast<std::uintptr_t>(address)) : nullptr;
  if (v) {
    out.phys = v->phys + (static_cast<std::uintptr_t>(address) - v->host);
    out.via = v->virtualView ? Resolved::Via::VirtualPointer : Resolved::Via::FirmwarePointer;
  } else if (VirtualMmioBelow4G() && address >= kMmioVirtualWindow32 &&
             address - kMmioVirtualWindow32 < kMmioVirtualWindowSize) {
    // The window holds only the runtime MMIO ranges; the rest of it is no address.
    for (const auto& range : runtime_) {
      if (!range.ram && address >= range.virtualBase && address - range.virtualBase < range.size) {
        out.phys = range.base + (address - range.virtualBase);
        out.via = Resolved::Via::VirtualMmio;
      }
    }
  } else if (!kHost32 && address >= kMmioVirtualBase) {
    out.phys = address - kMmioVirtualBase;
    bool mapped = false;
    for (const auto& range : runtime_) {
      if (!range.ram && out.phys >= range.base && out.phys - range.base < range.size) mapped = true;
    }
    out.via = mapped ? Resolved::Via::VirtualMmio : Resolved::Via::Invalid;
  } else if (address <= 0xFFFFFFFFull) {
    out.phys = address;
    out.via = Resolved::Via::Physical;
  }
  if (virtualMapped_ && (out.via == Resolved::Via::Physical || out.via == Resolved::Via::FirmwarePointer)) {
    for (const auto& range : runtime_) {
      if (out.phys >= range.base && out.phys - range.base < range.size) out.stalePhysical = true;
    }
  }
  return out;
}

std::optional<std::uint64_t> AddressSpace::ConvertToVirtual(std::uint64_t value) const {
  if (!HostPointerWide(value)) return std::nullopt;  // neither a pointer nor a 32-bit address
  auto* pointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value));
  if (IsVirtualViewPointer(pointer)) return std::nullopt;  // already virtual
  std::optional<PhysAddr> phys = PhysicalOfPointer(pointer);
  if (!phys && value <= 0xFFFFFFFFull) phys = value;
  if (!phys) return std::nullopt;
  for (const auto& range : runtime_) {
    if (*phys >= range.base && *phys - range.base < range.size) return range.virtualBase + (*phys - range.base);
  }
  return std::nullopt;
}

}  // namespace vboard
