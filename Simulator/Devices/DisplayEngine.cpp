#include "Devices/DisplayEngine.h"

#include <string>
#include <utility>

#include "Core/Hex.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"

namespace vboard {

DisplayEngine::DisplayEngine() : RegisterDevice("display") {
  Declare({"gtt-base", GFX_REG_GTT_BASE, 4, RegAccess::ReadWrite});
  Declare({"reg-2110", GFX_REG_2110, 4, RegAccess::ReadWrite});
  Declare({"pll-control-a", GFX_REG_PLL_CONTROL_A, 4, RegAccess::ReadWrite});
  Declare({"pll-control-b", GFX_REG_PLL_CONTROL_B, 4, RegAccess::ReadWrite});
  Declare({"hotplug-enable", GFX_REG_HOTPLUG_ENABLE, 4, RegAccess::ReadWrite, GFX_HOTPLUG_CLEAR_BITS});
  Declare({"panel-power-control", GFX_REG_PANEL_POWER_CONTROL, 4, RegAccess::ReadWrite});
  Declare({"vga-control", GFX_REG_VGA_CONTROL, 4, RegAccess::ReadWrite});
  // The scan-out: each pipe's configuration and primary plane, and the ports.
  static const std::pair<const char*, std::uint32_t> kPlaneRegisters[] = {
      {"control", GFX_PLANE_CONTROL}, {"linear-offset", GFX_PLANE_LINEAR_OFFSET}, {"stride", GFX_PLANE_STRIDE},
      {"position", GFX_PLANE_POSITION}, {"size", GFX_PLANE_SIZE},               {"surface", GFX_PLANE_SURFACE}};
  for (std::uint32_t pipe = 0; pipe < GFX_PIPE_COUNT; pipe++) {
    std::string name = pipe == 0 ? "a" : "b";
    Declare({"pipe-" + name + "-config", GFX_REG_PIPE_A_CONFIG + pipe * GFX_PIPE_STRIDE, 4, RegAccess::ReadWrite});
    for (const auto& [what, offset] : kPlaneRegisters) {
      Declare({"plane-" + name + "-" + what, GFX_REG_PLANE_A + pipe * GFX_PIPE_STRIDE + offset, 4, RegAccess::ReadWrite});
    }
  }
  Declare({"hdmi-port-control", GFX_REG_HDMI_PORT_CONTROL, 4, RegAccess::ReadWrite});
  Declare({"mipi-port-control", GFX_REG_MIPI_PORT_CONTROL, 4, RegAccess::ReadWrite});
}

void DisplayEngine::Attach(Platform& platform) {
  RegisterDevice::Attach(platform, kGfxRegisterBase, kGfxRegisterSize);
  platform.Memory().MapPorts("vga", kVgaFirstPort, kVgaPortCount, this);
}

void DisplayEngine::OnReset() {
  unlocked_ = false;
  unlocks_ = 0;
  misc_ = 0;
  sequencerIndex_ = 0;
  sequencer_.fill(0);
}

void DisplayEngine::OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) {
  if (reg.offset == GFX_REG_PANEL_POWER_CONTROL) {
    std::uint32_t key = static_cast<std::uint32_t>(value >> 16);
    if (key == GFX_PANEL_POWER_UNLOCK) {
      if (!unlocked_) ++unlocks_;
      unlocked_ = true;
    } else if (key == 0) {
      unlocked_ = false;
    } else {
      Report("panel power control written with unlock field " + Hex(key));
    }
    Emit("panel-power-lock", {{"unlocked", unlocked_}, {"who", Host().Bus().CurrentAccessor()}});
  } else if (reg.offset == GFX_REG_VGA_CONTROL && ((value ^ previous) & GFX_VGA_DISABLE)) {
    Emit("vga-plane", {{"disabled", (value & GFX_VGA_DISABLE) != 0}, {"who", Host().Bus().CurrentAccessor()}});
  }
}

std::uint32_t DisplayEngine::PortRead(std::uint16_t port, unsigned width) {
  if (width != 1) {
    Report("VGA port " + Hex(port) + " read with width " + std::to_string(width));
    return 0xFFFFFFFF;
  }
  switch (port) {
    case VGA_MISC_OUTPUT_PORT:
      return misc_;
    case VGA_SEQUENCER_INDEX_PORT:
      return sequencerIndex_;
    case VGA_SEQUENCER_DATA_PORT:
      return sequencerIndex_ < sequencer_.size() ? sequencer_[sequencerIndex_] : 0xFF;
    default:
      Report("read of VGA port " + Hex(port) + ", which the model does not decode");
      return 0xFF;
  }
}

void DisplayEngine::PortWrite(std::uint16_t port, unsigned width, std::uint32_t value) {
  if (width != 1) {
    Report("VGA port " + Hex(port) + " written with width " + std::to_string(width));
    return;
  }
  auto byte = static_cast<std::uint8_t>(value);
  switch (port) {
    case VGA_MISC_OUTPUT_PORT:
      misc_ = byte;
      break;
    case VGA_SEQUENCER_INDEX_PORT:
      sequencerIndex_ = byte;
      break;
    case VGA_SEQUENCER_DATA_PORT:
      if (sequencerIndex_ < sequencer_.size()) {
        sequencer_[sequencerIndex_] = byte;
      } else {
        Report("VGA sequencer register " + Hex(sequencerIndex_) + " does not exist");
      }
      break;
    default:
      Report("write of VGA port " + Hex(port) + ", which the model does not decode");
      break;
  }
  Emit("vga-port", {{"port", port}, {"value", byte}, {"who", Host().Bus().CurrentAccessor()}});
}

}  // namespace vboard
