// The settings of device models that keep them in no field of their own in
// BoardConfig: one value per device, of the device's own settings type, made
// with its defaults when first asked for. A BoardConfig (and so every preset
// and board file) carries them by value, like its other fields.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace vboard {

class DeviceSettings {
 public:
  DeviceSettings() = default;
  DeviceSettings(const DeviceSettings& other) { *this = other; }
  DeviceSettings& operator=(const DeviceSettings& other) {
    if (this == &other) return *this;
    values_.clear();
    for (const auto& [name, value] : other.values_) values_.emplace(name, value->Clone());
    return *this;
  }
  DeviceSettings(DeviceSettings&&) = default;
  DeviceSettings& operator=(DeviceSettings&&) = default;

  // The device's settings, made with their defaults when the board has none yet.
  template <typename T>
  T& Get(const std::string& device) {
    auto it = values_.find(device);
    if (it == values_.end()) it = values_.emplace(device, std::make_unique<Typed<T>>()).first;
    return Cast<T>(device, *it->second);
  }
  // A copy of them (the defaults when the board has none).
  template <typename T>
  T Value(const std::string& device) const {
    auto it = values_.find(device);
    return it == values_.end() ? T{} : Cast<T>(device, *it->second);
  }
  bool Has(const std::string& device) const { return values_.count(device) != 0; }

 private:
  struct Box {
    virtual ~Box() = default;
    virtual std::unique_ptr<Box> Clone() const = 0;
  };
  template <typename T>
  struct Typed : Box {
    T value{};
    std::unique_ptr<Box> Clone() const override { return std::make_unique<Typed>(*this); }
  };
  template <typename T>
  static T& Cast(const std::string& device, Box& box) {
    auto* typed = dynamic_cast<Typed<T>*>(&box);
    if (!typed) throw std::logic_error("the settings of device '" + device + "' are of another type");
    return typed->value;
  }
  template <typename T>
  static const T& Cast(const std::string& device, const Box& box) {
    return Cast<T>(device, const_cast<Box&>(box));
  }

  std::map<std::string, std::unique_ptr<Box>> values_;
};

}  // namespace vboard
