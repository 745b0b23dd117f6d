// The protocol database and the UEFI driver model: handles, protocol
// interfaces, open-protocol bookkeeping, protocol notifications, and
// ConnectController/DisconnectController over driver-binding protocols.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdarg>
#include <cstdint>
#include <list>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

class Platform;

class ProtocolDatabase {
 public:
  explicit ProtocolDatabase(Platform& platform);
  ~ProtocolDatabase();

  // Fill the protocol-handling slots of the boot-services table.
  void InstallServices(EFI_BOOT_SERVICES& bs);

  // ---- boot services, with UEFI semantics and status codes ----
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldInterface, void* newInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* searchKey, UINTN* bufferSize,
                          EFI_HANDLE* buffer);
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath, EFI_HANDLE* device);
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface, EFI_HANDLE agent,
                          EFI_HANDLE controller, UINT32 attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries, UINTN* count);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* searchKey, UINTN* count,
                                EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface);
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, va_list args);
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, va_list args);
  EFI_STATUS ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages, EFI_DEVICE_PATH_PROTOCOL* remaining,
                               BOOLEAN recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child);

  // ---- platform side ----
  // The event system tells the database when an event is closed, so that its
  // notification registrations go away.
  void OnEventClosed(EFI_EVENT event);
  bool IsHandle(EFI_HANDLE handle) const;
  std::vector<EFI_HANDLE> Handles() const;                 // in creation order
  std::vector<EFI_GUID> ProtocolsOn(EFI_HANDLE handle) const;  // in installation order
  // The interface of a protocol on a handle (nullptr: none), and who holds it
  // open, as OpenProtocolInformation tells, read without any boot service
  // (inspection after the hand-off).
  struct OpenRecord {
    EFI_HANDLE agent = nullptr;
    EFI_HANDLE controller = nullptr;
    UINT32 attributes = 0;
    UINT32 count = 0;
  };
  void* InterfaceOn(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  std::vector<OpenRecord> OpensOf(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  // First interface of a protocol (in handle creation order), or nullptr.
  void* Find(const EFI_GUID& protocol) const;
  // Connect every handle recursively, as the boot manager does, again while
  // new handles appear.
  void ConnectAll();
  // The image named as "who" in the trace of installations; the service
  // thunks set it to their caller. Returns the previous name.
  std::string ExchangeCaller(std::string who);

  // Interfaces that host code cannot call (a target-mode guest's 32-bit
  // tables): a host image whose look-up finds one ends the boot as a halt
  // naming it, instead of calling into them. Unset: every interface is callable.
  void SetUncallable(std::function<bool(const void* interface)> uncallable) { uncallable_ = std::move(uncallable); }
  bool Uncallable(const void* interface) const { return uncallable_ && interface && uncallable_(interface); }

 private:
  std::function<bool(const void*)> uncallable_;
  EFI_STATUS InstallOne(EFI_HANDLE* handle, const EFI_GUID& protocol, void* interface,
                        std::vector<EFI_EVENT>& toSignal);
  void RemoveOne(EFI_HANDLE handle, const EFI_GUID& protocol, bool keepEmptyHandle);
  EFI_STATUS UninstallOne(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface, bool keepEmptyHandle);
  EFI_STATUS ReleaseInterface(EFI_HANDLE handle, const EFI_GUID& protocol, void* interface);
  std::vector<EFI_HANDLE> DisconnectHolders(EFI_HANDLE handle, const EFI_GUID& protocol, EFI_HANDLE keep);
  EFI_STATUS CollectHandles(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* searchKey,
                            std::vector<EFI_HANDLE>& out);
  void Signal(const std::vector<EFI_EVENT>& events);
  void TraceChange(const char* ev, EFI_HANDLE handle, const EFI_GUID& protocol);
  EFI_TPL RaiseForInstall();
  void RestoreAfterInstall(EFI_TPL old);
  // Driver model (DriverModel.cpp).
  EFI_STATUS ConnectOne(EFI_HANDLE controller, EFI_HANDLE* driverImages, EFI_DEVICE_PATH_PROTOCOL* remaining);
  bool StopDriver(EFI_HANDLE controller, EFI_HANDLE agent, EFI_HANDLE child);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
