#include "Devices/PciExpress.h"

#include <cstring>

#include "Core/Hex.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"

#include <Platform/GfxDevice.h>

namespace vboard {

PciExpressConfig PciExpressConfig::Kp630x() {
  PciExpressConfig c;
  // The SoC's own functions all report the SoC vendor's ID.
  constexpr std::uint16_t kSocVendor = SOC_PCI_VENDOR_ID;
  c.functions = {
      {0, 0, 0, "host-bridge", kSocVendor, 0x0F00, 0x0C, 0x060000, 0, {}},
      {GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, "graphics", kSocVendor, GFX_PCI_DEVICE_ID, 0x0C,
       GFX_PCI_CLASS_BASE << 16 | GFX_PCI_CLASS_SUB << 8 | GFX_PCI_CLASS_INTERFACE, 0,
       // BAR 0 at the display engine's registers; stolen memory's size in
       // the graphics control word (byte 0x52) and its base at 0x5C.
       {{GFX_PCI_BAR0_OFFSET, GFX_REGISTER_BASE},
        {GFX_PCI_GMCH_CONTROL_OFFSET & ~3u, GFX_STOLEN_MEMORY_GMS << GFX_PCI_GMCH_GMS_SHIFT << 8 * (GFX_PCI_GMCH_CONTROL_OFFSET & 3u)},
        {GFX_PCI_STOLEN_BASE_OFFSET, GFX_STOLEN_MEMORY_BASE}}},
      {0, 3, 0, "imaging", kSocVendor, 0x0F38, 0x0C, 0x048000, 0, {}},
  };
  // Port 0x02 register 0x08: the top of low memory (usable memory ends
  // 0x1201000 below it, where the graphics and security areas begin).
  c.messageBus[{0x02, 0x08}] = 0x40000000;
  // Port 0x07 register 0x02: the silicon revision code (5 on the third
  // stepping of this SoC).
  c.messageBus[{0x07, 0x02}] = 0x00000003;
  return c;
}

PciExpress::PciExpress(PciExpressConfig config) : config_(std::move(config)), messageBus_(config_.messageBus) {
  for (const auto& f : config_.functions) {
    Function function;
    function.config = f;
    functions_.emplace(Key(f.bus, f.device, f.function), std::move(function));
  }
}

void PciExpress::Reset(Function& f) {
  f.space.fill(0);
  f.writable.fill(0);
  auto put = [&](std::size_t at, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) f.space[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  auto writable = [&](std::size_t at, unsigned bytes, std::uint8_t mask = 0xFF) {
    for (unsigned i = 0; i < bytes; ++i) f.writable[at + i] = mask;
  };
  put(0x00, f.config.vendorId, 2);
  put(0x02, f.config.deviceId, 2);
  put(0x08, f.config.revision, 1);
  put(0x09, f.config.classCode, 3);
  put(0x2C, f.config.subsystem, 4);
  for (const auto& [at, value] : f.config.registers) put(at & 0xFFC, value, 4);
  writable(0x04, 2);         // command
  writable(0x0C, 2);         // cache line size, latency timer
  writable(0x10, 24);        // base address registers
  writable(0x2C, 4);         // subsystem vendor and subsystem ID
  writable(0x3C, 1);         // interrupt line
  if (f.config.bus == 0 && f.config.device == 0 && f.config.function == 0) {
    writable(kMessageControl, 4);
    writable(kMessageData, 4);
  }
}

void PciExpress::Attach(Platform& platform) {
  platform_ = &platform;
  messageBus_ = config_.messageBus;
  messageLog_.clear();
  for (auto& [key, f] : functions_) Reset(f);
  platform.Memory().MapMmio("pcie", kPcieConfigBase, kPcieConfigSize, this);
}

bool PciExpress::Present(std::uint8_t bus, std::uint8_t device, std::uint8_t function) const {
  return functions_.count(Key(bus, device, function)) != 0;
}

std::uint32_t PciExpress::ConfigRead32(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                                       std::uint16_t reg) const {
  auto it = functions_.find(Key(bus, device, function));
  if (it == functions_.end() || reg > 4092) return 0xFFFFFFFF;
  std::uint32_t v = 0;
  std::memcpy(&v, it->second.space.data() + reg, 4);
  return v;
}

std::uint64_t PciExpress::MmioRead(PhysAddr offset, unsigned width) {
  std::uint8_t bus = static_cast<std::uint8_t>(offset >> 20);
  std::uint8_t device = static_cast<std::uint8_t>((offset >> 15) & 0x1F);
  std::uint8_t function = static_cast<std::uint8_t>((offset >> 12) & 0x7);
  std::uint16_t reg = static_cast<std::uint16_t>(offset & 0xFFF);
  auto it = functions_.find(Key(bus, device, function));
  if (it == functions_.end()) return WidthMask(width);  // no device answers
  if (width > 4 || reg % width) {
    platform_->ReportFault(platform_->Bus().CurrentAccessor(),
                           "PCI configuration read of width " + std::to_string(width) + " at " + Hex(offset));
    return WidthMask(width);
  }
  std::uint64_t v = 0;
  std::memcpy(&v, it->second.space.data() + reg, width);
  return v;
}

void PciExpress::MmioWrite(PhysAddr offset, unsigned width, std::uint64_t value) {
  std::uint8_t bus = static_cast<std::uint8_t>(offset >> 20);
  std::uint8_t device = static_cast<std::uint8_t>((offset >> 15) & 0x1F);
  std::uint8_t function = static_cast<std::uint8_t>((offset >> 12) & 0x7);
  std::uint16_t reg = static_cast<std::uint16_t>(offset & 0xFFF);
  auto it = functions_.find(Key(bus, device, function));
  if (it == functions_.end()) return;  // nobody there; the write goes nowhere
  if (width > 4 || reg % width) {
    platform_->ReportFault(platform_->Bus().CurrentAccessor(),
                           "PCI configuration write of width " + std::to_string(width) + " at " + Hex(offset));
    return;
  }
  auto& f = it->second;
  bool readOnlyBits = false;
  for (unsigned i = 0; i < width; ++i) {
    std::uint8_t byte = static_cast<std::uint8_t>(value >> (8 * i));
    std::uint8_t mask = f.writable[reg + i];
    if ((byte ^ f.space[reg + i]) & ~mask) readOnlyBits = true;
    f.space[reg + i] = static_cast<std::uint8_t>((f.space[reg + i] & ~mask) | (byte & mask));
  }
  platform_->Tracer().Emit("pcie", "write", {{"bus", bus}, {"device", device}, {"function", function}, {"register", reg},
                                             {"width", width}, {"value", value}, {"who", platform_->Bus().CurrentAccessor()}});
  if (readOnlyBits) {
    platform_->Tracer().Emit("pcie", "read-only-bits", {{"register", reg}, {"device", f.config.name}});
  }
  if (bus == 0 && device == 0 && function == 0 && reg == kMessageControl && width == 4) {
    MessageCommand(f, static_cast<std::uint32_t>(value));
  }
}

void PciExpress::MessageCommand(Function& hostBridge, std::uint32_t control) {
  std::uint8_t opcode = static_cast<std::uint8_t>(control >> 24);
  std::uint8_t port = static_cast<std::uint8_t>(control >> 16);
  std::uint8_t reg = static_cast<std::uint8_t>(control >> 8);
  std::uint32_t data = 0;
  std::memcpy(&data, hostBridge.space.data() + kMessageData, 4);
  if (opcode == 0x10) {
    auto it = messageBus_.find({port, reg});
    if (it == messageBus_.end()) {
      platform_->ReportFault(platform_->Bus().CurrentAccessor(),
                             "message-bus read of unknown register " + Hex(port) + ":" + Hex(reg));
      data = 0xFFFFFFFF;
    } else {
      data = it->second;
    }
    std::memcpy(hostBridge.space.data() + kMessageData, &data, 4);
  } else if (opcode == 0x11) {
    messageBus_[{port, reg}] = data;
  } else {
    platform_->ReportFault(platform_->Bus().CurrentAccessor(), "message-bus opcode " + Hex(opcode));
  }
  messageLog_.push_back({opcode, port, reg, data});
  platform_->Tracer().Emit("message-bus", opcode == 0x10 ? "read" : "write",
                           {{"port", port}, {"register", reg}, {"data", data}});
}

}  // namespace vboard
