// Protocol instances that a simulator component serves, by the address of
// their interface structure in simulated RAM. A protocol's thunks receive
// only `This`; they find the component (and the instance) behind it here. An
// address the registry does not know is not one of the component's
// instances (a stale or forged pointer), which the thunk reports.
#pragma once

#include <map>
#include <mutex>

namespace vboard {

template <typename Owner>
class InterfaceRegistry {
 public:
  static void Add(const void* interface, Owner* owner) {
    std::lock_guard lock(Mutex());
    Map()[interface] = owner;
  }
  static void Remove(const void* interface) {
    std::lock_guard lock(Mutex());
    Map().erase(interface);
  }
  static Owner* Find(const void* interface) {
    std::lock_guard lock(Mutex());
    auto it = Map().find(interface);
    return it == Map().end() ? nullptr : it->second;
  }

 private:
  static std::map<const void*, Owner*>& Map() {
    static std::map<const void*, Owner*> map;
    return map;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
};

}  // namespace vboard
