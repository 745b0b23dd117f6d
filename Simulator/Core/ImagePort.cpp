#include "Core/ImagePort.h"

#include <cstdio>

#include "Core/Cpu.h"
#include "Core/BootEnd.h"
#include "Core/DebugConsole.h"
#include "Core/Events.h"
#include "Core/ImageLoader.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"

namespace vboard {

namespace {
LoadedImage& Img(void* context) { return *static_cast<LoadedImage*>(context); }
Platform& Plat(void* context) { return *Img(context).platform; }

UINT64 MmioRead(void* c, UINTN address, UINT32 width) { return Plat(c).Bus().Read(Img(c).name, address, width); }
void MmioWrite(void* c, UINTN address, UINT32 width, UINT64 value) {
  Plat(c).Bus().Write(Img(c).name, address, width, value);
}
UINT32 PortRead(void* c, UINT16 port, UINT32 width) { return Plat(c).Bus().PortRead(Img(c).name, port, width); }
void PortWrite(void* c, UINT16 port, UINT32 width, UINT32 value) {
  Plat(c).Bus().PortWrite(Img(c).name, port, width, value);
}

void Cpuid(void* c, UINT32 leaf, UINT32 subleaf, UINT32 regs[4]) {
  auto r = Plat(c).Processor().Cpuid(leaf, subleaf);
  regs[0] = r.eax;
  regs[1] = r.ebx;
  regs[2] = r.ecx;
  regs[3] = r.edx;
}

UINT64 ReadMsr(void* c, UINT32 index) { return Plat(c).Processor().ReadMsr(index); }
void WriteMsr(void* c, UINT32 index, UINT64 value) {
  Plat(c).Tracer().Emit("cpu", "wrmsr", {{"image", Img(c).name}, {"msr", index}, {"value", value}});
  Plat(c).Processor().WriteMsr(index, value);
}
UINTN ReadCr(void* c, UINT32 reg) { return static_cast<UINTN>(Plat(c).Processor().ReadCr(reg)); }
void WriteCr(void* c, UINT32 reg, UINTN value) { Plat(c).Processor().WriteCr(reg, value); }

void CpuOp(void* c, UINT32 op) {
  auto& cpu = Plat(c).Processor();
  switch (op) {
    case IoHostCacheWbinvd:
    case IoHostCacheInvd:
      cpu.Wbinvd();
      break;
    case IoHostInterruptsDisable:
      cpu.SetInterrupts(false);
      break;
    case IoHostInterruptsEnable:
      cpu.SetInterrupts(true);
      Plat(c).Events().PollTimerInterrupt();
      break;
    default:
      Plat(c).ReportFault(Img(c).name, "unknown CPU operation " + std::to_string(op));
  }
}

BOOLEAN InterruptState(void* c) { return Plat(c).Processor().InterruptsEnabled() ? TRUE : FALSE; }

void* PhysicalToPointer(void* c, UINT64 physical) {
  auto& memory = Plat(c).Memory();
  if (void* p = memory.FirmwarePointer(physical)) return p;
  // Not RAM: an address only the Io functions understand.
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(physical));
}

UINT64 PointerToPhysical(void* c, const void* pointer) {
  auto& memory = Plat(c).Memory();
  if (auto phys = memory.PhysicalOfPointer(pointer)) return *phys;
  const std::uint64_t value = reinterpret_cast<std::uintptr_t>(pointer);
  if (value <= 0xFFFFFFFFull) return value;
  Plat(c).ReportFault(Img(c).name, "PointerToPhysical of a pointer outside simulated memory");
  return ~0ull;
}

void DeadLoop(void* c) {
  auto& platform = Plat(c);
  std::string text = platform.Debug().LastAssertion(Img(c).name);
  if (text.empty()) text = "CpuDeadLoop";
  EndBoot(EndKind::Halt, text, Img(c).name);
}

void Pause(void* c) {
  auto& platform = Plat(c);
  platform.Time().Advance(10);
  platform.Bus().NotePoll(Img(c).name, "CpuPause");
}
}  // namespace

void InitImagePort(IO_HOST_PORT& port, LoadedImage* image) {
  port.Revision = IO_HOST_PORT_REVISION;
  port.Context = image;
  port.MmioRead = MmioRead;
  port.MmioWrite = MmioWrite;
  port.PortRead = PortRead;
  port.PortWrite = PortWrite;
  port.Cpuid = Cpuid;
  port.ReadMsr = ReadMsr;
  port.WriteMsr = WriteMsr;
  port.ReadCr = ReadCr;
  port.WriteCr = WriteCr;
  port.CpuOp = CpuOp;
  port.InterruptState = InterruptState;
  port.PhysicalToPointer = PhysicalToPointer;
  port.PointerToPhysical = PointerToPhysical;
  port.DeadLoop = DeadLoop;
  port.Pause = Pause;
}

}  // namespace vboard
