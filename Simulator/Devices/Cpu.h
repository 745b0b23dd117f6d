// The processor as the firmware sees it through the Io library: CPUID leaves,
// model-specific registers, control registers and the interrupt flag.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
};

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
  void Wbinvd() { ++cacheFlushes_; }
  unsigned CacheFlushes() const { return cacheFlushes_; }

  bool InterruptsEnabled() const { return interrupts_; }
  void SetInterrupts(bool enabled) { interrupts_ = enabled; }

  using FaultHandler = std::function<void(const std::string&)>;
  void SetFaultHandler(FaultHandler handler) { fault_ = std::move(handler); }

  const std::map<std::uint32_t, std::uint64_t>& Msrs() const { return msrs_; }

 private:
  CpuConfig config_;
  std::map<std::uint32_t, std::uint64_t> msrs_;
  std::uint64_t cr0_ = 0x60000010;  // CD and NW set at reset, ET
  std::uint64_t cr3_ = 0, cr4_ = 0;
  bool interrupts_ = true;
  unsigned cacheFlushes_ = 0;
  FaultHandler fault_;
};

}  // namespace vboard
