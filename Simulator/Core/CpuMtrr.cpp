// The processor's memory-type range registers: which writes it takes, and
// the memory type they give an address.
#include "Core/Cpu.h"

#include <array>

#include "Core/Hex.h"

namespace vboard {

namespace {
struct FixedMtrr {
  std::uint32_t index;
  std::uint64_t base;
  std::uint64_t granule;  // each of the register's eight bytes covers this much
};

constexpr std::array<FixedMtrr, 11> kFixed = {{
    {0x250, 0x00000, 0x10000},
    {0x258, 0x80000, 0x4000},
    {0x259, 0xA0000, 0x4000},
    {0x268, 0xC0000, 0x1000},
    {0x269, 0xC8000, 0x1000},
    {0x26A, 0xD0000, 0x1000},
    {0x26B, 0xD8000, 0x1000},
    {0x26C, 0xE0000, 0x1000},
    {0x26D, 0xE8000, 0x1000},
    {0x26E, 0xF0000, 0x1000},
    {0x26F, 0xF8000, 0x1000},
}};

constexpr std::uint64_t kFixedEnd = 0x100000;
}  // namespace

const char* ToString(MemoryType type) {
  switch (type) {
    case MemoryType::UC: return "UC";
    case MemoryType::WC: return "WC";
    case MemoryType::WT: return "WT";
    case MemoryType::WP: return "WP";
    case MemoryType::WB: return "WB";
    case MemoryType::Undefined: return "undefined";
  }
  return "?";
}

bool Cpu::IsMtrr(std::uint32_t index) const {
  if (!config_.mtrrSupported) return false;
  if (index == kMsrMtrrDefType) return true;
  if (index >= kMsrMtrrPhysBase0 && index < kMsrMtrrPhysBase0 + 2 * config_.variableMtrrCount) return true;
  for (const auto& f : kFixed) {
    if (f.index == index) return true;
  }
  return false;
}

std::optional<std::string> Cpu::MtrrWriteFault(std::uint32_t index, std::uint64_t value) const {
  bool wc = (msrs_.at(kMsrMtrrCap) >> 10) & 1;
  auto validType = [wc](std::uint64_t type) { return type == 0 || (type == 1 && wc) || (type >= 4 && type <= 6); };
  const std::uint64_t physicalMask = (1ull << config_.physicalAddressBits) - 1;
  if (index == kMsrMtrrDefType) {
    if (value & ~(0xFFull | kMtrrDefTypeFe | kMtrrDefTypeE)) return "reserved bits set";
    if (!validType(value & 0xFF)) return "memory type " + std::to_string(value & 0xFF) + " does not exist";
    return std::nullopt;
  }
  if (index >= kMsrMtrrPhysBase0 && index < kMsrMtrrPhysBase0 + 2 * config_.variableMtrrCount) {
    bool mask = (index - kMsrMtrrPhysBase0) & 1;
    if (mask) {
      if (value & ~((physicalMask & ~0xFFFull) | kMtrrMaskValid)) return "reserved bits set";
    } else {
      if (value & ~((physicalMask & ~0xFFFull) | 0xFF)) return "reserved bits set";
      if (!validType(value & 0xFF)) return "memory type " + std::to_string(value & 0xFF) + " does not exist";
    }
    return std::nullopt;
  }
  for (unsigned byte = 0; byte < 8; ++byte) {
    auto type = (value >> (8 * byte)) & 0xFF;
    if (!validType(type)) return "memory type " + std::to_string(type) + " in byte " + std::to_string(byte) + " does not exist";
  }
  return std::nullopt;
}

MemoryType Cpu::MtrrMemoryType(std::uint64_t address) const {
  if (!config_.mtrrSupported) return MemoryType::WB;
  const std::uint64_t defType = msrs_.at(kMsrMtrrDefType);
  if (!(defType & kMtrrDefTypeE)) return MemoryType::UC;
  bool fixedSupported = (msrs_.at(kMsrMtrrCap) >> 8) & 1;
  if (address < kFixedEnd && fixedSupported && (defType & kMtrrDefTypeFe)) {
    for (const auto& f : kFixed) {
      if (address >= f.base && address < f.base + 8 * f.granule) {
        auto byte = (address - f.base) / f.granule;
        return static_cast<MemoryType>((msrs_.at(f.index) >> (8 * byte)) & 0xFF);
      }
    }
  }
  const std::uint64_t physicalMask = (1ull << config_.physicalAddressBits) - 1;
  bool any = false, uc = false, wt = false, wb = false, other = false;
  std::uint64_t otherType = 0;
  for (std::uint32_t i = 0; i < config_.variableMtrrCount; ++i) {
    auto base = msrs_.at(kMsrMtrrPhysBase0 + 2 * i);
    auto mask = msrs_.at(kMsrMtrrPhysBase0 + 2 * i + 1);
    if (!(mask & kMtrrMaskValid)) continue;
    auto m = mask & physicalMask & ~0xFFFull;
    if ((address & m) != (base & m)) continue;
    auto type = base & 0xFF;
    if (type == 0) {
      uc = true;
    } else if (type == 4) {
      wt = true;
    } else if (type == 6) {
      wb = true;
    } else if (!other || otherType == type) {
      other = true;
      otherType = type;
    } else {
      return MemoryType::Undefined;  // two different types outside the defined pairs
    }
    any = true;
  }
  if (!any) return static_cast<MemoryType>(defType & 0xFF);
  if (uc) return MemoryType::UC;
  if (other) return (wt || wb) ? MemoryType::Undefined : static_cast<MemoryType>(otherType);
  return wt ? MemoryType::WT : MemoryType::WB;
}

MemoryType Cpu::EffectiveMemoryType(std::uint64_t address) const {
  if (CachesDisabled()) return MemoryType::UC;
  return MtrrMemoryType(address);
}

}  // namespace vboard
