/*
 * Declares two 4-byte read-write registers on RegisterDevice and emits a "write" event for a write
 * to them, carrying the register's name, the value and the accessor.
 */
#include "Devices/PanelControl.h"

#include "Core/IoBus.h"
#include "Core/Platform.h"

namespace vboard {

PanelControl::PanelControl() : RegisterDevice("panel_control") {
  Declare({"reg-a", PANEL_CONTROL_REG_A, 4, RegAccess::ReadWrite});
  Declare({"reg-b", PANEL_CONTROL_REG_B, 4, RegAccess::ReadWrite});
}

void PanelControl::OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t) {
  Emit("write", {{"register", reg.name}, {"value", value}, {"who", Host().Bus().CurrentAccessor()}});
}

}  // namespace vboard
