#include "Emulator/Ia32Machine.h"

#include <unicorn/unicorn.h>
#if VBOARD_HAVE_CAPSTONE
#include <capstone/capstone.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "Core/AddressSpace.h"
#include "Core/Clock.h"
#include "Core/Cpu.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/Trace.h"

namespace vboard::emu {
namespace {

// The outermost guest call's host-time net. It is only for a guest that spins
// without touching any device (a dead loop after an assertion), which the
// virtual clock cannot see; a long call that does its work (an EC update is
// about 8 s of virtual time, 11 s of host time under the sanitizers) must
// never reach it, on a slow or loaded machine either.
constexpr std::uint64_t kOuterCallTimeoutUs = 120'000'000;
constexpr std::uint32_t kStackPages = 16;  // 64 KiB of guest stack
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint64_t kCr4Osfxsr = 1u << 9, kCr4Osxmmexcpt = 1u << 10;
constexpr unsigned kLongestInstruction = 15;

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

std::uint32_t Fail(std::string& fault, std::string text) {
  if (fault.empty()) fault = std::move(text);
  return EFI_DEVICE_ERROR;
}

// The processor's exceptions by vector, as a fault names them.
const char* ExceptionName(std::uint32_t vector) {
  static const char* const names[] = {"#DE divide error", "#DB debug", "NMI", "#BP breakpoint", "#OF overflow",
                                      "#BR bound range", "#UD invalid opcode", "#NM device not available",
                                      "#DF double fault", "coprocessor segment overrun", "#TS invalid TSS",
                                      "#NP segment not present", "#SS stack fault", "#GP general protection",
                                      "#PF page fault", "reserved", "#MF floating point", "#AC alignment check",
                                      "#MC machine check", "#XM SIMD floating point"};
  return vector < std::size(names) ? names[vector] : "software interrupt";
}

}  // namespace

Ia32Machine::Ia32Machine(Platform& platform) : platform_(platform) {
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) throw std::runtime_error("the IA32 emulator does not open");
  // Guest RAM is the platform's RAM below 4 GiB at its board addresses.
  for (const auto& region : platform_.Config().ram) {
    if (region.base + region.size > (1ull << 32) || region.size % kPage || region.base % kPage) continue;
    std::uint8_t* host = platform_.Memory().DevicePointer(region.base, region.size);
    if (uc_mem_map_ptr(uc_, region.base, region.size, UC_PROT_ALL, host) != UC_ERR_OK)
      throw std::runtime_error("guest RAM " + region.name + " does not map");
    ram_.push_back({std::uint32_t(region.base), std::uint32_t(region.size)});
  }
  if (uc_mem_map(uc_, kTrapWindowBase, kTrapWindowSize, UC_PROT_READ | UC_PROT_EXEC) != UC_ERR_OK)
    throw std::runtime_error("the trap window does not map");
  std::vector<std::uint8_t> halts(kTrapWindowSize, 0xF4);  // a trap not hooked halts
  uc_mem_write(uc_, kTrapWindowBase, halts.data(), halts.size());
  returnTrap_ = kTrapWindowBase;
  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), this, std::uint64_t(kTrapWindowBase),
              std::uint64_t(kTrapWindowBase + kTrapWindowSize - 1));
  uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&OnBadAccess), this, 1, 0);
  // A memory hook, even one over a range nothing touches, makes the emulator
  // keep EIP exact at every access, so that a bad access names its
  // instruction.
  uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnNoAccess), nullptr,
              std::uint64_t(kTrapWindowBase + kTrapWindowSize - 1), std::uint64_t(kTrapWindowBase + kTrapWindowSize - 1));
  // Port I/O goes to the platform's bus, as the host images' Io port does.
  uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0, UC_X86_INS_IN);
  uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0, UC_X86_INS_OUT);
  // CPUID answers from the platform's processor model.
  uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnCpuid), this, 1, 0, UC_X86_INS_CPUID);
  // No interrupt table is set up: any exception or INT n would be a triple
  // fault on the board, and ends the call as a fault here.
  uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0);
  MapMmioWindows();
  // Converted MMIO pointers must fit the guest's 32 bits: the OS's virtual
  // map places the runtime MMIO ranges below 4 GiB, as for a 32-bit host.
  // Where that window is taken, a conversion above 4 GiB ends the call.
  platform_.Memory().PlaceVirtualMmioBelow4G();
  std::uint64_t cr4 = 0;
  uc_reg_read(uc_, UC_X86_REG_CR4, &cr4);
  cr4 |= kCr4Osfxsr | kCr4Osxmmexcpt;  // SSE as the firmware's entry code enables it
  uc_reg_write(uc_, UC_X86_REG_CR4, &cr4);

  EFI_PHYSICAL_ADDRESS stack = 0;
  if (platform_.Mem().AllocatePages(AllocateAnyPages, EfiBootServicesData, kStackPages, &stack) != EFI_SUCCESS ||
      stack + kStackPages * kPage > (1ull << 32))
    throw std::runtime_error("no guest stack below 4 GiB");
  stackTop_ = std::uint32_t(stack + kStackPages * kPage);
}

Ia32Machine::~Ia32Machine() {
  if (uc_) uc_close(uc_);
}

std::uint32_t Ia32Machine::AddTrap(std::string name, Service service) {
  if (traps_.size() + 1 >= kTrapWindowSize) throw std::runtime_error("the trap window is full");
  traps_.emplace_back(std::move(name), std::move(service));
  return kTrapWindowBase + std::uint32_t(traps_.size());  // offset 0 is the return trap
}

void Ia32Machine::OnCode(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  if (address == m.returnTrap_) {
    uc_emu_stop(uc);
    return;
  }
  m.Trap(std::uint32_t(address));
}

bool Ia32Machine::OnBadAccess(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  const char* what = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch" :
                     type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write" : "read";
  // EIP is exact only once the emulator has stopped on the access: the
  // fault text is finished in Call().
  if (m.badAccess_.empty())
    m.badAccess_ = std::string("guest ") + what + " of " + std::to_string(size) + " bytes at " + Hex(address);
  return false;
}

void Ia32Machine::OnNoAccess(uc_struct*, int, std::uint64_t, int, std::int64_t, void*) {}

int Ia32Machine::OnCpuid(uc_struct* uc, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  std::uint32_t leaf = 0, subleaf = 0;
  uc_reg_read(uc, UC_X86_REG_EAX, &leaf);
  uc_reg_read(uc, UC_X86_REG_ECX, &subleaf);
  CpuidResult r = m.platform_.Processor().Cpuid(leaf, subleaf);
  uc_reg_write(uc, UC_X86_REG_EAX, &r.eax);
  uc_reg_write(uc, UC_X86_REG_EBX, &r.ebx);
  uc_reg_write(uc, UC_X86_REG_ECX, &r.ecx);
  uc_reg_write(uc, UC_X86_REG_EDX, &r.edx);
  return 1;  // the hook answered: the instruction is not run by the emulator
}

void Ia32Machine::OnInterrupt(uc_struct* uc, std::uint32_t vector, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  std::uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  // Faults leave EIP on the instruction; a trap (INT n, INT3, INTO) after it.
  std::string at = vector == 3 || vector == 4 || vector >= 32 ? "after EIP " : "at EIP ";
  m.FailCall(std::string("guest exception ") + ExceptionName(vector) + " (vector " + std::to_string(vector) +
                     ") in " + m.Where(eip) + " (" + at + Hex(eip) + "), instruction " + m.Instruction(eip) +
                     ": a triple fault on the board, which sets up no interrupt table",
             m.ImageAt(eip));
  uc_emu_stop(uc);
}

std::uint64_t Ia32Machine::OnMmioRead(uc_struct* uc, std::uint64_t offset, unsigned size, void* window) {
  auto& w = *static_cast<MmioWindow*>(window);
  try {
    return w.machine->platform_.Bus().Read(w.machine->accessor_, w.base + offset, size);
  } catch (...) {
    w.machine->Keep(std::current_exception());
    uc_emu_stop(uc);
    return 0;
  }
}

void Ia32Machine::OnMmioWrite(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* window) {
  auto& w = *static_cast<MmioWindow*>(window);
  try {
    w.machine->platform_.Bus().Write(w.machine->accessor_, w.base + offset, size, value);
  } catch (...) {
    w.machine->Keep(std::current_exception());
    uc_emu_stop(uc);
  }
}

void Ia32Machine::OnSharedRam(uc_struct* uc, int type, std::uint64_t address, int size, std::int64_t value,
                              void* self) {
  // The guest's access goes to the bus as the Io library's does on the host
  // (charged, seen by the watchers and the livelock guard); the emulator
  // then makes it on the same RAM, to the same effect.
  auto& m = *static_cast<Ia32Machine*>(self);
  try {
    if (type == UC_MEM_WRITE) m.platform_.Bus().Write(m.accessor_, address, unsigned(size), std::uint64_t(value));
    else m.platform_.Bus().Read(m.accessor_, address, unsigned(size));
  } catch (...) {
    m.Keep(std::current_exception());
    uc_emu_stop(uc);
  }
}

void Ia32Machine::HookSharedRam() {
  auto ranges = platform_.Bus().WatchedRam();
  for (; sharedHooked_ < ranges.size(); ++sharedHooked_) {
    const auto& [base, size] = ranges[sharedHooked_];
    if (size == 0 || base + size > (1ull << 32)) continue;
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnSharedRam), this, base,
                base + size - 1);
  }
}

void Ia32Machine::MapVirtualRanges() {
  if (virtualMapped_ || !platform_.Memory().VirtualMapped()) return;
  virtualMapped_ = true;
  for (const auto& range : platform_.Memory().RuntimeRanges()) {
    if (range.virtualBase == range.base) continue;
    if (range.ram) {
      std::uint64_t size = (range.size + kPage - 1) & ~std::uint64_t(kPage - 1);
      if (range.virtualBase % kPage || range.virtualBase + size > (1ull << 32)) continue;
      std::uint8_t* host = platform_.Memory().DevicePointer(range.base, size);
      if (host) uc_mem_map_ptr(uc_, range.virtualBase, size, UC_PROT_ALL, host);
      continue;
    }
    // An MMIO range: its pages at the virtual address, whose accesses reach
    // the bus as that address, as the Io library hands it over on the host
    // (the bus resolves it to the device; the physical one would be a stale
    // access after the change). A range may start inside its first page.
    std::uint64_t first = range.virtualBase & ~std::uint64_t(kPage - 1);
    std::uint64_t end = (range.virtualBase + range.size + kPage - 1) & ~std::uint64_t(kPage - 1);
    if (end > (1ull << 32)) continue;
    auto window = std::make_unique<MmioWindow>(MmioWindow{this, first});
    if (uc_mmio_map(uc_, first, end - first, &OnMmioRead, window.get(), &OnMmioWrite, window.get()) == UC_ERR_OK)
      windows_.push_back(std::move(window));
  }
}

void Ia32Machine::MapMmioWindows() {
  // The device models' register windows below 4 GiB, widened to whole pages
  // (the emulator maps pages) and merged where they share one; the bus then
  // finds the model of each access, or reports it as unmapped.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pages;
  for (const auto& mmio : platform_.Memory().MmioMappings()) {
    if (mmio.size == 0 || mmio.base + mmio.size > (1ull << 32)) continue;
    std::uint64_t first = mmio.base & ~std::uint64_t(kPage - 1);
    std::uint64_t end = (mmio.base + mmio.size + kPage - 1) & ~std::uint64_t(kPage - 1);
    pages.emplace_back(first, end);
  }
  std::sort(pages.begin(), pages.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& range : pages) {
    if (!merged.empty() && range.first <= merged.back().second) merged.back().second = std::max(merged.back().second, range.second);
    else merged.push_back(range);
  }
  for (const auto& [first, end] : merged) {
    auto window = std::make_unique<MmioWindow>(MmioWindow{this, first});
    if (uc_mmio_map(uc_, first, end - first, &OnMmioRead, window.get(), &OnMmioWrite, window.get()) != UC_ERR_OK)
      throw std::runtime_error("the device window at " + Hex(first) + " does not map into the emulator");
    windows_.push_back(std::move(window));
  }
}

std::uint32_t Ia32Machine::OnIn(uc_struct* uc, std::uint32_t port, int size, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  try {
    return m.platform_.Bus().PortRead(m.accessor_, std::uint16_t(port), unsigned(size));
  } catch (...) {
    m.Keep(std::current_exception());
    uc_emu_stop(uc);
    return 0;
  }
}

void Ia32Machine::OnOut(uc_struct* uc, std::uint32_t port, int size, std::uint32_t value, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  try {
    m.platform_.Bus().PortWrite(m.accessor_, std::uint16_t(port), unsigned(size), value);
  } catch (...) {
    m.Keep(std::current_exception());
    uc_emu_stop(uc);
  }
}

void Ia32Machine::Keep(std::exception_ptr error) {
  if (!pending_) pending_ = std::move(error);
}

void Ia32Machine::AddImage(std::string name, std::uint32_t base, std::uint32_t size) {
  images_.push_back({std::move(name), base, size});
  // RDMSR (0F 32) and WRMSR (0F 30) go to the platform's processor model, and
  // PAUSE (F3 90) lets virtual time pass as a poll, as the host images' Io
  // port does. The emulator has no hook for these instructions, so every
  // place in the image where their bytes stand gets a code hook of its own:
  // it runs only when an instruction starts there, so the same bytes inside
  // another instruction or in data cost nothing but the hook.
  std::uint8_t* bytes = Host(base, size);
  for (std::uint32_t i = 0; bytes && i + 1 < size; ++i) {
    bool msr = bytes[i] == 0x0F && (bytes[i + 1] == 0x30 || bytes[i + 1] == 0x32);
    bool pause = bytes[i] == 0xF3 && bytes[i + 1] == 0x90;
    if (!msr && !pause) continue;
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&OnHookedInstruction), this, std::uint64_t(base + i),
                std::uint64_t(base + i));
  }
}

void Ia32Machine::OnHookedInstruction(uc_struct* uc, std::uint64_t address, std::uint32_t, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  std::uint8_t opcode[2] = {};
  if (uc_mem_read(uc, address, opcode, 2) != UC_ERR_OK) return;
  bool pause = opcode[0] == 0xF3 && opcode[1] == 0x90;
  if (!pause && (opcode[0] != 0x0F || (opcode[1] != 0x30 && opcode[1] != 0x32))) return;
  std::uint32_t index = 0, eax = 0, edx = 0;
  uc_reg_read(uc, UC_X86_REG_ECX, &index);
  try {
    Cpu& cpu = m.platform_.Processor();
    if (pause) {
      // A spin-wait's pause: 10 ns pass, and the livelock guard counts a poll.
      m.platform_.Time().Advance(10);
      m.platform_.Bus().NotePoll(m.ImageAt(std::uint32_t(address)), "CpuPause");
    } else if (opcode[1] == 0x32) {
      std::uint64_t value = cpu.ReadMsr(index);
      eax = std::uint32_t(value), edx = std::uint32_t(value >> 32);
      uc_reg_write(uc, UC_X86_REG_EAX, &eax);
      uc_reg_write(uc, UC_X86_REG_EDX, &edx);
    } else {
      uc_reg_read(uc, UC_X86_REG_EAX, &eax);
      uc_reg_read(uc, UC_X86_REG_EDX, &edx);
      std::uint64_t value = std::uint64_t(edx) << 32 | eax;
      m.platform_.Tracer().Emit("cpu", "wrmsr", {{"image", m.ImageAt(std::uint32_t(address))}, {"msr", index}, {"value", value}});
      cpu.WriteMsr(index, value);
    }
  } catch (...) {
    m.Keep(std::current_exception());
    uc_emu_stop(uc);
    return;
  }
  std::uint32_t next = std::uint32_t(address) + 2;  // the instruction answered: past it
  uc_reg_write(uc, UC_X86_REG_EIP, &next);
}

const Ia32Machine::ImageRange* Ia32Machine::FindImage(std::uint32_t address, std::uint32_t* offset) const {
  // A runtime image's code runs at its virtual address after the OS's map:
  // the address it was loaded at is found through the runtime ranges.
  std::uint64_t physical = address;
  if (virtualMapped_) {
    for (const auto& range : platform_.Memory().RuntimeRanges()) {
      if (range.ram && address >= range.virtualBase && address - range.virtualBase < range.size)
        physical = range.base + (address - range.virtualBase);
    }
  }
  for (const auto& image : images_) {
    if (physical - image.base < image.size) {
      if (offset) *offset = std::uint32_t(physical - image.base);
      return &image;
    }
  }
  return nullptr;
}

std::string Ia32Machine::Where(std::uint32_t address) const {
  std::uint32_t offset = 0;
  if (const auto* image = FindImage(address, &offset)) return image->name + "+" + Hex(offset);
  return "no image (" + Hex(address) + ")";
}

std::string Ia32Machine::ImageAt(std::uint32_t address) const {
  const auto* image = FindImage(address);
  return image ? image->name : "guest";
}

std::string Ia32Machine::CallerImage() { return ImageAt(Read32(trapEsp_)); }

void Ia32Machine::FailCall(std::string text, std::string image) {
  if (fault_.empty()) faultImage_ = std::move(image);
  Fail(fault_, std::move(text));
}

std::string Ia32Machine::Instruction(std::uint32_t address) {
  std::uint8_t bytes[kLongestInstruction] = {};
  std::size_t length = 0;
  while (length < sizeof bytes && uc_mem_read(uc_, address + length, &bytes[length], 1) == UC_ERR_OK) ++length;
  if (length == 0) return "(not readable)";
#if VBOARD_HAVE_CAPSTONE
  csh cs = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_32, &cs) == CS_ERR_OK) {
    cs_insn* insn = nullptr;
    std::size_t count = cs_disasm(cs, bytes, length, address, 1, &insn);
    std::string text;
    if (count == 1) {
      text = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
      length = insn->size;
      cs_free(insn, count);
    }
    cs_close(&cs);
    if (!text.empty()) {
      std::string hex;
      for (std::size_t i = 0; i < length; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        hex += b;
      }
      return "'" + text + "' (" + hex + ")";
    }
  }
#endif
  std::string hex;
  for (std::size_t i = 0; i < length && i < 8; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    hex += b;
  }
  return "bytes " + hex;
}

void Ia32Machine::Trap(std::uint32_t address) {
  std::uint32_t index = address - kTrapWindowBase - 1;
  std::uint32_t esp = 0;
  uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  if (index >= traps_.size()) {
    FailCall("call to the trap window at " + Hex(address) + " that serves nothing", ImageAt(Read32(esp)));
    uc_emu_stop(uc_);
    return;
  }
  std::uint32_t outerEsp = trapEsp_;
  trapEsp_ = esp;
  ++trapCount_;
  ++served_[traps_[index].first];
  std::uint64_t result = EFI_DEVICE_ERROR;
  try {
    result = traps_[index].second(*this);
  } catch (...) {
    Keep(std::current_exception());
  }
  trapEsp_ = outerEsp;
  if (Faulted() || pending_) {
    uc_emu_stop(uc_);
    return;
  }
  // cdecl: the caller pops its arguments; the callee pops the return address.
  std::uint32_t eax = std::uint32_t(result), edx = std::uint32_t(result >> 32);
  std::uint32_t ret = Read32(esp);
  esp += 4;
  uc_reg_write(uc_, UC_X86_REG_EAX, &eax);
  uc_reg_write(uc_, UC_X86_REG_EDX, &edx);
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc_, UC_X86_REG_EIP, &ret);
}

std::uint32_t Ia32Machine::Call(std::uint32_t function, std::span<const std::uint32_t> args) {
  if (Faulted()) return EFI_DEVICE_ERROR;
  if (depth_ == 0) HookSharedRam();  // ranges the board shared since the last call
  MapVirtualRanges();
  uc_context* saved = nullptr;
  uc_context_alloc(uc_, &saved);
  uc_context_save(uc_, saved);
  std::uint32_t esp = stackTop_;
  if (depth_ > 0) uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  esp -= 4 * std::uint32_t(args.size());
  esp &= ~15u;  // the callee sees a 16-byte aligned argument block
  for (std::size_t i = 0; i < args.size(); ++i) Write32(esp + 4 * std::uint32_t(i), args[i]);
  esp -= 4;
  Write32(esp, returnTrap_);
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  ++depth_;
  deepest_ = std::max(deepest_, depth_);
  // A guest that never returns is stopped after kOuterCallTimeoutUs of host
  // time, counted over the outermost call with the calls nested in it.
  uc_err err = uc_emu_start(uc_, function, returnTrap_, depth_ == 1 ? kOuterCallTimeoutUs : 0, 0);
  --depth_;
  std::uint32_t eip = 0, eax = 0, stoppedEsp = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  uc_reg_read(uc_, UC_X86_REG_EAX, &eax);
  uc_reg_read(uc_, UC_X86_REG_ESP, &stoppedEsp);
  uc_context_restore(uc_, saved);
  uc_context_free(saved);
  if (pending_) {
    // The boot ended inside the guest call (a reset, a hang a device model
    // saw): every guest level is left, then the board sees it.
    std::exception_ptr error = pending_;
    if (depth_ == 0) pending_ = nullptr;
    std::rethrow_exception(error);
  }
  if (err != UC_ERR_OK && !badAccess_.empty()) {
    std::string access = std::exchange(badAccess_, {});
    if (err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT) {
      // After a call the return address is on the stack: the caller.
      std::uint32_t ret = 0;
      uc_mem_read(uc_, stoppedEsp, &ret, 4);
      std::string caller = ImageAt(ret);
      FailCall(access + ": execution left guest memory" +
                   (caller == "guest" ? std::string() : ", called from " + Where(ret)),
               caller == "guest" ? accessor_ : caller);
    }
    else
      FailCall(access + " in " + Where(eip) + " (EIP " + Hex(eip) + "), instruction " + Instruction(eip), ImageAt(eip));
    return EFI_DEVICE_ERROR;
  }
  if (err != UC_ERR_OK) {
    FailCall(std::string("guest stopped: ") + uc_strerror(err) + " in " + Where(eip) + " (EIP " + Hex(eip) +
                 "), instruction " + Instruction(eip),
             ImageAt(eip));
    return EFI_DEVICE_ERROR;
  }
  if (Faulted()) return EFI_DEVICE_ERROR;
  if (eip != returnTrap_) {
    FailCall("guest call of " + Where(function) + " did not return within " +
                 std::to_string(kOuterCallTimeoutUs / 1000) + " ms of host time; stopped in " + Where(eip),
             ImageAt(function));
    return EFI_DEVICE_ERROR;
  }
  return eax;
}

std::uint32_t Ia32Machine::Arg(unsigned index) { return Read32(trapEsp_ + 4 + 4 * index); }
std::uint64_t Ia32Machine::Arg64(unsigned first) { return Arg(first) | (std::uint64_t(Arg(first + 1)) << 32); }

std::uint8_t* Ia32Machine::Host(std::uint32_t guest, std::uint32_t length) {
  // Guest address 0 is NULL for every service, although RAM starts there.
  if (guest == 0) return nullptr;
  for (const auto& [base, size] : ram_) {
    if (guest < base || length > size || guest - base > size - length) continue;
    // The firmware view: the pointers the platform's services take and give.
    return static_cast<std::uint8_t*>(platform_.Memory().FirmwarePointer(guest));
  }
  return nullptr;
}

std::uint32_t Ia32Machine::Read32(std::uint32_t guest) {
  std::uint32_t value = 0;
  if (uc_mem_read(uc_, guest, &value, 4) != UC_ERR_OK) Fail(fault_, "platform read of guest " + Hex(guest));
  return value;
}

void Ia32Machine::Write32(std::uint32_t guest, std::uint32_t value) {
  if (uc_mem_write(uc_, guest, &value, 4) != UC_ERR_OK) Fail(fault_, "platform write of guest " + Hex(guest));
}

bool Ia32Machine::WriteBytes(std::uint32_t guest, const void* bytes, std::uint32_t length) {
  return uc_mem_write(uc_, guest, bytes, length) == UC_ERR_OK;
}

std::uint32_t Ia32Machine::GuestOf(const void* host) {
  auto phys = platform_.Memory().PhysicalOfPointer(host);
  if (!phys) return 0;
  for (const auto& [base, size] : ram_)
    if (*phys >= base && *phys - base < size) return std::uint32_t(*phys);
  return 0;
}

std::uint32_t Ia32Machine::AllocateGuest(std::uint32_t size, EFI_MEMORY_TYPE type) {
  void* host = nullptr;
  if (platform_.Mem().AllocatePool(type, size, &host) != EFI_SUCCESS) return 0;
  std::uint32_t guest = GuestOf(host);
  if (guest == 0) {
    platform_.Mem().FreePool(host);
    return 0;
  }
  std::memset(host, 0, size);
  return guest;
}

std::uint32_t Ia32Machine::GuestHandle(EFI_HANDLE handle) {
  if (!handle) return 0;
  auto [it, added] = handleIds_.emplace(handle, kGuestHandleBase + 16 * std::uint32_t(handles_.size()));
  if (added) handles_.push_back(handle);
  return it->second;
}

EFI_HANDLE Ia32Machine::HostHandle(std::uint32_t guest) {
  if (guest < kGuestHandleBase || (guest - kGuestHandleBase) % 16) return nullptr;
  std::uint32_t index = (guest - kGuestHandleBase) / 16;
  return index < handles_.size() ? handles_[index] : nullptr;
}

}  // namespace vboard::emu
