// The data of the protocol database, shared by its two source files
// (Protocols.cpp: handles, interfaces, opens, notifications; DriverModel.cpp:
// ConnectController and DisconnectController). Not for other components.
#pragma once

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/DriverBinding.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/Protocols.h"

namespace vboard {

struct GuidLess {
  bool operator()(const EFI_GUID& a, const EFI_GUID& b) const;
};

// A driver binding protocol and the handle it is installed on.
struct DriverBindingRef {
  EFI_HANDLE handle = nullptr;
  EFI_DRIVER_BINDING_PROTOCOL* protocol = nullptr;
  bool operator==(const DriverBindingRef& other) const = default;
};

struct ProtocolDatabase::Impl {
  // One agent's use of an interface, as OpenProtocol records it.
  struct Open {
    EFI_HANDLE agent = nullptr;
    EFI_HANDLE controller = nullptr;
    UINT32 attributes = 0;
    UINT32 count = 0;
  };
  struct Interface {
    EFI_GUID guid{};
    void* pointer = nullptr;
    std::uint64_t serial = 0;  // of its latest (re)installation
    std::vector<Open> opens;
  };
  struct Handle {
    std::uint64_t id = 0;
    std::vector<Interface> protocols;  // installation order
  };
  struct Registration {
    EFI_GUID guid{};
    EFI_EVENT event = nullptr;
    std::deque<std::uint64_t> pending;  // installation serials not yet returned
  };

  static EFI_HANDLE HandleOf(std::uint64_t id);
  static void* RegistrationOf(std::uint64_t id);
  // The agent that HandleProtocol records: the firmware core itself. It is no
  // handle of the database.
  static EFI_HANDLE FirmwareAgent();

  Handle* FindHandle(EFI_HANDLE handle);
  const Handle* FindHandle(EFI_HANDLE handle) const;
  static Interface* FindInterface(Handle& handle, const EFI_GUID& guid);
  static const Interface* FindInterface(const Handle& handle, const EFI_GUID& guid);
  Interface* FindInterface(EFI_HANDLE handle, const EFI_GUID& guid);
  Registration* FindRegistration(void* key);
  // The handle of a pending installation serial, or nullptr when that
  // installation is gone.
  EFI_HANDLE HandleOfSerial(std::uint64_t serial) const;

  // Every driver binding protocol, in handle creation order.
  std::vector<DriverBindingRef> DriverBindings() const;
  EFI_DRIVER_BINDING_PROTOCOL* BindingOn(EFI_HANDLE agent) const;
  // Agents that hold a protocol of `controller` BY_DRIVER for that controller.
  std::vector<EFI_HANDLE> ManagingAgents(EFI_HANDLE controller) const;
  // Live handles that hold a protocol of `controller` BY_CHILD_CONTROLLER
  // (opened by `agent`, or by anyone when `agent` is null).
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE controller, EFI_HANDLE agent) const;

  std::map<std::uint64_t, Handle> handles;  // by id: creation order
  std::map<std::uint64_t, Registration> registrations;
  std::map<std::uint64_t, std::uint64_t> serialOwner;  // installation serial -> handle id
  std::map<EFI_GUID, EFI_GUID*, GuidLess> storedGuids;   // stable copies in simulated RAM
  std::uint64_t nextHandle = 1;
  std::uint64_t nextRegistration = 1;
  std::uint64_t nextSerial = 1;
  std::string caller = "platform";
  // Recursion guards of the driver model.
  std::set<EFI_HANDLE> connecting;
  std::set<std::pair<EFI_HANDLE, EFI_HANDLE>> stopping;  // (controller, agent)
};

}  // namespace vboard
