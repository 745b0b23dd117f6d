// The system controller's host-ready register (HOST_READY_REGISTER): the platform
// driver's "host ready" bit, set once per boot and cleared at power-on.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/HostControl.h"

namespace vboard {
namespace {

constexpr PhysAddr kRegister = HOST_READY_REGISTER;

TEST(HostControl, TheDriverSetsHostReadyOncePerPowerOn) {
  HostControl control;
  Platform first;
  control.Attach(first);
  auto& bus = first.Bus();
  // What the driver does at entry: read, and set bit 0 when it is clear.
  EXPECT_EQ(bus.Read("BoardAddonDxe", kRegister, 4), 0u);
  bus.Write("BoardAddonDxe", kRegister, 4, 1);
  EXPECT_EQ(bus.Read("BoardAddonDxe", kRegister, 4), 1u);
  EXPECT_TRUE(control.HostReady());
  ASSERT_EQ(first.Tracer().Count("host-control", "host-ready"), 1u);
  EXPECT_EQ(first.Tracer().Find("host-control", "host-ready")[0]->S("who"), "BoardAddonDxe");
  EXPECT_TRUE(first.FaultReports().empty());

  // Reserved bits are reported and read back as zero.
  bus.Write("BoardAddonDxe", kRegister, 4, 0x80000001);
  EXPECT_EQ(bus.Read("BoardAddonDxe", kRegister, 4), 1u);
  EXPECT_EQ(first.FaultReports().size(), 1u);
  EXPECT_EQ(first.Tracer().Count("host-control", "host-ready"), 1u);  // it was set already

  Platform second;
  control.Attach(second);
  EXPECT_FALSE(control.HostReady());
  EXPECT_EQ(control.ReadyBoots().size(), 1u);
}

}  // namespace
}  // namespace vboard
