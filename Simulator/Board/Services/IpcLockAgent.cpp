/*
 * Publishes eight bytes of runtime memory as the lock protocol and plays the mailbox's other user.
 * Install seeds the bytes and has the bus report accesses to OnAccess, which traces changed values
 * and can schedule the release of FwPending on the board's clock. Byte reads the memory itself,
 * while lastWritten_ only serves the trace.
 */
#include "Board/Services/IpcLockAgent.h"

#include <cstring>

#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"

#include <Library/IpcMailboxLib.h>

namespace vboard {

namespace {
const EFI_GUID kIpcLockGuid = IPC_LOCK_PROTOCOL_GUID;
constexpr unsigned kFwBusy = 2, kLockMode = 3, kFwPending = 4;

const char* ByteName(unsigned index) {
  switch (index) {
    case kFwBusy: return "FwBusy";
    case kLockMode: return "LockMode";
    case kFwPending: return "FwPending";
    default: return "reserved";
  }
}
}  // namespace

IpcLockAgent::IpcLockAgent(Platform& platform, IpcLockConfig config) : platform_(platform), config_(config) {}

void IpcLockAgent::Install() {
  // A non-zero address_ marks the agent as installed, so a second call does nothing.
  if (!config_.install || address_) return;
  auto* bytes = static_cast<std::uint8_t*>(platform_.AllocateStatic(8, EfiRuntimeServicesData));
  address_ = *platform_.Memory().PhysicalOfPointer(bytes);
  // Seeded before the watch starts, so OnAccess does not take these stores for firmware writes.
  platform_.Memory().Store<std::uint8_t>(address_ + kLockMode, config_.lockMode);
  platform_.Memory().Store<std::uint8_t>(address_ + kFwPending, config_.fwPending);
  platform_.Bus().WatchRam(address_, 8, [this](const std::string& who, std::uint64_t phys, unsigned, std::uint64_t value,
                                                bool write) { OnAccess(who, phys, value, write); });
  EFI_HANDLE handle = nullptr;
  platform_.Protocols().InstallProtocolInterface(&handle, &kIpcLockGuid, bytes);
  platform_.Tracer().Emit("ipc-lock", "install", {{"address", address_}, {"lock_mode", config_.lockMode},
                                                  {"fw_pending", config_.fwPending}});
}

std::uint8_t IpcLockAgent::Byte(unsigned index) const {
  return address_ ? platform_.Memory().Load<std::uint8_t>(address_ + index) : 0;
}

void IpcLockAgent::OnAccess(const std::string& who, std::uint64_t phys, std::uint64_t value, bool write) {
  unsigned index = static_cast<unsigned>(phys - address_);
  if (!write || index >= 8) return;
  // A waiting firmware rewrites the same value again and again; the trace
  // shows each change.
  if (lastWritten_[index] != value) {
    platform_.Tracer().Emit("ipc-lock", "write", {{"byte", ByteName(index)}, {"value", value}, {"who", who}});
    lastWritten_[index] = value;
  }
  // This stands outside the change test above, so a rewrite of the same value schedules a release
  // of its own; a clearAfterUs of 50 becomes a delay of 50000.
  if (index == kFwPending && value != 0 && config_.clearsPending) {
    platform_.Time().After(config_.clearAfterUs * 1000, [this] {
      platform_.Memory().Store<std::uint8_t>(address_ + kFwPending, 0);
      // Without this reset, the firmware's next raise with the same value would not count as a
      // change and would be missing from the trace.
      lastWritten_[kFwPending] = 0;
      platform_.Tracer().Emit("ipc-lock", "os-release", {{"byte", "FwPending"}, {"value", 0}});
    });
  }
}

}  // namespace vboard
