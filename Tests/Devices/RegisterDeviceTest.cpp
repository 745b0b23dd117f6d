// The register-level device face: declared registers by access kind, narrow
// accesses where a register allows them, and reports of everything else.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/RegisterDevice.h"

namespace vboard {
namespace {

class Widget : public RegisterDevice {
 public:
  Widget() : RegisterDevice("widget") {
    Declare({"control", 0x00, 4, RegAccess::ReadWrite, 0x11});
    Declare({"status", 0x04, 4, RegAccess::WriteOneClear, 0x5});
    Declare({"id", 0x08, 4, RegAccess::ReadOnly, 0xCAFE});
    Declare({"buffer", 0x10, 4, RegAccess::ReadWrite, 0, /*narrowAccess=*/true});
  }
  std::uint64_t lastWrite = 0;

 protected:
  void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t) override {
    if (reg.name == "control") lastWrite = value;
  }
};

constexpr PhysAddr kBase = 0xFED00000;

struct BusFixture {
  explicit BusFixture(bool strict = false) : platform(Config(strict)) { widget.Attach(platform, kBase, 0x1000); }
  static PlatformConfig Config(bool strict) {
    PlatformConfig c;
    c.strict = strict;
    return c;
  }
  Platform platform;
  Widget widget;
  std::uint64_t Read(std::uint64_t off, unsigned w) { return platform.Bus().Read("test", kBase + off, w); }
  void Write(std::uint64_t off, unsigned w, std::uint64_t v) { platform.Bus().Write("test", kBase + off, w, v); }
};

TEST(RegisterDevice, DeclaredRegistersFollowTheirAccessKind) {
  BusFixture f;
  EXPECT_EQ(f.Read(0x00, 4), 0x11u);  // reset value
  f.Write(0x00, 4, 0xABCD);
  EXPECT_EQ(f.Read(0x00, 4), 0xABCDu);
  EXPECT_EQ(f.widget.lastWrite, 0xABCDu);
  f.Write(0x04, 4, 0x1);  // write one to clear
  EXPECT_EQ(f.Read(0x04, 4), 0x4u);
  f.Write(0x10 + 3, 1, 0x90);  // a byte lane of a narrow register
  EXPECT_EQ(f.Read(0x10, 4), 0x90000000u);
  EXPECT_EQ(f.Read(0x10 + 2, 2), 0x9000u);
  EXPECT_TRUE(f.platform.FaultReports().empty());
}

TEST(RegisterDevice, EverythingElseIsReported) {
  struct Case {
    std::uint64_t offset;
    unsigned width;
    bool write;
  };
  for (auto c : {Case{0x0C, 4, false}, Case{0x02, 2, false}, Case{0x01, 1, true}, Case{0x08, 4, true}, Case{0x00, 8, false}}) {
    BusFixture f;
    if (c.write) {
      f.Write(c.offset, c.width, 1);
    } else {
      f.Read(c.offset, c.width);
    }
    EXPECT_EQ(f.platform.FaultReports().size(), 1u) << "offset " << c.offset << " width " << c.width;
  }
  BusFixture f;
  f.Write(0x08, 4, 0);
  EXPECT_EQ(f.Read(0x08, 4), 0xCAFEu);  // the read-only register kept its value
}

TEST(RegisterDevice, RegistersFarIntoTheWindowAreFoundLikeNearOnes) {
  struct Far : RegisterDevice {
    Far() : RegisterDevice("far") {
      Declare({"near", 0x10, 4, RegAccess::ReadWrite, 0x1});
      Declare({"far", 0x20000, 4, RegAccess::ReadWrite, 0x2, /*narrowAccess=*/true});
    }
  } far;
  Platform platform;
  far.Attach(platform, kBase, 0x21000);
  auto& bus = platform.Bus();
  EXPECT_EQ(bus.Read("test", kBase + 0x10, 4), 0x1u);
  EXPECT_EQ(bus.Read("test", kBase + 0x20000, 4), 0x2u);
  bus.Write("test", kBase + 0x20002, 2, 0xBEEF);
  EXPECT_EQ(far.Peek(0x20000), 0xBEEF0002u);
  EXPECT_TRUE(platform.FaultReports().empty());
  bus.Read("test", kBase + 0x14, 4);     // between the two
  bus.Read("test", kBase + 0x20004, 4);  // past the last
  EXPECT_EQ(platform.FaultReports().size(), 2u);
  EXPECT_THROW(far.Peek(0x20002), std::out_of_range) << "inside a register is not a register's offset";
}

TEST(RegisterDevice, StrictModeEndsTheBootAtTheFirstBadAccess) {
  BusFixture f(/*strict=*/true);
  EXPECT_THROW(f.Read(0x0C, 4), BootEnded);
}

TEST(RegisterDevice, ResetValuesComeBackAtEveryPowerOn) {
  Widget widget;
  {
    Platform first;
    widget.Attach(first, kBase, 0x1000);
    first.Bus().Write("test", kBase, 4, 0x77);
    EXPECT_EQ(widget.Peek(0x00), 0x77u);
    widget.Detach();
  }
  Platform second;
  widget.Attach(second, kBase, 0x1000);
  EXPECT_EQ(widget.Peek(0x00), 0x11u);
}

}  // namespace
}  // namespace vboard
