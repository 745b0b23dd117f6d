// The platform-side keyboard interfaces of a guest keyboard driver, which the
// board's dock console calls: the start protocol (its Start takes no This,
// so the platform's current proxy answers) and the extended text input,
// whose members call the guest's with the 32-bit layout.
#include <Platform/I2cKeyboard.h>
#include <Uefi/Protocol/SimpleTextIn.h>

#include <cstring>
#include <map>
#include <new>

#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Emulator/GuestUefi.h"

namespace vboard::emu {
namespace {

// IA32 layouts: the start protocol's Start, and the extended input's members.
constexpr std::uint32_t kStart = 0;
constexpr std::uint32_t kInReset = 0, kInReadKey = 4, kInWaitForKey = 8, kInSetState = 12, kInSize = 24;

struct StartProxy {
  I2C_KEYBOARD_START_PROTOCOL protocol;
  GuestUefi* owner;
  Ia32Machine* machine;
  std::uint32_t guest;
};
// The start proxy of each platform's guest driver.
std::map<const Platform*, StartProxy*>& StartProxies() {
  static std::map<const Platform*, StartProxy*> proxies;
  return proxies;
}

EFI_STATUS EFIAPI ProxyStart(UINT8 argument1, UINT8 argument2, UINT16 hidDescriptorRegister, VOID* block1, UINT8 argument5,
                             VOID* block2, UINT8 argument7) {
  auto it = StartProxies().find(&Platform::Current());
  if (it == StartProxies().end()) return EFI_NOT_READY;
  StartProxy& p = *it->second;
  Ia32Machine& m = *p.machine;
  // The blocks are the caller's RAM, which the guest addresses as it is.
  std::uint32_t first = block1 ? m.GuestOf(block1) : 0, second = block2 ? m.GuestOf(block2) : 0;
  if ((block1 && !first) || (block2 && !second)) return EFI_INVALID_PARAMETER;
  const std::uint32_t args[] = {argument1, argument2, hidDescriptorRegister, first, argument5, second, argument7};
  return p.owner->CallGuest(m.Read32(p.guest + kStart), args);
}

struct InputProxy {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL protocol;
  GuestUefi* owner;
  Ia32Machine* machine;
  std::uint32_t guest;
};

InputProxy& Of(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self) { return *reinterpret_cast<InputProxy*>(self); }

EFI_STATUS EFIAPI ProxyReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, BOOLEAN extended) {
  auto& p = Of(self);
  const std::uint32_t args[] = {p.guest, extended};
  return p.owner->CallGuest(p.machine->Read32(p.guest + kInReset), args);
}

// A member that fills or reads a small record of the caller's: the record
// goes through guest pool (its layout is the same in both widths).
EFI_STATUS CallWithRecord(InputProxy& p, std::uint32_t member, void* record, std::uint32_t size, bool in, bool out) {
  Ia32Machine& m = *p.machine;
  if (!record) return EFI_INVALID_PARAMETER;
  std::uint32_t copy = m.AllocateGuest(size);
  if (!copy) return EFI_OUT_OF_RESOURCES;
  if (in) std::memcpy(m.Host(copy, size), record, size);
  const std::uint32_t args[] = {p.guest, copy};
  EFI_STATUS status = p.owner->CallGuest(m.Read32(p.guest + member), args);
  if (out && status == EFI_SUCCESS) std::memcpy(record, m.Host(copy, size), size);
  m.Board().Mem().FreePool(m.Host(copy, size));
  return status;
}

EFI_STATUS EFIAPI ProxyReadKey(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, EFI_KEY_DATA* key) {
  return CallWithRecord(Of(self), kInReadKey, key, sizeof(EFI_KEY_DATA), false, true);
}

EFI_STATUS EFIAPI ProxySetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, EFI_KEY_TOGGLE_STATE* state) {
  return CallWithRecord(Of(self), kInSetState, state, sizeof(EFI_KEY_TOGGLE_STATE), true, false);
}

// A platform function cannot be called from guest code: key notifications
// are for guest callers only.
EFI_STATUS EFIAPI ProxyRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, EFI_KEY_DATA*, EFI_KEY_NOTIFY_FUNCTION, VOID**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ProxyUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, VOID*) { return EFI_INVALID_PARAMETER; }

}  // namespace

void* KeyboardStartProxy(GuestUefi& owner, Ia32Machine& m, std::uint32_t guest) {
  if (!m.Host(guest, sizeof(std::uint32_t) * 2)) return nullptr;
  auto* proxy = static_cast<StartProxy*>(m.Board().AllocateStatic(sizeof(StartProxy)));
  new (proxy) StartProxy{{&ProxyStart, nullptr}, &owner, &m, guest};
  StartProxies()[&m.Board()] = proxy;
  return proxy;
}

void DropKeyboardStartProxy(Ia32Machine& m) { StartProxies().erase(&m.Board()); }

void* TextInputExProxy(GuestUefi& owner, Ia32Machine& m, std::uint32_t guest) {
  if (!m.Host(guest, kInSize)) return nullptr;
  auto* proxy = static_cast<InputProxy*>(m.Board().AllocateStatic(sizeof(InputProxy)));
  // The key event is the guest's, as a platform event (events cross as handles do).
  auto* event = static_cast<EFI_EVENT>(m.HostHandle(m.Read32(guest + kInWaitForKey)));
  new (proxy) InputProxy{{&ProxyReset, &ProxyReadKey, event, &ProxySetState, &ProxyRegisterKeyNotify,
                          &ProxyUnregisterKeyNotify},
                         &owner, &m, guest};
  return proxy;
}

}  // namespace vboard::emu
