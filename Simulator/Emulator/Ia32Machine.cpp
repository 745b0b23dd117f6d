#include "Emulator/Ia32Machine.h"

#include <unicorn/unicorn.h>

#include <Pi/Pcd.h>
#include <Uefi/Protocol/LoadedImage.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Memory.h"
#include "Core/Pcd.h"
#include "Core/Protocols.h"
#include "Emulator/Pe32Image.h"

namespace vboard::emu {
namespace {

constexpr std::uint64_t kOuterCallTimeoutUs = 10'000'000;
constexpr std::uint32_t kStackPages = 16;  // 64 KiB of guest stack
constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint64_t kCr4Osfxsr = 1u << 9, kCr4Osxmmexcpt = 1u << 10;
// The most protocol/interface pairs one InstallMultipleProtocolInterfaces
// call is read for before the list is taken as unterminated.
constexpr unsigned kMaxInstallPairs = 32;
// 32-bit table layouts (4-byte pointers after the 24-byte table header).
constexpr std::uint32_t kTableHeaderSize = 24;
constexpr std::uint32_t kSystemTableSize = 72, kStRuntimeServices = 56, kStBootServices = 60;
constexpr std::uint32_t kLoadedImageSize = 60, kLiSystemTable = 8, kLiImageBase = 32, kLiImageSize = 40,
                        kLiCodeType = 48, kLiDataType = 52;
constexpr std::uint32_t kStubMembers = 64;
EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// Index of a member in a table of service pointers, the same in every width.
template <typename Table> constexpr unsigned Slot(std::size_t hostOffset) {
  return unsigned((hostOffset - sizeof(EFI_TABLE_HEADER)) / sizeof(void*));
}

std::uint32_t Fail(std::string& fault, std::string text) {
  if (fault.empty()) fault = std::move(text);
  return EFI_DEVICE_ERROR;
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
    if (ramSize_ == 0) ramBase_ = std::uint32_t(region.base), ramSize_ = std::uint32_t(region.size);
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
  // Port I/O goes to the platform's bus, as the host images' Io port does.
  uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0, UC_X86_INS_IN);
  uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0, UC_X86_INS_OUT);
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
  std::uint32_t eip = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &eip);
  const char* what = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch" :
                     type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT ? "write" : "read";
  Fail(m.fault_, std::string("guest ") + what + " of " + std::to_string(size) + " bytes at " + Hex(address) +
                     " from EIP " + Hex(eip));
  return false;
}

std::uint32_t Ia32Machine::OnIn(uc_struct*, std::uint32_t port, int size, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  return m.platform_.Bus().PortRead(m.accessor_, std::uint16_t(port), unsigned(size));
}

void Ia32Machine::OnOut(uc_struct*, std::uint32_t port, int size, std::uint32_t value, void* self) {
  auto& m = *static_cast<Ia32Machine*>(self);
  m.platform_.Bus().PortWrite(m.accessor_, std::uint16_t(port), unsigned(size), value);
}

void Ia32Machine::Trap(std::uint32_t address) {
  std::uint32_t index = address - kTrapWindowBase - 1;
  std::uint32_t esp = 0;
  uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  if (index >= traps_.size()) {
    Fail(fault_, "call to the trap window at " + Hex(address) + " that serves nothing");
    uc_emu_stop(uc_);
    return;
  }
  std::uint32_t outerEsp = trapEsp_;
  trapEsp_ = esp;
  ++trapCount_;
  ++served_[traps_[index].first];
  std::uint64_t result = traps_[index].second(*this);
  trapEsp_ = outerEsp;
  if (Faulted()) {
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
  // A guest that never returns (a dead loop after an assertion, a poll of a
  // device that never answers) is stopped after kOuterCallTimeoutUs of host
  // time, counted over the outermost call with the calls nested in it.
  uc_err err = uc_emu_start(uc_, function, returnTrap_, depth_ == 1 ? kOuterCallTimeoutUs : 0, 0);
  --depth_;
  std::uint32_t eip = 0, eax = 0;
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  uc_reg_read(uc_, UC_X86_REG_EAX, &eax);
  uc_context_restore(uc_, saved);
  uc_context_free(saved);
  if (err != UC_ERR_OK) return Fail(fault_, std::string("guest stopped: ") + uc_strerror(err) + " at EIP " + Hex(eip));
  if (Faulted()) return EFI_DEVICE_ERROR;
  if (eip != returnTrap_)
    return Fail(fault_, "guest call of " + Hex(function) + " did not return within " +
                            std::to_string(kOuterCallTimeoutUs / 1000) + " ms; stopped at EIP " + Hex(eip));
  return eax;
}

std::uint32_t Ia32Machine::Arg(unsigned index) { return Read32(trapEsp_ + 4 + 4 * index); }
std::uint64_t Ia32Machine::Arg64(unsigned first) { return Arg(first) | (std::uint64_t(Arg(first + 1)) << 32); }

std::uint8_t* Ia32Machine::Host(std::uint32_t guest, std::uint32_t length) {
  // Guest address 0 is NULL for every service, although RAM starts there.
  if (guest == 0 || guest < ramBase_ || length > ramSize_ || guest - ramBase_ > ramSize_ - length) return nullptr;
  // The firmware view: the pointers the platform's services take and give.
  return static_cast<std::uint8_t*>(platform_.Memory().FirmwarePointer(guest));
}

std::uint32_t Ia32Machine::Read32(std::uint32_t guest) {
  std::uint32_t value = 0;
  if (uc_mem_read(uc_, guest, &value, 4) != UC_ERR_OK) Fail(fault_, "platform read of guest " + Hex(guest));
  return value;
}

void Ia32Machine::Write32(std::uint32_t guest, std::uint32_t value) {
  if (uc_mem_write(uc_, guest, &value, 4) != UC_ERR_OK) Fail(fault_, "platform write of guest " + Hex(guest));
}

std::uint32_t Ia32Machine::GuestOf(const void* host) {
  auto phys = platform_.Memory().PhysicalOfPointer(host);
  if (!phys || *phys < ramBase_ || *phys - ramBase_ >= ramSize_) return 0;
  return std::uint32_t(*phys);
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

// ---- the guest's UEFI tables ----

GuestUefi::GuestUefi(Ia32Machine& machine) : m_(machine) { BuildTables(); }

std::uint32_t GuestUefi::StubTable(const std::string& name, unsigned members) {
  std::uint32_t table = m_.AllocateGuest(4 * members);
  if (!table) return 0;
  for (unsigned i = 0; i < members; ++i) {
    std::string member = name + " member " + std::to_string(i);
    m_.Write32(table + 4 * i, m_.AddTrap(member, [this, member](Ia32Machine&) -> std::uint64_t {
      unserved_.push_back(member);
      return EFI_UNSUPPORTED;
    }));
  }
  return table;
}

std::uint32_t GuestUefi::GuestInterface(void* host) {
  if (!host) return 0;
  if (guestInterfaces_.count(host)) return m_.GuestOf(host);
  if (auto it = platformTables_.find(host); it != platformTables_.end()) return it->second;
  std::uint32_t table = 0;
  if (host == m_.Board().Pcd().Protocol()) {
    // The PCD getters of the platform's database; the rest not served.
    constexpr unsigned members = sizeof(PCD_PROTOCOL) / sizeof(void*);
    table = StubTable("PCD protocol", members);
    auto pcd = [this] { return m_.Board().Pcd().Protocol(); };
    auto serve = [&](std::size_t offset, const char* name, Ia32Machine::Service service) {
      m_.Write32(table + 4 * std::uint32_t(offset / sizeof(void*)), m_.AddTrap(name, std::move(service)));
    };
    serve(offsetof(PCD_PROTOCOL, Get8), "PCD Get8", [pcd](Ia32Machine& m) -> std::uint64_t { return pcd()->Get8(m.Arg(0)); });
    serve(offsetof(PCD_PROTOCOL, Get16), "PCD Get16", [pcd](Ia32Machine& m) -> std::uint64_t { return pcd()->Get16(m.Arg(0)); });
    serve(offsetof(PCD_PROTOCOL, Get32), "PCD Get32", [pcd](Ia32Machine& m) -> std::uint64_t { return pcd()->Get32(m.Arg(0)); });
    serve(offsetof(PCD_PROTOCOL, Get64), "PCD Get64", [pcd](Ia32Machine& m) -> std::uint64_t { return pcd()->Get64(m.Arg(0)); });
    serve(offsetof(PCD_PROTOCOL, GetBool), "PCD GetBool", [pcd](Ia32Machine& m) -> std::uint64_t { return pcd()->GetBool(m.Arg(0)); });
    serve(offsetof(PCD_PROTOCOL, GetSize), "PCD GetSize", [pcd](Ia32Machine& m) -> std::uint64_t { return pcd()->GetSize(m.Arg(0)); });
  } else {
    table = StubTable("platform protocol " + Hex(m_.GuestOf(host)), kStubMembers);
  }
  platformTables_[host] = table;
  return table;
}

void GuestUefi::BuildTables() {
  Platform& p = m_.Board();
  constexpr unsigned bootMembers = (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  constexpr unsigned runtimeMembers = (sizeof(EFI_RUNTIME_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  std::uint32_t bs = m_.AllocateGuest(kTableHeaderSize + 4 * bootMembers);
  std::uint32_t rt = m_.AllocateGuest(kTableHeaderSize + 4 * runtimeMembers);
  systemTable_ = m_.AllocateGuest(kSystemTableSize);
  if (!bs || !rt || !systemTable_) throw std::runtime_error("no guest RAM for the UEFI tables");

  auto header = [&](std::uint32_t at, const EFI_TABLE_HEADER& host, std::uint32_t size) {
    std::memcpy(m_.Host(at, 8), &host.Signature, 8);
    m_.Write32(at + 8, host.Revision);
    m_.Write32(at + 12, size);
  };
  header(bs, p.BootServices()->Hdr, kTableHeaderSize + 4 * bootMembers);
  header(rt, p.RuntimeServicesTable()->Hdr, kTableHeaderSize + 4 * runtimeMembers);
  header(systemTable_, p.SystemTable()->Hdr, kSystemTableSize);
  m_.Write32(systemTable_ + kStBootServices, bs);
  m_.Write32(systemTable_ + kStRuntimeServices, rt);

  for (unsigned i = 0; i < bootMembers; ++i) {
    std::string name = "boot service " + std::to_string(i);
    m_.Write32(bs + kTableHeaderSize + 4 * i, m_.AddTrap(name, [this, name](Ia32Machine&) -> std::uint64_t {
      unserved_.push_back(name);
      return EFI_UNSUPPORTED;
    }));
  }
  for (unsigned i = 0; i < runtimeMembers; ++i) {
    std::string name = "runtime service " + std::to_string(i);
    m_.Write32(rt + kTableHeaderSize + 4 * i, m_.AddTrap(name, [this, name](Ia32Machine&) -> std::uint64_t {
      unserved_.push_back(name);
      return EFI_UNSUPPORTED;
    }));
  }
  auto serve = [&](std::size_t hostOffset, const char* name, Ia32Machine::Service service) {
    m_.Write32(bs + kTableHeaderSize + 4 * Slot<EFI_BOOT_SERVICES>(hostOffset), m_.AddTrap(name, std::move(service)));
  };
  auto guid = [](Ia32Machine& m, std::uint32_t at) {
    return reinterpret_cast<const EFI_GUID*>(m.Host(at, sizeof(EFI_GUID)));
  };

  serve(offsetof(EFI_BOOT_SERVICES, AllocatePool), "AllocatePool", [](Ia32Machine& m) -> std::uint64_t {
    if (!m.Host(m.Arg(2), 4)) return EFI_INVALID_PARAMETER;
    std::uint32_t buffer = m.AllocateGuest(m.Arg(1), EFI_MEMORY_TYPE(m.Arg(0)));
    if (!buffer) return EFI_OUT_OF_RESOURCES;
    m.Write32(m.Arg(2), buffer);
    return EFI_SUCCESS;
  });
  serve(offsetof(EFI_BOOT_SERVICES, FreePool), "FreePool", [](Ia32Machine& m) -> std::uint64_t {
    std::uint8_t* host = m.Host(m.Arg(0), 1);
    return host ? m.Board().Mem().FreePool(host) : EFI_INVALID_PARAMETER;
  });
  serve(offsetof(EFI_BOOT_SERVICES, LocateProtocol), "LocateProtocol", [this, guid](Ia32Machine& m) -> std::uint64_t {
    const EFI_GUID* protocol = guid(m, m.Arg(0));
    if (!protocol || !m.Host(m.Arg(2), 4) || m.Arg(1) != 0) return EFI_INVALID_PARAMETER;
    void* interface = nullptr;
    EFI_STATUS status = m.Board().Protocols().LocateProtocol(protocol, nullptr, &interface);
    m.Write32(m.Arg(2), status == EFI_SUCCESS ? GuestInterface(interface) : 0);
    return status;
  });
  serve(offsetof(EFI_BOOT_SERVICES, HandleProtocol), "HandleProtocol", [this, guid](Ia32Machine& m) -> std::uint64_t {
    const EFI_GUID* protocol = guid(m, m.Arg(1));
    EFI_HANDLE handle = m.HostHandle(m.Arg(0));
    if (!protocol || !handle || !m.Host(m.Arg(2), 4)) return EFI_INVALID_PARAMETER;
    void* interface = nullptr;
    EFI_STATUS status = m.Board().Protocols().HandleProtocol(handle, protocol, &interface);
    m.Write32(m.Arg(2), status == EFI_SUCCESS ? GuestInterface(interface) : 0);
    return status;
  });
  serve(offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces), "InstallMultipleProtocolInterfaces",
        [this, guid](Ia32Machine& m) -> std::uint64_t {
    std::uint32_t handleAt = m.Arg(0);
    if (!m.Host(handleAt, 4)) return EFI_INVALID_PARAMETER;
    std::uint32_t given = m.Read32(handleAt);
    EFI_HANDLE handle = given ? m.HostHandle(given) : nullptr;
    if (given && !handle) return EFI_INVALID_PARAMETER;
    // The list up to its NULL, read whole before anything is installed.
    std::vector<std::pair<const EFI_GUID*, std::uint32_t>> pairs;
    for (unsigned i = 1;; i += 2) {
      std::uint32_t at = m.Arg(i);
      if (at == 0) break;
      if (pairs.size() == kMaxInstallPairs || !guid(m, at)) return EFI_INVALID_PARAMETER;
      pairs.emplace_back(guid(m, at), m.Arg(i + 1));
    }
    std::size_t done = 0;
    EFI_STATUS status = EFI_SUCCESS;
    for (; done < pairs.size() && status == EFI_SUCCESS; ++done) {
      void* interface = pairs[done].second ? m.Host(pairs[done].second, 1) : nullptr;
      if (pairs[done].second && !interface) status = EFI_INVALID_PARAMETER;
      else status = m.Board().Protocols().InstallProtocolInterface(&handle, pairs[done].first, interface);
      if (status == EFI_SUCCESS && interface) guestInterfaces_.insert(interface);
    }
    if (status != EFI_SUCCESS) {
      // All or nothing: what this call installed goes again.
      for (std::size_t i = 0; i + 1 < done; ++i)
        m.Board().Protocols().UninstallProtocolInterface(handle, pairs[i].first,
                                                         pairs[i].second ? m.Host(pairs[i].second, 1) : nullptr);
      return status;
    }
    std::uint32_t guestHandle = m.GuestHandle(handle);
    m.Write32(handleAt, guestHandle);
    if (onInstall)
      for (const auto& [protocol, interface] : pairs) onInstall(*protocol, guestHandle, interface);
    return EFI_SUCCESS;
  });
}

std::string GuestUefi::Load(const std::string& name, std::span<const std::uint8_t> file, GuestImage& image) {
  Pe32Layout layout;
  if (auto error = ReadPe32Layout(file, layout); !error.empty()) return name + ": " + error;
  EFI_PHYSICAL_ADDRESS base = 0;
  std::uint32_t pages = (layout.imageSize + kPage - 1) / kPage;
  if (m_.Board().Mem().AllocatePages(AllocateAnyPages, EfiBootServicesCode, pages, &base) != EFI_SUCCESS ||
      !m_.Host(std::uint32_t(base), pages * kPage))
    return name + ": no guest RAM for the image";
  std::span<std::uint8_t> target(m_.Host(std::uint32_t(base), pages * kPage), pages * kPage);
  if (auto error = LoadPe32(file, layout, std::uint32_t(base), target); !error.empty()) return name + ": " + error;

  std::uint32_t loaded = m_.AllocateGuest(kLoadedImageSize);
  if (!loaded) return name + ": no guest RAM for the loaded-image protocol";
  m_.Write32(loaded, EFI_LOADED_IMAGE_PROTOCOL_REVISION);
  m_.Write32(loaded + kLiSystemTable, systemTable_);
  m_.Write32(loaded + kLiImageBase, std::uint32_t(base));
  m_.Write32(loaded + kLiImageSize, layout.imageSize);
  m_.Write32(loaded + kLiCodeType, EfiBootServicesCode);
  m_.Write32(loaded + kLiDataType, EfiBootServicesData);
  EFI_HANDLE handle = nullptr;
  void* interface = m_.Host(loaded, kLoadedImageSize);
  if (m_.Board().Protocols().InstallProtocolInterface(&handle, &kLoadedImageGuid, interface) != EFI_SUCCESS)
    return name + ": the image handle is not installed";
  guestInterfaces_.insert(interface);

  image.name = name;
  image.base = std::uint32_t(base);
  image.size = layout.imageSize;
  image.entry = std::uint32_t(base) + layout.entryRva;
  image.handle = handle;
  image.guestHandle = m_.GuestHandle(handle);
  return {};
}

std::uint32_t GuestUefi::Start(const GuestImage& image) {
  const std::uint32_t args[] = {image.guestHandle, systemTable_};
  return m_.Call(image.entry, args);
}

}  // namespace vboard::emu
