// The graphics function's display engine (BAR 0 and the VGA ports) and what
// the board's graphics policy says: the VBT's description, the policy's
// revision, lid and external status. The PCI I/O and policy protocols are
// installed at the start of DXE (Board/Services/GraphicsController.h).
#include "Board/Files/DeviceSchemas.h"
#include "Board/Services/GraphicsController.h"
#include "Board/Storage/Vbt.h"
#include "Core/Platform.h"
#include "Devices/DisplayEngine.h"

namespace vboard {

namespace {
const BoardSchema<DisplaySettings> kDisplaySchema(
    "the display settings",
    {
        {"vbt",
         [](const BoardValue& v, DisplaySettings& s) {
           if (v.Json().is_null()) {
             s.vbt = nullptr;
             return;
           }
           auto description = nlohmann::json::parse(v.Json().dump());
           // Keys left out keep the stock table's.
           nlohmann::json merged = DisplaySettings::StockVbt();
           merged.merge_patch(description);
           try {
             BuildVbt(merged);
           } catch (const VbtError& e) {
             v.Fail(e.what());
           }
           s.vbt = std::move(merged);
         }},
        {"policy_revision",
         [](const BoardValue& v, DisplaySettings& s) { s.policyRevision = static_cast<std::uint32_t>(v.Unsigned(1, kBoardU32Max)); }},
        {"lid_status", [](const BoardValue& v, DisplaySettings& s) { s.lidStatus = static_cast<std::uint32_t>(v.Unsigned(0, kBoardU32Max)); }},
        {"external_status",
         [](const BoardValue& v, DisplaySettings& s) { s.externalStatus = static_cast<std::uint32_t>(v.Unsigned(0, kBoardU32Max)); }},
        {"lid_fails", [](const BoardValue& v, DisplaySettings& s) { s.lidFails = v.Bool(); }},
        {"external_fails", [](const BoardValue& v, DisplaySettings& s) { s.externalFails = v.Bool(); }},
    });
}  // namespace

DeviceRegistration DisplayDevice() {
  return {
      .name = "display",
      .settings = SettingsIn<DisplaySettings>("display", kDisplaySchema),
      .make =
          [](const BoardConfig&, BoardDevices&) {
            return MakeDevice(std::make_unique<DisplayEngine>(),
                              {.powerOn = [](DisplayEngine& e, Platform& p) { e.Attach(p); },
                               .powerOff = [](DisplayEngine& e) { e.Detach(); }});
          },
      .wiring = {.mmio = {{kGfxRegisterBase, kGfxRegisterSize}}},
      .faults = {{"display.pll-no-lock", {"a display PLL that never locks", {}}},
                 {"display.dsi-fifo-full", {"a DSI link whose FIFOs stay full: a panel that stops answering", {}}}},
  };
}

}  // namespace vboard
