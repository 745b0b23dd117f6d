// PCI Express configuration space: identity registers, writable subsystem
// IDs, absent functions, and the host bridge's message bus.
#include <gtest/gtest.h>

#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/PciExpress.h"

namespace vboard {
namespace {

constexpr PhysAddr Cfg(unsigned bus, unsigned dev, unsigned fn, unsigned reg) {
  return kPcieConfigBase + (bus << 20 | dev << 15 | fn << 12 | reg);
}

struct Rig {
  Platform platform;
  PciExpress pcie;
  Rig() { pcie.Attach(platform); }
  std::uint64_t Read(PhysAddr a, unsigned w) { return platform.Bus().Read("test", a, w); }
  void Write(PhysAddr a, unsigned w, std::uint64_t v) { platform.Bus().Write("test", a, w, v); }
};

TEST(PciExpress, PresentFunctionsKeepTheirIdentityAndTakeSubsystemIds) {
  Rig rig;
  auto id = rig.Read(Cfg(0, 2, 0, 0x00), 4);
  EXPECT_EQ(id & 0xFFFF, 0x4B50u);
  rig.Write(Cfg(0, 2, 0, 0x00), 4, 0x12345678);  // identity is read-only
  EXPECT_EQ(rig.Read(Cfg(0, 2, 0, 0x00), 4), id);
  rig.Write(Cfg(0, 2, 0, 0x2C), 4, 0x85624B41);
  EXPECT_EQ(rig.Read(Cfg(0, 2, 0, 0x2C), 4), 0x85624B41u);
  EXPECT_EQ(rig.Read(Cfg(0, 2, 0, 0x2E), 2), 0x8562u);
  EXPECT_EQ(rig.Read(Cfg(0, 0, 0, 0x08), 1), 0x0Cu);  // the host bridge's revision
  EXPECT_TRUE(rig.platform.FaultReports().empty());
}

TEST(PciExpress, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
  Rig rig;
  EXPECT_EQ(rig.Read(Cfg(0, 31, 0, 0x00), 4), 0xFFFFFFFFu);
  EXPECT_EQ(rig.Read(Cfg(1, 0, 0, 0x00), 2), 0xFFFFu);
  rig.Write(Cfg(0, 31, 0, 0x2C), 4, 0);
  EXPECT_EQ(rig.Read(Cfg(0, 31, 0, 0x2C), 4), 0xFFFFFFFFu);
  EXPECT_TRUE(rig.platform.FaultReports().empty());
}

TEST(PciExpress, MessageBusReadsAndWritesThroughTheHostBridge) {
  Rig rig;
  rig.Write(Cfg(0, 0, 0, 0xD0), 4, 0x100208F0);  // read port 2 register 8
  EXPECT_EQ(rig.Read(Cfg(0, 0, 0, 0xD4), 4), 0x40000000u);
  rig.Write(Cfg(0, 0, 0, 0xD4), 4, 0xABCD);
  rig.Write(Cfg(0, 0, 0, 0xD0), 4, 0x110702F0);  // write port 7 register 2
  rig.Write(Cfg(0, 0, 0, 0xD0), 4, 0x100702F0);
  EXPECT_EQ(rig.Read(Cfg(0, 0, 0, 0xD4), 1), 0xCDu);
  EXPECT_EQ(rig.pcie.MessageLog().size(), 3u);
  rig.Write(Cfg(0, 0, 0, 0xD0), 4, 0x10FF00F0);  // a register this SoC does not have
  EXPECT_EQ(rig.Read(Cfg(0, 0, 0, 0xD4), 4), 0xFFFFFFFFu);
  EXPECT_EQ(rig.platform.FaultReports().size(), 1u);
}

}  // namespace
}  // namespace vboard
