#include "Devices/HostControl.h"

#include "Core/Hex.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"

namespace vboard {

HostControl::HostControl() : RegisterDevice("host-control") {
  Declare({"host-ready", kHostReady, 4, RegAccess::ReadWrite});
}

void HostControl::Attach(Platform& platform) { RegisterDevice::Attach(platform, kHostControlBase, kHostControlSize); }

void HostControl::OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) {
  if (value & ~std::uint64_t{kReady}) Report("host-ready written with reserved bits " + Hex(value & ~std::uint64_t{kReady}));
  std::uint64_t kept = value & kReady;
  Poke(reg.offset, kept);
  if (kept && !(previous & kReady)) {
    readyBoots_.push_back(Host().Tracer().Boot());
    Emit("host-ready", {{"who", Host().Bus().CurrentAccessor()}});
  }
}

}  // namespace vboard
