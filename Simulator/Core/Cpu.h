// The processor as the firmware sees it through the Io library: CPUID leaves,
// model-specific registers, control registers and the interrupt flag.
//
// Memory-type range registers (when CPUID leaf 1 reports them in EDX bit 12):
// IA32_MTRRCAP (0xFE, read only: variable-range count in bits 7-0, fixed
// ranges bit 8, write-combining bit 10), the variable base/mask pairs from
// 0x200, the fixed ranges 0x250 (eight 64 KiB ranges from 0), 0x258 and
// 0x259 (16 KiB ranges from 0x80000 and 0xA0000), 0x268-0x26F (4 KiB ranges
// from 0xC0000), and IA32_MTRR_DEF_TYPE (0x2FF: default type in bits 7-0,
// FE bit 10, E bit 11). A write the processor would refuse with #GP (a memory
// type that does not exist, a reserved bit, a mask or base beyond the
// physical address width) is reported and changes nothing. The model answers
// the memory type of any address as the MTRRs define it (CpuMtrr.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vboard {

class Trace;

struct CpuidResult {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct CpuConfig {
  std::uint32_t stepping = 0;  // CPUID leaf 1, EAX bits 3-0
  std::uint32_t family = 6;
  std::uint32_t model = 0x37;  // a low-power IA32 SoC core
  bool mtrrSupported = true;
  std::uint32_t variableMtrrCount = 8;
  std::uint32_t physicalAddressBits = 36;  // CPUID leaf 0x80000008, EAX bits 7-0
};

// Memory types of the MTRRs. Undefined: overlapping variable ranges whose
// combination the processor does not define (WB with WC, for instance).
enum class MemoryType : std::uint8_t { UC = 0, WC = 1, WT = 4, WP = 5, WB = 6, Undefined = 0xFF };
const char* ToString(MemoryType type);

inline constexpr std::uint32_t kMsrMtrrCap = 0xFE;
inline constexpr std::uint32_t kMsrMtrrPhysBase0 = 0x200;
inline constexpr std::uint32_t kMsrMtrrDefType = 0x2FF;
inline constexpr std::uint64_t kMtrrDefTypeFe = 1u << 10;
inline constexpr std::uint64_t kMtrrDefTypeE = 1u << 11;
inline constexpr std::uint64_t kMtrrMaskValid = 1u << 11;

class Cpu {
 public:
  explicit Cpu(CpuConfig config = {});

  const CpuConfig& Config() const { return config_; }
  CpuidResult Cpuid(std::uint32_t leaf, std::uint32_t subleaf) const;

  // An access to an MSR the model does not know is reported through the
  // handler and reads as zero.
  std::uint64_t ReadMsr(std::uint32_t index);
  void WriteMsr(std::uint32_t index, std::uint64_t value);
  bool KnownMsr(std::uint32_t index) const;

  std::uint64_t ReadCr(unsigned reg) const;
  void WriteCr(unsigned reg, std::uint64_t value);
  bool CachesDisabled() const { return (cr0_ >> 30) & 1; }

  // The memory type the MTRRs give `address`: UC while they are disabled
  // (E clear), the fixed ranges below 1 MiB while FE is set, else the
  // variable ranges that contain it (UC over every other type, WT over WB)
  // or the default type where none does. Without MTRRs: WB.
  MemoryType MtrrMemoryType(std::uint64_t address) const;
  // The same, except that everything is UC while CR0.CD is set.
  MemoryType EffectiveMemoryType(std::uint64_t address) const;
  bool IsMtrr(std::uint32_t index) const;
  void Wbinvd() { ++cacheFlushes_; }
  unsigned CacheFlushes() const { return cacheFlushes_; }

  bool InterruptsEnabled() const { return interrupts_; }
  void SetInterrupts(bool enabled) { interrupts_ = enabled; }

  using FaultHandler = std::function<void(const std::string&)>;
  void SetFaultHandler(FaultHandler handler) { fault_ = std::move(handler); }

  const std::map<std::uint32_t, std::uint64_t>& Msrs() const { return msrs_; }

 private:
  // Why the processor would refuse this MTRR write (#GP); nothing if it takes it.
  std::optional<std::string> MtrrWriteFault(std::uint32_t index, std::uint64_t value) const;

  CpuConfig config_;
  std::map<std::uint32_t, std::uint64_t> msrs_;
  std::uint64_t cr0_ = 0x60000010;  // CD and NW set at reset, ET
  std::uint64_t cr3_ = 0, cr4_ = 0;
  bool interrupts_ = true;
  unsigned cacheFlushes_ = 0;
  FaultHandler fault_;
};

}  // namespace vboard
