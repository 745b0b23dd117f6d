// The SoC's PCI Express configuration space, memory-mapped at PCIE_CONFIG_BASE
// (bus << 20 | device << 15 | function << 12 | register). Present functions
// have a 4 KiB configuration space with read-only identity registers and the
// writable registers firmware programs; an absent function reads all ones,
// as on real hardware, and ignores writes.
//
// The host bridge (0:0.0) also carries the SoC's message bus: a write of the
// message control register (0xD0: opcode << 24 | port << 16 | register << 8
// | byte enables << 4) with opcode 0x10 reads the addressed message-bus
// register into the message data register (0xD4); opcode 0x11 writes the
// data register's value to it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"

#include <Platform/PlatformMemoryMap.h>

namespace vboard {

class Platform;

inline constexpr PhysAddr kPcieConfigBase = PCIE_CONFIG_BASE;
inline constexpr std::uint64_t kPcieConfigSize = PCIE_CONFIG_SIZE;  // buses 0-255

struct PciFunctionConfig {
  std::uint8_t bus = 0, device = 0, function = 0;
  std::string name;
  std::uint16_t vendorId = 0, deviceId = 0;
  std::uint8_t revision = 0;
  std::uint32_t classCode = 0;        // class, subclass, programming interface
  std::uint32_t subsystem = 0;        // subsystem ID << 16 | subsystem vendor ID, at reset
  // Further configuration dwords at reset, by their (aligned) offset: base
  // address registers the platform assigned, device-specific registers.
  std::map<std::uint16_t, std::uint32_t> registers;
};

// Message-bus registers by (port, register).
using MessageBusMap = std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint32_t>;

struct PciExpressConfig {
  std::vector<PciFunctionConfig> functions;
  MessageBusMap messageBus;
  static PciExpressConfig Kp630x();  // the functions and message-bus values of this SoC
};

class PciExpress : public MmioDevice {
 public:
  static constexpr std::uint32_t kMessageControl = MESSAGE_BUS_CONTROL_OFFSET;
  static constexpr std::uint32_t kMessageData = MESSAGE_BUS_DATA_OFFSET;

  explicit PciExpress(PciExpressConfig config = PciExpressConfig::Kp630x());

  // Power-on: map the window and reset every function's registers.
  void Attach(Platform& platform);
  void Detach() { platform_ = nullptr; }

  std::uint64_t MmioRead(PhysAddr offset, unsigned width) override;
  void MmioWrite(PhysAddr offset, unsigned width, std::uint64_t value) override;

  // Control face.
  std::uint32_t ConfigRead32(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t reg) const;
  bool Present(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const;
  MessageBusMap& MessageBus() { return messageBus_; }
  struct MessageAccess {
    std::uint8_t opcode, port, reg;
    std::uint32_t data;
  };
  const std::vector<MessageAccess>& MessageLog() const { return messageLog_; }

 private:
  struct Function {
    PciFunctionConfig config;
    std::array<std::uint8_t, 4096> space{};
    std::array<std::uint8_t, 4096> writable{};  // per byte: bits firmware may change
  };
  static std::uint32_t Key(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    return static_cast<std::uint32_t>(bus) << 8 | static_cast<std::uint32_t>(device) << 3 | function;
  }
  void Reset(Function& f);
  void MessageCommand(Function& hostBridge, std::uint32_t control);

  PciExpressConfig config_;
  MessageBusMap messageBus_;
  std::map<std::uint32_t, Function> functions_;
  std::vector<MessageAccess> messageLog_;
  Platform* platform_ = nullptr;
};

}  // namespace vboard
