#include "Core/Cpu.h"
#include "Core/Hex.h"

#include <cstdio>

namespace vboard {

Cpu::Cpu(CpuConfig config) : config_(config) {
  if (config_.mtrrSupported) {
    // IA32_MTRRCAP: variable-range count, fixed ranges supported.
    msrs_[kMsrMtrrCap] = (config_.variableMtrrCount & 0xFF) | (1u << 8) | (1u << 10);
    msrs_[0x2FF] = 0;  // IA32_MTRR_DEF_TYPE
    for (std::uint32_t i = 0; i < config_.variableMtrrCount; ++i) {
      msrs_[0x200 + 2 * i] = 0;
      msrs_[0x201 + 2 * i] = 0;
    }
    for (std::uint32_t fixed : {0x250u, 0x258u, 0x259u, 0x268u, 0x269u, 0x26Au, 0x26Bu, 0x26Cu, 0x26Du, 0x26Eu, 0x26Fu}) {
      msrs_[fixed] = 0;
    }
  }
  msrs_[0x1B] = 0xFEE00900;  // IA32_APIC_BASE
  msrs_[0x10] = 0;           // IA32_TIME_STAMP_COUNTER
}

CpuidResult Cpu::Cpuid(std::uint32_t leaf, std::uint32_t) const {
  CpuidResult r;
  switch (leaf) {
    case 0:
      r.eax = 0x0B;
      // The vendor string of this board's SoC, in EBX, EDX, ECX: "KovaSoC IA32".
      r.ebx = 0x61766F4B;
      r.edx = 0x20436F53;
      r.ecx = 0x32334149;
      break;
    case 1: {
      std::uint32_t model = config_.model & 0xF, extModel = (config_.model >> 4) & 0xF;
      r.eax = (config_.stepping & 0xF) | (model << 4) | ((config_.family & 0xF) << 8) | (extModel << 16);
      r.edx = (1u << 0) | (1u << 4) | (1u << 5) | (1u << 8) | (1u << 9) | (1u << 15);
      if (config_.mtrrSupported) r.edx |= 1u << 12;
      r.ecx = 0;
      break;
    }
    case 0x80000000:
      r.eax = 0x80000008;
      break;
    case 0x80000008:
      r.eax = config_.physicalAddressBits & 0xFF;
      break;
    default:
      break;
  }
  return r;
}

bool Cpu::KnownMsr(std::uint32_t index) const { return msrs_.count(index) != 0; }

std::uint64_t Cpu::ReadMsr(std::uint32_t index) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    if (fault_) fault_("read of unknown MSR " + Hex(index));
    return 0;
  }
  return it->second;
}

void Cpu::WriteMsr(std::uint32_t index, std::uint64_t value) {
  auto it = msrs_.find(index);
  if (it == msrs_.end()) {
    if (fault_) fault_("write of unknown MSR " + Hex(index));
    return;
  }
  if (index == kMsrMtrrCap) {
    if (fault_) fault_("write to read-only MSR 0xFE");
    return;
  }
  if (IsMtrr(index)) {
    if (auto why = MtrrWriteFault(index, value)) {
      if (fault_) fault_("write of " + Hex(value) + " to MTRR " + Hex(index) + ": " + *why);
      return;
    }
  }
  it->second = value;
}

std::uint64_t Cpu::ReadCr(unsigned reg) const {
  switch (reg) {
    case 0: return cr0_;
    case 3: return cr3_;
    case 4: return cr4_;
    default: return 0;
  }
}

void Cpu::WriteCr(unsigned reg, std::uint64_t value) {
  switch (reg) {
    case 0: cr0_ = value; break;
    case 3: cr3_ = value; break;
    case 4: cr4_ = value; break;
    default: if (fault_) fault_("write of CR" + std::to_string(reg)); break;
  }
}

}  // namespace vboard
