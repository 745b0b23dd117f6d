#include "Board/Registry/DeviceRegistry.h"

#include <algorithm>

#include "Core/Hex.h"

namespace vboard {

namespace {
std::string Both(const DeviceRegistration& a, const DeviceRegistration& b) { return a.name + " and " + b.name + " both "; }
}  // namespace

std::vector<std::string> WiringConflicts(const DeviceRegistration& a, const DeviceRegistration& b) {
  std::vector<std::string> conflicts;
  for (const auto& x : a.wiring.mmio) {
    for (const auto& y : b.wiring.mmio) {
      if (x.base < y.base + y.size && y.base < x.base + x.size) {
        conflicts.push_back(Both(a, b) + "map " + Hex(std::max(x.base, y.base)));
      }
    }
  }
  for (const auto& x : a.wiring.buses) {
    for (const auto& y : b.wiring.buses) {
      if (x.bus == y.bus && x.index == y.index && x.address == y.address) {
        conflicts.push_back(Both(a, b) + "sit at " + Hex(x.address) + " on " + x.bus + " bus " +
                            std::to_string(x.index));
      }
    }
  }
  for (const auto& x : a.wiring.lines) {
    for (const auto& y : b.wiring.lines) {
      if (x.kind == y.kind && x.number == y.number) {
        conflicts.push_back(Both(a, b) + "use " + x.kind + " line " + std::to_string(x.number));
      }
    }
  }
  for (auto command : a.wiring.mailboxCommands) {
    const auto& other = b.wiring.mailboxCommands;
    if (std::find(other.begin(), other.end(), command) != other.end()) {
      conflicts.push_back(Both(a, b) + "serve mailbox command " + Hex(command));
    }
  }
  return conflicts;
}

DeviceRegistry::DeviceRegistry(std::vector<DeviceRegistration> registrations) {
  for (auto& registration : registrations) Add(std::move(registration));
}

void DeviceRegistry::Add(DeviceRegistration registration) {
  const auto& r = registration;
  if (r.name.empty()) throw std::invalid_argument("a device registration needs a name");
  for (const auto& other : registrations_) {
    auto taken = [&](const std::string& what) {
      throw std::invalid_argument("device '" + r.name + "': " + what + " is taken by device '" + other.name + "'");
    };
    if (other.name == r.name) taken("the name");
    if (!r.stateFile.empty() && other.stateFile == r.stateFile) taken("the state file '" + r.stateFile + "'");
    for (const auto& fault : r.faults) {
      for (const auto& theirs : other.faults) {
        if (fault.point == theirs.point) taken("the fault point '" + fault.point + "'");
      }
    }
    auto conflicts = WiringConflicts(other, r);
    if (!conflicts.empty()) throw std::invalid_argument("device '" + r.name + "': " + conflicts.front());
  }
  registrations_.push_back(std::move(registration));
}

void DeviceRegistry::Remove(std::string_view name) {
  std::erase_if(registrations_, [&](const DeviceRegistration& r) { return r.name == name; });
}

const DeviceRegistration* DeviceRegistry::Find(std::string_view name) const {
  for (const auto& r : registrations_) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

DeviceRegistry& BoardDeviceRegistry() {
  static DeviceRegistry registry(BoardDeviceTable());
  return registry;
}

ScopedDeviceRegistration::ScopedDeviceRegistration(DeviceRegistration registration, DeviceRegistry& registry)
    : registry_(registry), name_(registration.name) {
  registry_.Add(std::move(registration));
}

BoardDevices::BoardDevices(const DeviceRegistry& registry, const BoardConfig& config) {
  std::vector<std::string> making;
  for (const auto& registration : registry.All()) Make(registry, registration, config, making);
}

void BoardDevices::Make(const DeviceRegistry& registry, const DeviceRegistration& registration,
                        const BoardConfig& config, std::vector<std::string>& making) {
  if (!registration.make || Find(registration.name)) return;
  if (std::find(making.begin(), making.end(), registration.name) != making.end()) {
    throw std::logic_error("device '" + registration.name + "' needs itself through the devices it needs");
  }
  making.push_back(registration.name);
  for (const auto& need : registration.needs) {
    const auto* needed = registry.Find(need);
    if (!needed || !needed->make) {
      throw std::logic_error("device '" + registration.name + "' needs device '" + need + "', which the board has not");
    }
    Make(registry, *needed, config, making);
  }
  making.pop_back();
  made_.push_back({registration.name, registration.stateFile, registration.make(config, *this)});
}

BoardDevice* BoardDevices::Find(std::string_view name) {
  for (auto& made : made_) {
    if (made.name == name) return made.device.get();
  }
  return nullptr;
}

void BoardDevices::Restore(const BoardConfig& config, const std::filesystem::path& directory) {
  for (auto& made : made_) {
    if (made.stateFile.empty()) continue;
    auto file = directory.empty() ? std::filesystem::path() : directory / made.stateFile;
    if (!file.empty() && std::filesystem::exists(file)) {
      made.device->Load(file);
    } else {
      made.device->Provision(config);
    }
  }
}

void BoardDevices::Save(const std::filesystem::path& directory) const {
  for (const auto& made : made_) {
    if (!made.stateFile.empty()) made.device->Save(directory / made.stateFile);
  }
}

void BoardDevices::PowerOn(Platform& platform) {
  for (auto& made : made_) made.device->PowerOn(platform);
}

void BoardDevices::PowerOff() {
  for (auto& made : made_) made.device->PowerOff();
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> BoardDevices::States() const {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
  for (const auto& made : made_) {
    auto state = made.device->State();
    if (!state.is_null()) out.emplace_back(made.name, std::move(state));
  }
  return out;
}

}  // namespace vboard
