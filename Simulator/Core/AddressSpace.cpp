#include "Core/AddressSpace.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vboard {

namespace {
constexpr std::uint64_t kPage = 4096;

// Catching dereferences of revoked firmware-view pages. The handler only
// records the address and makes the page accessible again; everything else
// happens later, outside the signal handler. Faults elsewhere go to the
// handler that was there before (the sanitizer's, or the default).
struct GuardSlot {
  std::atomic<std::uintptr_t> low{0}, high{0};
  std::atomic<unsigned> count{0};
  std::array<std::atomic<std::uintptr_t>, 64> hits{};
};
std::array<GuardSlot, 16> gGuardSlots;
struct sigaction gPreviousAction;
std::once_flag gGuardInstalled;

void RevokedAccessHandler(int signal, siginfo_t* info, void* context) {
  auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (auto& slot : gGuardSlots) {
    if (address >= slot.low.load() && address < slot.high.load()) {
      unsigned n = slot.count.fetch_add(1);
      if (n < slot.hits.size()) slot.hits[n].store(address);
      mprotect(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, PROT_READ | PROT_WRITE);
      return;
    }
  }
  // Not ours: restore the previous disposition; the access faults again there.
  sigaction(SIGSEGV, &gPreviousAction, nullptr);
  (void)signal;
  (void)context;
}

void InstallGuard() {
  std::call_once(gGuardInstalled, [] {
    struct sigaction action {};
    action.sa_sigaction = RevokedAccessHandler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &gPreviousAction);
  });
}

std::uint8_t* MapView(int fd, std::uint64_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot map simulated RAM");
  return static_cast<std::uint8_t*>(p);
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
  fd_ = memfd_create("vboard-ram", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  if (ftruncate(fd_, static_cast<off_t>(fileSize_)) != 0) throw std::runtime_error("cannot size simulated RAM");
  deviceView_ = MapView(fd_, fileSize_);
  firmwareView_ = MapView(fd_, fileSize_);
}

AddressSpace::~AddressSpace() {
  if (guardSlot_ >= 0) {
    gGuardSlots[guardSlot_].high.store(0);
    gGuardSlots[guardSlot_].low.store(0);
  }
  if (deviceView_) munmap(deviceView_, fileSize_);
  if (firmwareView_) munmap(firmwareView_, fileSize_);
  if (virtualView_) munmap(virtualView_, fileSize_);
  if (fd_ >= 0) close(fd_);
}

void AddressSpace::ClearRam() {
  if (virtualView_) {
    munmap(virtualView_, fileSize_);
    virtualView_ = nullptr;
  }
  if (revoked_) mprotect(firmwareView_, fileSize_, PROT_READ | PROT_WRITE);
  if (guardSlot_ >= 0) {
    gGuardSlots[guardSlot_].high.store(0);
    gGuardSlots[guardSlot_].low.store(0);
    guardSlot_ = -1;
  }
  revoked_ = false;
  virtualMapped_ = false;
  runtime_.clear();
  // Dropping the pages makes them read back as zero.
  if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(fileSize_)) != 0) {
    std::memset(deviceView_, 0, fileSize_);
  }
}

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
  if (length) Read(address, out.data(), length);
  return out;
}

void* AddressSpace::FirmwarePointer(PhysAddr address) {
  auto* r = FindRam(address, 1);
  if (!r) return nullptr;
  return firmwareView_ + r->fileOffset + (address - r->ram.base);
}

std::optional<PhysAddr> AddressSpace::PhysicalOfPointer(const void* pointer) const {
  auto p = reinterpret_cast<std::uintptr_t>(pointer);
  for (auto* view : {firmwareView_, virtualView_}) {
    if (!view) continue;
    auto base = reinterpret_cast<std::uintptr_t>(view);
    if (p >= base && p - base < fileSize_) {
      std::uint64_t off = p - base;
      for (const auto& r : regions_) {
        if (off >= r.fileOffset && off - r.fileOffset < r.ram.size) return r.ram.base + (off - r.fileOffset);
      }
    }
  }
  return std::nullopt;
}

bool AddressSpace::IsVirtualViewPointer(const void* pointer) const {
  if (!virtualView_) return false;
  auto p = reinterpret_cast<std::uintptr_t>(pointer);
  auto base = reinterpret_cast<std::uintptr_t>(virtualView_);
  return p >= base && p - base < fileSize_;
}

void AddressSpace::MapMmio(std::string name, PhysAddr base, std::uint64_t size, MmioDevice* device) {
  for (const auto& m : mmio_) {
    if (base < m.base + m.size && m.base < base + size) {
      throw std::invalid_argument("MMIO region '" + name + "' overlaps '" + m.name + "'");
    }
  }
  if (IsRam(base) || IsRam(base + size - 1)) throw std::invalid_argument("MMIO region '" + name + "' overlaps RAM");
  mmio_.push_back({std::move(name), base, size, device});
}

void AddressSpace::MapPorts(std::string name, std::uint16_t first, std::uint16_t count, PortDevice* device) {
  ports_.push_back({std::move(name), first, count, device});
}

const AddressSpace::MmioMapping* AddressSpace::FindMmio(PhysAddr address) const {
  for (const auto& m : mmio_) {
    if (address >= m.base && address - m.base < m.size) return &m;
  }
  return nullptr;
}

PortDevice* AddressSpace::FindPort(std::uint16_t port, std::string* name) const {
  for (const auto& m : ports_) {
    if (port >= m.first && port - m.first < m.count) {
      if (name) *name = m.name;
      return m.device;
    }
  }
  return nullptr;
}

std::vector<std::uint64_t> AddressSpace::MapVirtual(const std::vector<std::pair<PhysAddr, std::uint64_t>>& ranges) {
  if (!virtualView_) virtualView_ = MapView(fd_, fileSize_);
  std::vector<std::uint64_t> out;
  for (auto [base, size] : ranges) {
    RuntimeRange range{base, size, 0, false};
    if (auto* r = FindRam(base, size)) {
      range.ram = true;
      range.virtualBase = reinterpret_cast<std::uintptr_t>(virtualView_ + r->fileOffset + (base - r->ram.base));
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
  if (revoked_) return;
  InstallGuard();
  for (std::size_t i = 0; i < gGuardSlots.size() && guardSlot_ < 0; ++i) {
    std::uintptr_t expected = 0;
    if (gGuardSlots[i].high.compare_exchange_strong(expected, 1)) {
      gGuardSlots[i].count.store(0);
      gGuardSlots[i].low.store(reinterpret_cast<std::uintptr_t>(firmwareView_));
      gGuardSlots[i].high.store(reinterpret_cast<std::uintptr_t>(firmwareView_) + fileSize_);
      guardSlot_ = static_cast<int>(i);
    }
  }
  if (guardSlot_ < 0) return;  // too many revoked platforms at once: leave the view usable
  for (const auto& range : runtime_) {
    if (!range.ram) continue;
    auto* p = static_cast<std::uint8_t*>(FirmwarePointer(range.base));
    if (p) mprotect(p, range.size, PROT_NONE);
  }
  revoked_ = true;
}

std::vector<PhysAddr> AddressSpace::TakeRevokedAccesses() {
  std::vector<PhysAddr> out;
  if (guardSlot_ < 0) return out;
  auto& slot = gGuardSlots[guardSlot_];
  unsigned n = std::min<unsigned>(slot.count.exchange(0), slot.hits.size());
  for (unsigned i = 0; i < n; ++i) {
    if (auto phys = PhysicalOfPointer(reinterpret_cast<const void*>(slot.hits[i].load()))) out.push_back(*phys);
  }
  return out;
}

AddressSpace::Resolved AddressSpace::Resolve(std::uint64_t address) const {
  Resolved out;
  auto* pointer = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
  if (auto phys = PhysicalOfPointer(pointer)) {
    out.phys = *phys;
    out.via = IsVirtualViewPointer(pointer) ? Resolved::Via::VirtualPointer : Resolved::Via::FirmwarePointer;
  } else if (address >= kMmioVirtualBase) {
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
