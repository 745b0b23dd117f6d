// The built-in panel on the display engine's DSI port (Devices/DsiPanel.h):
// a panel of the interface the board's VBT describes (1, 3 or 4; another
// interface, or a board without a panel, has none), powered by the PMIC's
// panel rail. Its expected sequence comes from the VBT's panel: the timing
// of its own EDID when it has a plugged one, else of the VBT's width and
// height, its bits per pixel, default level and PWM frequency.
#include <nlohmann/json.hpp>

#include "Board/Registry/DeviceRegistry.h"
#include "Board/Services/GraphicsController.h"
#include "Core/Platform.h"
#include "Devices/DisplayEngine.h"
#include "Devices/DsiPanel.h"
#include "Devices/EdidEeprom.h"
#include "Devices/Pmic.h"

#include <Platform/PmicRegisters.h>

namespace vboard {
namespace {

// The timing a detailed timing descriptor gives, with the active width
// rounded up as the pipe takes it (the blank shrinks by as much).
DsiPanelTiming TimingOf(const std::vector<std::uint8_t>& b) {
  DsiPanelTiming t;
  t.clockKhz = (b[0] | b[1] << 8) * 10u;
  t.hActive = (b[4] >> 4) << 8 | b[2];
  t.hBlank = (b[4] & 0xF) << 8 | b[3];
  t.hSyncOffset = (b[11] >> 6) << 8 | b[8];
  t.hSyncWidth = ((b[11] >> 4) & 3) << 8 | b[9];
  t.vActive = (b[7] >> 4) << 8 | b[5];
  t.vBlank = (b[7] & 0xF) << 8 | b[6];
  t.vSyncOffset = ((b[11] >> 2) & 3) << 4 | b[10] >> 4;
  t.vSyncWidth = (b[11] & 3) << 4 | (b[10] & 0xF);
  t.hBorder = b[15];
  const std::uint32_t low = t.hActive & 3;
  t.hActive += low;
  t.hBlank = t.hBlank >= low ? t.hBlank - low : 0;
  return t;
}

constexpr std::size_t kEdidFirstDtd = 54;
constexpr std::size_t kDtdSize = 18;

std::unique_ptr<DsiPanel> MakePanel(const BoardConfig& config) {
  const auto& display = config.devices.Value<DisplaySettings>("display");
  if (display.vbt.is_null() || !display.vbt.contains("panel") || display.vbt.at("panel").is_null()) return nullptr;
  const auto& p = display.vbt.at("panel");
  const unsigned interface = p.value("interface", 4u);
  const bool bits24 = p.value("bpp24", true);
  std::vector<std::uint8_t> dtd = DetailedTiming(p.value("width", 1366u), p.value("height", 768u));
  const auto& edid = config.devices.Value<EdidEepromSettings>("panel_edid");
  if (p.value("own_edid", false) && edid.plugged) {
    auto contents = edid.Contents();
    if (contents.size() >= kEdidFirstDtd + kDtdSize) {
      dtd.assign(contents.begin() + kEdidFirstDtd, contents.begin() + kEdidFirstDtd + kDtdSize);
    }
  }
  switch (interface) {
    case 1: {
      DsiPanelTiming t = TimingOf(dtd);
      t.bits18 = !bits24;
      t.brightness = static_cast<std::uint8_t>(p.value("level", 200u));
      t.pwmFrequencyHz = p.value("pwm_hz", 200u);
      return std::make_unique<DsiPanel>(interface, DsiSequenceInterface1(t));
    }
    case 3:
      // Every panel built from the VBT has the constant flag set.
      return std::make_unique<DsiPanel>(interface, DsiSequenceInterface3(bits24, true));
    case 4:
      return std::make_unique<DsiPanel>(interface, DsiSequenceInterface4());
    default:
      return nullptr;
  }
}

}  // namespace

DeviceRegistration DsiPanelDevice() {
  return {
      .name = "dsi_panel",
      .needs = {"display", "pmic"},
      .make =
          [](const BoardConfig& config, BoardDevices& made) {
            auto panel = MakePanel(config);
            auto& pmic = made.Get<Pmic>("pmic");
            if (panel) {
              made.Get<DisplayEngine>("display").ConnectPanel(panel.get());
              DsiPanel* raw = panel.get();
              pmic.Listen([raw](std::uint16_t reg, std::uint8_t, std::uint8_t after) {
                if (reg == PMIC_REG_PANEL_POWER) raw->SetPower((after & PMIC_ENABLE_BIT) != 0);
              });
            } else {
              // No DSI panel on the port: a model that nothing reaches.
              panel = std::make_unique<DsiPanel>(0, std::vector<DsiPacket>{});
            }
            Pmic* rail = &pmic;
            return MakeDevice(std::move(panel),
                              {.powerOn =
                                   [rail](DsiPanel& d, Platform&) {
                                     // A SoC power-on resets the panel through its reset
                                     // line: a powered panel waits for its sequence anew.
                                     d.SetPower(false);
                                     d.SetPower(d.PanelInterface() != 0 && rail->PanelPowerOn());
                                   },
                               .state = [](const DsiPanel& d) {
                                 return nlohmann::ordered_json{{"interface", d.PanelInterface()},
                                                               {"lit", d.Lit()},
                                                               {"packets", d.Received().size()},
                                                               {"mismatch", d.Mismatch().value_or("")}};
                               }});
          },
  };
}

}  // namespace vboard
