#include "Core/IoBus.h"
#include "Core/Hex.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Core/BootEnd.h"
#include "Core/Platform.h"

namespace vboard {

namespace {
bool ValidWidth(unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; }

// Shared memory is read and written as one access of its width, as another
// processor would see it.
std::uint64_t LoadShared(std::uint8_t* p, unsigned width) {
  if (reinterpret_cast<std::uintptr_t>(p) % width) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, width);
    return v;
  }
  switch (width) {
    case 1: return std::atomic_ref<std::uint8_t>(*p).load(std::memory_order_acquire);
    case 2: return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(p)).load(std::memory_order_acquire);
    case 4: return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(p)).load(std::memory_order_acquire);
    default: return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(p)).load(std::memory_order_acquire);
  }
}

void StoreShared(std::uint8_t* p, unsigned width, std::uint64_t v) {
  if (reinterpret_cast<std::uintptr_t>(p) % width) {
    std::memcpy(p, &v, width);
    return;
  }
  switch (width) {
    case 1: std::atomic_ref<std::uint8_t>(*p).store(static_cast<std::uint8_t>(v), std::memory_order_release); break;
    case 2: std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(p)).store(static_cast<std::uint16_t>(v), std::memory_order_release); break;
    case 4: std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(p)).store(static_cast<std::uint32_t>(v), std::memory_order_release); break;
    default: std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(p)).store(v, std::memory_order_release); break;
  }
}
}  // namespace

IoBus::IoBus(Platform& platform) : platform_(platform) {}

bool IoBus::PairSet::Insert(std::uint64_t address, std::uint64_t value) {
  std::uint64_t h = (address * 0x9E3779B97F4A7C15ull) ^ (value * 0xC2B2AE3D27D4EB4Full);
  // The top bits of a multiplicative hash mix every bit of both words.
  for (std::size_t i = h >> (64 - kSlotBits);; i = (i + 1) & (kSlots - 1)) {
    Slot& slot = slots_[i];
    if (slot.generation != generation_) {
      slot = {address, value, generation_};
      if (++size_ > kLimit) Clear();
      return true;
    }
    if (slot.address == address && slot.value == value) return false;
  }
}

void IoBus::WatchRam(std::uint64_t base, std::uint64_t size, Watcher watcher) {
  watches_.push_back({base, size, std::move(watcher)});
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> IoBus::WatchedRam() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  for (const auto& w : watches_) ranges.emplace_back(w.base, w.size);
  return ranges;
}

void IoBus::NotifyWatchers(const std::string& who, std::uint64_t phys, unsigned width, std::uint64_t value, bool write) {
  for (auto& w : watches_) {
    if (w.watcher && phys >= w.base && phys - w.base < w.size) w.watcher(who, phys, width, value, write);
  }
}

void IoBus::DrainRevokedAccesses() {
  // Dereferences of revoked firmware-view pointers are caught by the
  // address space as they happen; report them here, outside the handler.
  for (auto phys : platform_.Memory().TakeRevokedAccesses()) {
    platform_.ReportFault(CurrentAccessor(), "access through the physical address " + Hex(phys) +
                                         " of a runtime range after the virtual-address change");
  }
}

void IoBus::Charge() {
  ++accesses_;
  if (platform_.Memory().PhysicalViewRevoked()) DrainRevokedAccesses();
  platform_.Time().Advance(platform_.Config().ioCostNs);
}

void IoBus::NoteProgress() {
  lastProgressNs_ = platform_.Time().NowNs();
  seen_.Clear();
}

bool IoBus::Stalled() const {
  return platform_.Time().NowNs() - lastProgressNs_ > platform_.Config().livelockWindowNs;
}

void IoBus::Hang(const std::string& who, const std::string& what) {
  auto now = platform_.Time().NowNs();
  EndBoot(EndKind::Hang,
          who + " polls " + what + " without progress for " + std::to_string((now - lastProgressNs_) / 1000) + " us",
          who);
}

void IoBus::Observe(const std::string& who, std::uint64_t address, std::uint64_t value, bool write) {
  // Progress: a read that returns a pair (address, value) not seen since the
  // last progress, or a write of a value not written there before.
  if ((write ? written_ : seen_).Insert(address, value)) {
    lastProgressNs_ = platform_.Time().NowNs();
    // A new value written may change what the polled addresses return.
    if (write) seen_.Clear();
    return;
  }
  if (Stalled()) Hang(who, (write ? "writing " : "reading ") + Hex(address) + " (value " + Hex(value) + ")");
}

void IoBus::NotePoll(const std::string& who, const std::string& what) {
  if (Stalled()) Hang(who, what);
}

std::uint64_t IoBus::Read(const std::string& who, std::uint64_t address, unsigned width) {
  accessor_ = &who;
  if (!ValidWidth(width)) {
    platform_.ReportFault(who, "MMIO read of width " + std::to_string(width) + " at " + Hex(address));
    return 0;
  }
  Charge();
  auto& memory = platform_.Memory();
  auto r = memory.Resolve(address);
  if (r.stalePhysical) {
    platform_.ReportFault(who, "access through the physical address " + Hex(r.phys) +
                                   " of a runtime range after the virtual-address change");
  }
  std::uint64_t value = WidthMask(width);
  if (r.via == AddressSpace::Resolved::Via::Invalid) {
    platform_.ReportFault(who, "read of invalid address " + Hex(address));
  } else if (auto* p = memory.DevicePointer(r.phys, width)) {
    value = LoadShared(p, width);
    NotifyWatchers(who, r.phys, width, value, false);
  } else if (auto* m = memory.FindMmio(r.phys)) {
    if (r.phys - m->base + width > m->size) {
      platform_.ReportFault(who, "read across the end of " + m->name + " at " + Hex(r.phys));
    } else {
      value = m->device->MmioRead(r.phys - m->base, width) & WidthMask(width);
    }
  } else {
    platform_.Tracer().Emit("bus", "unmapped", {{"who", who}, {"op", "read"}, {"address", r.phys}, {"width", width}});
    platform_.ReportFault(who, "read of unmapped address " + Hex(r.phys));
  }
  Observe(who, address, value, false);
  return value;
}

void IoBus::Write(const std::string& who, std::uint64_t address, unsigned width, std::uint64_t value) {
  accessor_ = &who;
  if (!ValidWidth(width)) {
    platform_.ReportFault(who, "MMIO write of width " + std::to_string(width) + " at " + Hex(address));
    return;
  }
  value &= WidthMask(width);
  Charge();
  auto& memory = platform_.Memory();
  auto r = memory.Resolve(address);
  if (r.stalePhysical) {
    platform_.ReportFault(who, "access through the physical address " + Hex(r.phys) +
                                   " of a runtime range after the virtual-address change");
  }
  Observe(who, address, value, true);
  if (r.via == AddressSpace::Resolved::Via::Invalid) {
    platform_.ReportFault(who, "write of invalid address " + Hex(address));
  } else if (auto* p = memory.DevicePointer(r.phys, width)) {
    StoreShared(p, width, value);
    NotifyWatchers(who, r.phys, width, value, true);
  } else if (auto* m = memory.FindMmio(r.phys)) {
    if (r.phys - m->base + width > m->size) {
      platform_.ReportFault(who, "write across the end of " + m->name + " at " + Hex(r.phys));
    } else {
      m->device->MmioWrite(r.phys - m->base, width, value);
    }
  } else {
    platform_.Tracer().Emit("bus", "unmapped",
                            {{"who", who}, {"op", "write"}, {"address", r.phys}, {"width", width}, {"value", value}});
    platform_.ReportFault(who, "write of unmapped address " + Hex(r.phys));
  }
}

std::uint32_t IoBus::PortRead(const std::string& who, std::uint16_t port, unsigned width) {
  accessor_ = &who;
  Charge();
  std::uint32_t value = static_cast<std::uint32_t>(WidthMask(width > 4 ? 4 : width));
  if (auto* d = platform_.Memory().FindPort(port)) {
    value = d->PortRead(port, width);
  } else {
    platform_.ReportFault(who, "read of unclaimed I/O port " + Hex(port));
  }
  Observe(who, 0x1'0000'0000ull + port, value, false);
  return value;
}

void IoBus::PortWrite(const std::string& who, std::uint16_t port, unsigned width, std::uint32_t value) {
  accessor_ = &who;
  Charge();
  if (auto* d = platform_.Memory().FindPort(port)) {
    d->PortWrite(port, width, value);
  } else {
    platform_.ReportFault(who, "write of unclaimed I/O port " + Hex(port));
  }
  // Port writes (the debug port above all) are output, not polling.
  lastProgressNs_ = platform_.Time().NowNs();
}

}  // namespace vboard
