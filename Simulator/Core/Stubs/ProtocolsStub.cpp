// Placeholder protocol database: install and look-up only. Replaced by the
// real database with open-protocol rules and the driver model.
#include <cstring>
#include <vector>

#include "../Events.h"
#include "../Platform.h"
#include "../Protocols.h"

namespace vboard {

struct ProtocolDatabase::Impl {
  struct Entry {
    EFI_HANDLE handle;
    EFI_GUID guid;
    void* iface;
  };
  std::vector<Entry> entries;
  std::uintptr_t next = 0x4A0000;
};

ProtocolDatabase::ProtocolDatabase(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
ProtocolDatabase::~ProtocolDatabase() = default;

namespace {
EFI_STATUS EFIAPI LocateProtocolThunk(EFI_GUID* protocol, void* registration, void** iface) {
  return Platform::Current().Protocols().LocateProtocol(protocol, registration, iface);
}
EFI_STATUS EFIAPI InstallMultipleThunk(EFI_HANDLE* handle, ...) {
  va_list args;
  va_start(args, handle);
  auto s = Platform::Current().Protocols().InstallMultipleProtocolInterfaces(handle, args);
  va_end(args);
  return s;
}
}  // namespace

void ProtocolDatabase::InstallServices(EFI_BOOT_SERVICES& bs) {
  bs.LocateProtocol = LocateProtocolThunk;
  bs.InstallMultipleProtocolInterfaces = InstallMultipleThunk;
}

EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, void* iface) {
  if (!handle || !protocol) return EFI_INVALID_PARAMETER;
  if (!*handle) *handle = reinterpret_cast<EFI_HANDLE>(impl_->next += 0x10);
  impl_->entries.push_back({*handle, *protocol, iface});
  return EFI_SUCCESS;
}
EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE, const EFI_GUID*, void*, void*) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE, const EFI_GUID*, void*) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** iface) {
  for (auto& e : impl_->entries) {
    if (e.handle == handle && e.guid == *protocol) {
      *iface = e.iface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}
EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID*, EFI_EVENT, void**) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, void*, UINTN*, EFI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**, EFI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE, const EFI_GUID*, void**, EFI_HANDLE, EFI_HANDLE, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE, const EFI_GUID*, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::OpenProtocolInformation(EFI_HANDLE, const EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE, EFI_GUID***, UINTN*) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID*, void*, UINTN*, EFI_HANDLE**) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID* protocol, void*, void** iface) {
  for (auto& e : impl_->entries) {
    if (e.guid == *protocol) {
      *iface = e.iface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
EFI_STATUS ProtocolDatabase::InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, va_list args) {
  for (;;) {
    auto* guid = va_arg(args, EFI_GUID*);
    if (!guid) break;
    auto* iface = va_arg(args, void*);
    InstallProtocolInterface(handle, guid, iface);
  }
  return EFI_SUCCESS;
}
EFI_STATUS ProtocolDatabase::UninstallMultipleProtocolInterfaces(EFI_HANDLE, va_list) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::ConnectController(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS ProtocolDatabase::DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
void ProtocolDatabase::OnEventClosed(EFI_EVENT) {}
bool ProtocolDatabase::IsHandle(EFI_HANDLE) const { return false; }
std::vector<EFI_HANDLE> ProtocolDatabase::Handles() const { return {}; }
std::vector<EFI_GUID> ProtocolDatabase::ProtocolsOn(EFI_HANDLE) const { return {}; }
void* ProtocolDatabase::Find(const EFI_GUID& protocol) const {
  for (auto& e : impl_->entries) {
    if (e.guid == protocol) return e.iface;
  }
  return nullptr;
}
void ProtocolDatabase::ConnectAll() {}

}  // namespace vboard
