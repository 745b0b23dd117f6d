// The driver model over the handle database: ConnectController finds the
// drivers for a controller through their driver binding protocols and starts
// them, DisconnectController stops them (children first), and ConnectAll
// connects the whole handle database as the boot manager does.
#include <algorithm>
#include <set>

#include "Core/DevicePathWalk.h"
#include "Core/Platform.h"
#include "Core/ProtocolDatabaseImpl.h"
#include "Core/Protocols.h"

namespace vboard {

namespace {
// ConnectAll gives up after this many rounds that each found new handles: a
// driver that makes a new handle on every connect would otherwise never let
// the boot go on.
constexpr int kMaxConnectAllRounds = 64;

using Binding = DriverBindingRef;

bool Contains(const std::vector<Binding>& list, const Binding& b) {
  return std::find(list.begin(), list.end(), b) != list.end();
}

// The order in which drivers are offered a controller: the caller's list of
// driver images first, in its order, then every other driver binding, highest
// Version first (creation order among equal versions).
std::vector<Binding> Precedence(std::vector<Binding> all, EFI_HANDLE* driverImages) {
  std::vector<Binding> order;
  for (EFI_HANDLE* image = driverImages; image && *image; ++image) {
    for (const auto& b : all) {
      bool matches = b.handle == *image || b.protocol->ImageHandle == *image;
      if (matches && !Contains(order, b)) order.push_back(b);
    }
  }
  std::erase_if(all, [&](const Binding& b) { return Contains(order, b); });
  std::stable_sort(all.begin(), all.end(),
                   [](const Binding& a, const Binding& b) { return a.protocol->Version > b.protocol->Version; });
  order.insert(order.end(), all.begin(), all.end());
  return order;
}
}  // namespace

EFI_STATUS ProtocolDatabase::ConnectOne(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                        EFI_DEVICE_PATH_PROTOCOL* remaining) {
  if (impl_->DriverBindings().empty()) return EFI_NOT_FOUND;
  // Every driver whose Supported() accepts the controller is started, and the
  // search starts over from the top after each one: a started driver may make
  // the controller acceptable to another. A driver is offered the controller
  // once per call.
  std::vector<Binding> offered;
  bool started = false;
  for (;;) {
    bool accepted = false;
    for (const auto& b : Precedence(impl_->DriverBindings(), driverImages)) {
      if (Contains(offered, b)) continue;
      if (!b.protocol->Supported || !b.protocol->Start) {
        offered.push_back(b);
        platform_.ReportFault(platform_.WhoIs(reinterpret_cast<const void*>(b.protocol)),
                              "driver binding without Supported() or Start()");
        continue;
      }
      if (b.protocol->Supported(b.protocol, controller, remaining) != EFI_SUCCESS) continue;
      offered.push_back(b);
      accepted = true;
      if (b.protocol->Start(b.protocol, controller, remaining) == EFI_SUCCESS) started = true;
      break;
    }
    if (!accepted || !IsHandle(controller)) break;
  }
  if (started) return EFI_SUCCESS;
  // Asking for no child at all is satisfied by starting nothing.
  if (remaining && IsEndNode(remaining)) return EFI_SUCCESS;
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::ConnectController(EFI_HANDLE controller, EFI_HANDLE* driverImages,
                                               EFI_DEVICE_PATH_PROTOCOL* remaining, BOOLEAN recursive) {
  if (!IsHandle(controller)) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = ConnectOne(controller, driverImages, remaining);
  if (!recursive || !IsHandle(controller)) return status;
  // Children are the handles that opened the controller BY_CHILD_CONTROLLER;
  // a controller already being connected further up is not entered again.
  if (!impl_->connecting.insert(controller).second) return status;
  for (auto child : impl_->ChildrenOf(controller, nullptr)) {
    if (IsHandle(child) && !impl_->connecting.count(child)) ConnectController(child, nullptr, nullptr, TRUE);
  }
  impl_->connecting.erase(controller);
  return status;
}

bool ProtocolDatabase::StopDriver(EFI_HANDLE controller, EFI_HANDLE agent, EFI_HANDLE child) {
  auto children = impl_->ChildrenOf(controller, agent);
  std::vector<EFI_HANDLE> doomed;
  if (child) {
    if (std::find(children.begin(), children.end(), child) == children.end()) return true;
    doomed.push_back(child);
  } else {
    doomed = children;
  }
  // The drivers of the children go first, then the children, then the driver.
  bool childrenStopped = true;
  for (auto c : doomed) {
    if (IsHandle(c) && DisconnectController(c, nullptr, nullptr) != EFI_SUCCESS) childrenStopped = false;
  }
  if (!childrenStopped) return false;
  auto* binding = impl_->BindingOn(agent);
  if (!binding || !binding->Stop) return false;
  if (!doomed.empty() && binding->Stop(binding, controller, doomed.size(), doomed.data()) != EFI_SUCCESS) {
    return false;
  }
  if (!impl_->ChildrenOf(controller, agent).empty()) {
    // Children remain: right when only one child was to go, a failure when
    // all of them were.
    return child != nullptr;
  }
  binding = impl_->BindingOn(agent);
  if (!binding || !binding->Stop) return false;
  return binding->Stop(binding, controller, 0, nullptr) == EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::DisconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child) {
  if (!IsHandle(controller) || (driverImage && !IsHandle(driverImage)) || (child && !IsHandle(child))) {
    return EFI_INVALID_PARAMETER;
  }
  bool failed = false;
  for (auto agent : impl_->ManagingAgents(controller)) {
    if (driverImage && agent != driverImage) {
      auto* binding = impl_->BindingOn(agent);
      if (!binding || binding->ImageHandle != driverImage) continue;
    }
    // A Stop may stop other drivers on the way (uninstalling a protocol they
    // hold): those are not stopped again, nor is a driver whose Stop is
    // running further up.
    auto managing = impl_->ManagingAgents(controller);
    if (std::find(managing.begin(), managing.end(), agent) == managing.end()) continue;
    std::pair<EFI_HANDLE, EFI_HANDLE> key{controller, agent};
    if (!impl_->stopping.insert(key).second) continue;
    if (!StopDriver(controller, agent, child)) failed = true;
    impl_->stopping.erase(key);
    if (!IsHandle(controller)) break;
  }
  return failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

void ProtocolDatabase::ConnectAll() {
  for (int round = 0;; ++round) {
    auto before = Handles();
    for (auto handle : before) {
      if (IsHandle(handle)) ConnectController(handle, nullptr, nullptr, TRUE);
    }
    std::set<EFI_HANDLE> known(before.begin(), before.end());
    auto after = Handles();
    bool grew = std::any_of(after.begin(), after.end(), [&](EFI_HANDLE h) { return !known.count(h); });
    if (!grew) return;
    if (round + 1 == kMaxConnectAllRounds) {
      platform_.ReportFault("platform", "ConnectAll: new handles still appear after " +
                                            std::to_string(kMaxConnectAllRounds) + " rounds");
      return;
    }
  }
}

}  // namespace vboard
