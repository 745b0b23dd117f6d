#include "Devices/DisplayEngine.h"

#include <string>

#include "Core/FaultPlan.h"
#include "Core/Hex.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/DsiPanel.h"
#include "Devices/HdmiSink.h"

namespace vboard {
namespace {

constexpr std::uint32_t kPlaneFormatShift = 26;
constexpr std::uint32_t kDpiShutDown = 1;
constexpr std::uint32_t kDpiTurnOn = 2;

// The DSI controller's plain registers: they hold what is written.
constexpr std::pair<const char*, std::uint32_t> kDsiRegisters[] = {
    {"dsi-device-ready", GFX_DSI_DEVICE_READY},       {"dsi-intr-enable", GFX_DSI_INTR_ENABLE},
    {"dsi-func-prg", GFX_DSI_FUNC_PRG},               {"dsi-hs-tx-timeout", GFX_DSI_HS_TX_TIMEOUT},
    {"dsi-lp-rx-timeout", GFX_DSI_LP_RX_TIMEOUT},     {"dsi-turn-around-timeout", GFX_DSI_TURN_AROUND_TIMEOUT},
    {"dsi-device-reset-timer", GFX_DSI_DEVICE_RESET_TIMER}, {"dsi-dpi-resolution", GFX_DSI_DPI_RESOLUTION},
    {"dsi-max-return-packet", GFX_DSI_MAX_RETURN_PACKET}, {"dsi-dpi-control", GFX_DSI_DPI_CONTROL},
    {"dsi-init-count", GFX_DSI_INIT_COUNT},           {"dsi-video-mode-format", GFX_DSI_VIDEO_MODE_FORMAT},
    {"dsi-eot-disable", GFX_DSI_EOT_DISABLE},         {"dsi-lp-byte-clock", GFX_DSI_LP_BYTE_CLOCK},
    {"dsi-lp-gen-data", GFX_DSI_LP_GEN_DATA},         {"dsi-hs-gen-data", GFX_DSI_HS_GEN_DATA},
    {"dsi-lp-gen-control", GFX_DSI_LP_GEN_CONTROL},   {"dsi-hs-gen-control", GFX_DSI_HS_GEN_CONTROL},
    {"dsi-dphy-parameters", GFX_DSI_DPHY_PARAMETERS}, {"dsi-dbi-bw-control", GFX_DSI_DBI_BW_CONTROL},
    {"dsi-clock-lane-switch", GFX_DSI_CLOCK_LANE_SWITCH}, {"dsi-port-control", GFX_DSI_PORT_CONTROL},
    {"dsi-cmd-address", GFX_DSI_CMD_ADDRESS},         {"dsi-cmd-length", GFX_DSI_CMD_LENGTH},
};
// The DPI timing registers between the resolution and the maximum return packet size.
constexpr unsigned kDsiTimingRegisters = 7;

const char* const kPipeName[GFX_PIPE_COUNT] = {"a", "b"};

}  // namespace

DisplayEngine::DisplayEngine() : RegisterDevice("display") {
  Declare({"gtt-base", GFX_REG_GTT_BASE, 4, RegAccess::ReadWrite});
  Declare({"reg-2110", GFX_REG_2110, 4, RegAccess::ReadWrite});
  Declare({"pll-control-a", GFX_REG_PLL_CONTROL_A, 4, RegAccess::ReadWrite});
  Declare({"pll-control-b", GFX_REG_PLL_CONTROL_B, 4, RegAccess::ReadWrite});
  Declare({"pll-divider-a", GFX_REG_PLL_DIVIDER(GFX_PIPE_A), 4, RegAccess::ReadWrite});
  Declare({"pll-divider-b", GFX_REG_PLL_DIVIDER(GFX_PIPE_B), 4, RegAccess::ReadWrite});
  Declare({"hotplug-enable", GFX_REG_HOTPLUG_ENABLE, 4, RegAccess::ReadWrite, GFX_HOTPLUG_CLEAR_BITS});
  Declare({"hdmi-settings", GFX_REG_HDMI_SETTINGS, 4, RegAccess::ReadWrite});
  Declare({"hdmi-control", GFX_REG_HDMI_CONTROL, 4, RegAccess::ReadWrite});
  Declare({"mipi-port-control", GFX_REG_MIPI_PORT_CONTROL, 4, RegAccess::ReadWrite});
  Declare({"panel-power-control", GFX_REG_PANEL_POWER_CONTROL, 4, RegAccess::ReadWrite});
  Declare({"panel-fitter", GFX_REG_PANEL_FITTER, 4, RegAccess::ReadWrite});
  Declare({"vga-control", GFX_REG_VGA_CONTROL, 4, RegAccess::ReadWrite});
  Declare({"pipe-b-status", GFX_REG_PIPE_B_STATUS, 4, RegAccess::ReadWrite});
  Declare({"reg-70500", GFX_REG_70500, 4, RegAccess::ReadWrite});
  Declare({"reg-70504", GFX_REG_70504, 4, RegAccess::ReadWrite});
  for (unsigned p = 0; p < GFX_PIPE_COUNT; ++p) {
    const std::string pipe = std::string("-") + kPipeName[p];
    DeclareArray("pipe-timing" + pipe, GFX_REG_PIPE_TIMING(p), GFX_PIPE_TIMING_REGISTERS, 4, RegAccess::ReadWrite);
    Declare({"pipe-source" + pipe, GFX_REG_PIPE_SOURCE(p), 4, RegAccess::ReadWrite});
    Declare({"pipe-config" + pipe, GFX_REG_PIPE_CONFIG(p), 4, RegAccess::ReadWrite});
    Declare({"plane-control" + pipe, GFX_REG_PLANE_CONTROL(p), 4, RegAccess::ReadWrite});
    Declare({"plane-offset" + pipe, GFX_REG_PLANE_OFFSET(p), 4, RegAccess::ReadWrite});
    Declare({"plane-stride" + pipe, GFX_REG_PLANE_STRIDE(p), 4, RegAccess::ReadWrite});
    Declare({"plane-position" + pipe, GFX_REG_PLANE_POSITION(p), 4, RegAccess::ReadWrite});
    Declare({"plane-size" + pipe, GFX_REG_PLANE_SIZE(p), 4, RegAccess::ReadWrite});
    Declare({"plane-surface" + pipe, GFX_REG_PLANE_SURFACE(p), 4, RegAccess::ReadWrite});
  }
  for (const auto& [name, offset] : kDsiRegisters) Declare({name, offset, 4, RegAccess::ReadWrite});
  DeclareArray("dsi-dpi-timing", GFX_DSI_HSYNC_COUNT, kDsiTimingRegisters, 4, RegAccess::ReadWrite);
  Declare({"dsi-fifo-status", GFX_DSI_FIFO_STATUS, 4, RegAccess::ReadOnly, GFX_DSI_FIFO_CMD_EMPTY});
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
  pllLockAt_.fill(std::nullopt);
  pllNeverLocks_.fill(false);
  pllEnables_.clear();
  mipiEnables_ = 0;
  lpData_ = hsData_ = lpControl_ = hsControl_ = Fifo{};
  commandDoneAt_.reset();
  fifoStuck_ = false;
}

bool DisplayEngine::PllLocked(unsigned pipe) const {
  if (pipe >= GFX_PIPE_COUNT || !Attached() || pllNeverLocks_[pipe] || !pllLockAt_[pipe]) return false;
  return Host().Time().NowNs() >= *pllLockAt_[pipe];
}

DisplayEngine::Plane DisplayEngine::PlaneOf(unsigned pipe) const {
  Plane plane;
  auto control = static_cast<std::uint32_t>(Peek(GFX_REG_PLANE_CONTROL(pipe)));
  auto size = static_cast<std::uint32_t>(Peek(GFX_REG_PLANE_SIZE(pipe)));
  plane.enabled = (control & GFX_PLANE_ENABLE) != 0;
  plane.format = (control & GFX_PLANE_FORMAT_MASK) >> kPlaneFormatShift;
  plane.surface = static_cast<std::uint32_t>(Peek(GFX_REG_PLANE_SURFACE(pipe)));
  plane.offset = static_cast<std::uint32_t>(Peek(GFX_REG_PLANE_OFFSET(pipe)));
  plane.stride = static_cast<std::uint32_t>(Peek(GFX_REG_PLANE_STRIDE(pipe)));
  plane.width = (size & 0xFFFF) + 1;
  plane.height = (size >> 16) + 1;
  return plane;
}

std::uint64_t DisplayEngine::OnRead(const RegisterDecl& reg, std::uint64_t value) {
  for (unsigned p = 0; p < GFX_PIPE_COUNT; ++p) {
    if (reg.offset == GFX_REG_PIPE_CONFIG(p)) {
      value &= ~std::uint64_t{GFX_PIPE_ACTIVE | GFX_PIPE_DSI_PLL_LOCKED};
      if (value & GFX_PIPE_ENABLE) value |= GFX_PIPE_ACTIVE;
      if (p == GFX_PIPE_A && PllLocked(p)) value |= GFX_PIPE_DSI_PLL_LOCKED;
      return value;
    }
  }
  if (reg.offset == GFX_DSI_FIFO_STATUS) return FifoStatus();
  if (reg.offset == GFX_DSI_CMD_ADDRESS && commandDoneAt_ && Host().Time().NowNs() >= *commandDoneAt_ && !fifoStuck_) {
    commandDoneAt_.reset();
    value &= ~std::uint64_t{GFX_DSI_CMD_START};
    Poke(GFX_DSI_CMD_ADDRESS, value);
  }
  return value;
}

void DisplayEngine::Drain(Fifo& fifo) const {
  const std::uint64_t now = Host().Time().NowNs();
  while (!fifo.drainAt.empty() && fifo.drainAt.front() <= now) fifo.drainAt.pop_front();
}

bool DisplayEngine::Full(Fifo& fifo, unsigned depth) const {
  if (fifoStuck_) return true;
  Drain(fifo);
  return fifo.drainAt.size() >= depth;
}

bool DisplayEngine::Push(Fifo& fifo, unsigned depth, const char* what) {
  if (Full(fifo, depth)) {
    if (!fifoStuck_) Report(std::string("DSI ") + what + " FIFO written while full: the word is lost");
    return false;
  }
  const std::uint64_t now = Host().Time().NowNs();
  std::uint64_t start = fifo.drainAt.empty() ? now : std::max(now, fifo.drainAt.back());
  fifo.drainAt.push_back(start + kDsiEntryNs);
  return true;
}

std::uint32_t DisplayEngine::FifoStatus() {
  std::uint32_t status = 0;
  if (Full(hsData_, kDsiDataFifoWords)) status |= GFX_DSI_FIFO_HS_DATA_FULL;
  if (Full(lpData_, kDsiDataFifoWords)) status |= GFX_DSI_FIFO_LP_DATA_FULL;
  if (Full(hsControl_, kDsiControlFifoWords)) status |= GFX_DSI_FIFO_HS_CONTROL_FULL;
  if (Full(lpControl_, kDsiControlFifoWords)) status |= GFX_DSI_FIFO_LP_CONTROL_FULL;
  const bool commandBusy = fifoStuck_ || (commandDoneAt_ && Host().Time().NowNs() < *commandDoneAt_);
  if (!commandBusy) status |= GFX_DSI_FIFO_CMD_EMPTY;
  return status;
}

void DisplayEngine::CommandMode(std::uint32_t address, std::uint32_t length) {
  // The engine fetches the block from physical memory: the address register
  // holds a board address (bits 31-2), not a graphics one.
  const PhysAddr physical = address & ~std::uint32_t{GFX_DSI_CMD_FLAGS};
  if (length == 0 || !Host().Memory().IsRam(physical, length)) {
    Report("DSI command-mode transfer of " + std::to_string(length) + " bytes at " + Hex(physical) +
           ", which is not in RAM: nothing is sent");
    return;
  }
  std::vector<std::uint8_t> bytes(length);
  Host().Memory().Read(physical, bytes.data(), length);
  commandDoneAt_ = Host().Time().NowNs() + kCommandModeNs;
  Emit("dsi-command-mode", {{"address", physical}, {"length", length}, {"flags", address & GFX_DSI_CMD_FLAGS},
                            {"who", Host().Bus().CurrentAccessor()}});
  if (panel_ && PllLocked(GFX_PIPE_A)) panel_->CommandMode(bytes);
}

void DisplayEngine::DsiWrite(std::uint64_t offset, std::uint32_t value) {
  // Without pipe A's PLL the link has no clock: nothing reaches the panel.
  const bool clocked = PllLocked(GFX_PIPE_A);
  switch (offset) {
    case GFX_DSI_LP_GEN_DATA:
    case GFX_DSI_HS_GEN_DATA:
      if (Push(offset == GFX_DSI_LP_GEN_DATA ? lpData_ : hsData_, kDsiDataFifoWords, "data") && clocked && panel_) {
        panel_->Data(value);
      }
      break;
    case GFX_DSI_LP_GEN_CONTROL:
    case GFX_DSI_HS_GEN_CONTROL:
      if (!Push(offset == GFX_DSI_LP_GEN_CONTROL ? lpControl_ : hsControl_, kDsiControlFifoWords, "control") ||
          !clocked) {
        break;
      }
      Emit("dsi-packet", {{"word", value}, {"lp", offset == GFX_DSI_LP_GEN_CONTROL}});
      if (panel_) panel_->Control(value);
      break;
    case GFX_DSI_DPI_CONTROL:
      Emit("dsi-video", {{"on", value == kDpiTurnOn}, {"value", value}});
      if (!clocked) break;
      if (panel_ && value == kDpiTurnOn) panel_->VideoOn();
      if (panel_ && value == kDpiShutDown) panel_->VideoOff();
      break;
    case GFX_DSI_DEVICE_READY:
      if ((value & 1) && Host().Faults().Hit("display.dsi-fifo-full")) fifoStuck_ = true;
      break;
    case GFX_DSI_CMD_LENGTH: {
      auto address = static_cast<std::uint32_t>(Peek(GFX_DSI_CMD_ADDRESS));
      if (address & GFX_DSI_CMD_START) CommandMode(address, value);
      break;
    }
    default:
      break;
  }
}

void DisplayEngine::PipeChanged(unsigned pipe, bool enabled) {
  Emit("pipe", {{"pipe", kPipeName[pipe]}, {"enabled", enabled}, {"who", Host().Bus().CurrentAccessor()}});
  if (pipe == GFX_PIPE_B && hdmi_) {
    HdmiSink::Signal signal;
    signal.active = enabled && (Peek(GFX_REG_HDMI_CONTROL) & GFX_HDMI_ENABLE) != 0;
    auto h = static_cast<std::uint32_t>(Peek(GFX_REG_PIPE_TIMING(pipe)));
    auto v = static_cast<std::uint32_t>(Peek(GFX_REG_PIPE_TIMING(pipe) + 0x0C));
    auto source = static_cast<std::uint32_t>(Peek(GFX_REG_PIPE_SOURCE(pipe)));
    signal.width = (h & 0xFFFF) + 1;
    signal.height = (v & 0xFFFF) + 1;
    signal.hTotal = (h >> 16) + 1;
    signal.vTotal = (v >> 16) + 1;
    signal.sourceWidth = (source >> 16) + 1;
    signal.sourceHeight = (source & 0xFFFF) + 1;
    signal.scaled = (Peek(GFX_REG_PANEL_FITTER) & GFX_PANEL_FITTER_PIPE_B) == GFX_PANEL_FITTER_PIPE_B;
    hdmi_->Receive(signal);
  }
}

void DisplayEngine::OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) {
  const auto v = static_cast<std::uint32_t>(value);
  if (reg.offset == GFX_REG_PANEL_POWER_CONTROL) {
    std::uint32_t key = v >> 16;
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
  } else if (reg.offset == GFX_REG_PLL_CONTROL_A || reg.offset == GFX_REG_PLL_CONTROL_B) {
    const unsigned pipe = reg.offset == GFX_REG_PLL_CONTROL_A ? GFX_PIPE_A : GFX_PIPE_B;
    if ((v & GFX_PLL_ENABLE) && !(previous & GFX_PLL_ENABLE)) {
      PllEnable record{pipe, static_cast<std::uint32_t>(Peek(GFX_REG_PLL_DIVIDER(pipe))), v};
      pllEnables_.push_back(record);
      pllNeverLocks_[pipe] = Host().Faults().Hit("display.pll-no-lock") != nullptr;
      pllLockAt_[pipe] = Host().Time().NowNs() + kPllLockNs;
      Emit("pll", {{"pipe", kPipeName[pipe]}, {"divider", record.divider}, {"control", v}});
    } else if (!(v & GFX_PLL_ENABLE)) {
      pllLockAt_[pipe].reset();
    }
  } else if (reg.offset == GFX_REG_MIPI_PORT_CONTROL && (v & GFX_MIPI_PORT_ENABLE) && !(previous & GFX_MIPI_PORT_ENABLE)) {
    ++mipiEnables_;
  } else if (reg.offset >= GFX_DSI_DEVICE_READY && reg.offset <= GFX_DSI_CMD_LENGTH) {
    DsiWrite(reg.offset, v);
  } else {
    for (unsigned p = 0; p < GFX_PIPE_COUNT; ++p) {
      if (reg.offset == GFX_REG_PIPE_CONFIG(p) && ((value ^ previous) & GFX_PIPE_ENABLE)) {
        PipeChanged(p, (v & GFX_PIPE_ENABLE) != 0);
      } else if (reg.offset == GFX_REG_PLANE_SURFACE(p)) {
        const Plane plane = PlaneOf(p);
        Emit("plane", {{"pipe", kPipeName[p]}, {"enabled", plane.enabled}, {"surface", plane.surface},
                       {"stride", plane.stride}, {"width", plane.width}, {"height", plane.height}});
      }
    }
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
