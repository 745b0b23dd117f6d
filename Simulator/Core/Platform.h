// The simulated UEFI/PI platform of one boot: the address space, the clock,
// the trace, and every service component, with the UEFI tables that images
// receive. A Platform lives for one power-on; the board creates a new one at
// every boot (RAM cleared, images reloaded) and keeps the persistent devices.
//
// Service thunks (the function pointers in the tables) find the platform of
// the calling thread through Platform::Current().
#pragma once

#include <Uefi/Uefi.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiPeiCis.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"
#include "Core/Clock.h"
#include "Core/Trace.h"
#include "Core/Cpu.h"

namespace vboard {

class IoBus;
class EventSystem;
class ProtocolDatabase;
class MemoryServices;
class VariableService;
class PcdDatabase;
class Console;
class ImageLoader;
class RuntimeServices;
class PeiServices;
class ConfigurationTables;
class FaultPlan;
class DebugConsole;
struct LoadedImage;

enum class Phase { PowerOn, Pei, Dxe, Bds, Runtime, Ended };

// The name of a boot service by its slot in the table ("Stall"); nullptr past the table.
const char* BootServiceName(std::size_t slot);
const char* ToString(Phase phase);

// A range of system memory the board's firmware uses at a fixed address,
// with the memory type it has in the memory map.
struct FixedArea {
  PhysAddr base = 0;
  std::uint64_t size = 0;
  EFI_MEMORY_TYPE type = EfiReservedMemoryType;
  const char* name = "";  // for messages ("the SPI bounce buffer")
};

struct PlatformConfig {
  std::vector<RamRegion> ram = DefaultRam();
  std::uint64_t ioCostNs = 1000;               // cost of one device-register access
  std::uint64_t livelockWindowNs = 10'000'000'000ull;  // no progress for this long: hang
  std::uint64_t inputWaitNs = 60'000'000'000ull;  // polled for a key none will press this long: waits for input
  std::uint64_t budgetNs = 600'000'000'000ull;  // per-boot virtual-time budget (10 min)
  std::uint64_t timerTickNs = 1'000'000;        // period of the timer interrupt for zero-length timers
  bool strict = false;                          // undeclared register accesses fail
  std::uint32_t systemTableRevision = EFI_SYSTEM_TABLE_REVISION;
  CpuConfig cpu;
  std::vector<FixedArea> fixedAreas;  // claimed before the first allocation

  static std::vector<RamRegion> DefaultRam();
};

class Platform {
 public:
  // `trace`: a trace that outlives this boot (the board's); nullptr: own one.
  explicit Platform(PlatformConfig config = {}, Trace* trace = nullptr);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  static Platform& Current();
  static Platform* CurrentOrNull();

  const PlatformConfig& Config() const { return config_; }
  Trace& Tracer() { return *trace_; }
  Clock& Time() { return clock_; }
  AddressSpace& Memory() { return *memory_; }
  IoBus& Bus() { return *bus_; }
  EventSystem& Events() { return *events_; }
  ProtocolDatabase& Protocols() { return *protocols_; }
  MemoryServices& Mem() { return *mem_; }
  VariableService& Variables() { return *variables_; }
  PcdDatabase& Pcd() { return *pcd_; }
  Console& Con() { return *console_; }
  ImageLoader& Images() { return *images_; }
  RuntimeServices& Runtime() { return *runtime_; }
  PeiServices& Pei() { return *pei_; }
  ConfigurationTables& ConfigTables() { return *configTables_; }
  FaultPlan& Faults() { return *faults_; }
  Cpu& Processor() { return *cpu_; }
  DebugConsole& Debug() { return *debug_; }

  EFI_SYSTEM_TABLE* SystemTable() { return systemTable_; }
  EFI_BOOT_SERVICES* BootServices() { return bootServices_; }
  EFI_RUNTIME_SERVICES* RuntimeServicesTable() { return runtimeServices_; }
  EFI_DXE_SERVICES* DxeServices() { return dxeServices_; }
  const EFI_PEI_SERVICES** PeiServicesPointer();
  // Recompute the system table's CRC after a change of its fields.
  void ResealSystemTable();

  Phase CurrentPhase() const { return phase_; }
  void SetPhase(Phase phase);
  bool BootServicesActive() const { return !bootServicesExited_; }

  // ExitBootServices: signal the group, then make every boot service trap.
  void ExitBootServicesNow();

  // Allocate a platform-owned structure in simulated RAM (tables, protocol
  // instances of the platform). Never freed during the boot.
  void* AllocateStatic(std::size_t size, EFI_MEMORY_TYPE type = EfiBootServicesData);
  template <typename T> T* New() { return static_cast<T*>(AllocateStatic(sizeof(T))); }

  // A recorded fault (an access to an unmapped address, an undeclared
  // register, a boot service after ExitBootServices, ...). In strict mode the
  // tests fail on any of these.
  struct Fault {
    std::string who;
    std::string what;
  };
  void ReportFault(std::string who, std::string what);
  const std::vector<Fault>& FaultReports() const { return faultList_; }

  // Which loaded image a code address belongs to ("platform" when none).
  std::string WhoIs(const void* codeAddress) const;

 private:
  void BuildTables();

  PlatformConfig config_;
  Trace ownTrace_;
  Trace* trace_ = &ownTrace_;
  Clock clock_;
  std::unique_ptr<AddressSpace> memory_;
  std::unique_ptr<IoBus> bus_;
  std::unique_ptr<FaultPlan> faults_;
  std::unique_ptr<Cpu> cpu_;
  std::unique_ptr<DebugConsole> debug_;
  std::unique_ptr<MemoryServices> mem_;
  std::unique_ptr<EventSystem> events_;
  std::unique_ptr<ProtocolDatabase> protocols_;
  std::unique_ptr<VariableService> variables_;
  std::unique_ptr<PcdDatabase> pcd_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<ImageLoader> images_;
  std::unique_ptr<RuntimeServices> runtime_;
  std::unique_ptr<PeiServices> pei_;
  std::unique_ptr<ConfigurationTables> configTables_;

  EFI_SYSTEM_TABLE* systemTable_ = nullptr;
  EFI_BOOT_SERVICES* bootServices_ = nullptr;
  EFI_RUNTIME_SERVICES* runtimeServices_ = nullptr;
  EFI_DXE_SERVICES* dxeServices_ = nullptr;

  Phase phase_ = Phase::PowerOn;
  bool bootServicesExited_ = false;
  std::vector<Fault> faultList_;
  Platform* previous_ = nullptr;
};

// Services report which image called them by the return address.
#define VBOARD_CALLER() (::vboard::Platform::Current().WhoIs(__builtin_return_address(0)))

}  // namespace vboard
