// The board's device models, one registration each. A registration says, for
// one model:
//  - its name, which is also its key under "devices" in a board file, and how
//    that key's object is validated and stored into the BoardConfig (null: the
//    model takes no board-file settings);
//  - how the model is made from the BoardConfig and the devices it needs
//    (made before it), and what it does at power-on and at the end of a boot;
//  - its persistent state: the file in the board directory that is loaded
//    when the board is made (a board without the file is a new board and is
//    provisioned instead) and saved after every boot;
//  - its wiring: MMIO windows, bus addresses, interrupt and GPIO lines, the
//    system controller commands it serves; data to list and to check for
//    conflicts;
//  - its fault points and the parameters a fault rule for each may carry;
//  - optionally, its state as a user inspects it (`vboard inspect --view
//    devices`, `vboard boot --inspect devices`): a hook of DeviceHooks.
//
// BoardDeviceTable() (BoardDeviceTable.cpp) lists the KP630X board's
// registrations; BoardDeviceRegistry() is the registry board files and boards
// use, which starts as that table. A device is added by its model, one
// registration function, and one line in the table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Board/BoardConfig.h"
#include "Board/Files/BoardSchema.h"
#include "Core/AddressSpace.h"

namespace vboard {

class Platform;

// The parameters a fault rule for `point` may carry besides point, nth, count
// and status (stored into FaultRule::params).
struct FaultPointSchema {
  std::string point;
  BoardSchema<nlohmann::json> params;
};

struct DeviceWiring {
  struct Window {
    PhysAddr base = 0;
    std::uint64_t size = 0;
  };
  struct BusAddress {
    std::string bus;         // "i2c", "spi"
    unsigned index = 0;      // which bus of that kind
    unsigned address = 0;    // the device's address (chip select) on it
  };
  struct Line {
    std::string kind;        // "gpio", "irq"
    unsigned number = 0;
    std::string use;         // "interrupt", "reset", ...
  };
  std::vector<Window> mmio;
  std::vector<BusAddress> buses;
  std::vector<Line> lines;
  std::vector<std::uint8_t> mailboxCommands;  // system controller commands it serves
};

// One made device: the model and what the board does with it over its life.
class BoardDevice {
 public:
  virtual ~BoardDevice() = default;
  virtual void Provision(const BoardConfig& config) = 0;     // a new board
  virtual void Load(const std::filesystem::path& file) = 0;  // its saved state
  virtual void Save(const std::filesystem::path& file) const = 0;
  virtual void PowerOn(Platform& platform) = 0;
  virtual void PowerOff() = 0;  // the end of a boot
  // What the device shows a user who inspects the board: a JSON object
  // (null: nothing). Its members are the device's own; numbers stay numbers.
  virtual nlohmann::ordered_json State() const { return nullptr; }
};

template <typename Model>
struct DeviceHooks {
  std::function<void(Model&, const BoardConfig&)> provision;
  std::function<void(Model&, const std::filesystem::path&)> load;
  std::function<void(const Model&, const std::filesystem::path&)> save;
  std::function<void(Model&, Platform&)> powerOn;
  std::function<void(Model&)> powerOff;
  std::function<nlohmann::ordered_json(const Model&)> state;  // BoardDevice::State; null: nothing to show
};

template <typename Model>
class ModelDevice final : public BoardDevice {
 public:
  ModelDevice(std::unique_ptr<Model> model, DeviceHooks<Model> hooks)
      : model_(std::move(model)), hooks_(std::move(hooks)) {}
  Model& Get() { return *model_; }

  void Provision(const BoardConfig& config) override {
    if (hooks_.provision) hooks_.provision(*model_, config);
  }
  void Load(const std::filesystem::path& file) override {
    if (hooks_.load) hooks_.load(*model_, file);
  }
  void Save(const std::filesystem::path& file) const override {
    if (hooks_.save) hooks_.save(*model_, file);
  }
  void PowerOn(Platform& platform) override {
    if (hooks_.powerOn) hooks_.powerOn(*model_, platform);
  }
  void PowerOff() override {
    if (hooks_.powerOff) hooks_.powerOff(*model_);
  }
  nlohmann::ordered_json State() const override { return hooks_.state ? hooks_.state(*model_) : nullptr; }

 private:
  std::unique_ptr<Model> model_;
  DeviceHooks<Model> hooks_;
};

template <typename Model>
std::unique_ptr<BoardDevice> MakeDevice(std::unique_ptr<Model> model, DeviceHooks<Model> hooks = {}) {
  return std::make_unique<ModelDevice<Model>>(std::move(model), std::move(hooks));
}

class BoardDevices;

struct DeviceRegistration {
  std::string name;
  std::function<void(const BoardValue& settings, BoardConfig& config)> settings;  // null: no board-file key
  std::vector<std::string> needs;  // devices made before this one
  std::function<std::unique_ptr<BoardDevice>(const BoardConfig& config, BoardDevices& made)> make;  // null: settings only
  std::string stateFile;           // in the board directory; empty: no persistent state
  DeviceWiring wiring;
  std::vector<FaultPointSchema> faults;
};

// Board-file settings kept in a BoardConfig field of their own, or in
// BoardConfig::devices under the device's name.
template <typename T>
std::function<void(const BoardValue&, BoardConfig&)> SettingsIn(T BoardConfig::*field, BoardSchema<T> schema) {
  return [field, schema = std::move(schema)](const BoardValue& v, BoardConfig& c) { schema.Apply(v, c.*field); };
}
template <typename T>
std::function<void(const BoardValue&, BoardConfig&)> SettingsIn(std::string device, BoardSchema<T> schema) {
  return [device = std::move(device), schema = std::move(schema)](const BoardValue& v, BoardConfig& c) {
    schema.Apply(v, c.devices.Get<T>(device));
  };
}

class DeviceRegistry {
 public:
  DeviceRegistry() = default;
  explicit DeviceRegistry(std::vector<DeviceRegistration> registrations);

  // Throws std::invalid_argument when the name, the state file or a fault
  // point is taken already, or the wiring conflicts with a registered device.
  void Add(DeviceRegistration registration);
  void Remove(std::string_view name);
  const std::vector<DeviceRegistration>& All() const { return registrations_; }
  const DeviceRegistration* Find(std::string_view name) const;

 private:
  std::vector<DeviceRegistration> registrations_;
};

// What two registrations claim both: an MMIO range, a bus address, a line or
// a mailbox command ("pcie and probe both map the same window").
std::vector<std::string> WiringConflicts(const DeviceRegistration& a, const DeviceRegistration& b);

std::vector<DeviceRegistration> BoardDeviceTable();
DeviceRegistry& BoardDeviceRegistry();

// A registration for the life of a scope.
class ScopedDeviceRegistration {
 public:
  explicit ScopedDeviceRegistration(DeviceRegistration registration, DeviceRegistry& registry = BoardDeviceRegistry());
  ~ScopedDeviceRegistration() { registry_.Remove(name_); }
  ScopedDeviceRegistration(const ScopedDeviceRegistration&) = delete;
  ScopedDeviceRegistration& operator=(const ScopedDeviceRegistration&) = delete;

 private:
  DeviceRegistry& registry_;
  std::string name_;
};

// The devices of one board, made from a registry: each after those it needs.
class BoardDevices {
 public:
  BoardDevices(const DeviceRegistry& registry, const BoardConfig& config);

  // A made device's model; std::logic_error when there is none of that name
  // and type.
  template <typename Model>
  Model& Get(std::string_view name) {
    auto* device = dynamic_cast<ModelDevice<Model>*>(Find(name));
    if (!device) throw std::logic_error("the board has no device '" + std::string(name) + "' of that model");
    return device->Get();
  }
  BoardDevice* Find(std::string_view name);

  // Load each device's saved state from `directory`, or provision the
  // devices without one (no directory: a new board).
  void Restore(const BoardConfig& config, const std::filesystem::path& directory);
  void Save(const std::filesystem::path& directory) const;
  void PowerOn(Platform& platform);
  void PowerOff();
  // Each made device that shows a state, by name, in the order they were made.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> States() const;

 private:
  struct Made {
    std::string name;
    std::string stateFile;
    std::unique_ptr<BoardDevice> device;
  };
  void Make(const DeviceRegistry& registry, const DeviceRegistration& registration, const BoardConfig& config,
            std::vector<std::string>& making);

  std::vector<Made> made_;  // in the order they were made
};

}  // namespace vboard
