// The register-level device face: declared registers by access kind, narrow
// accesses where a register allows them, and reports of everything else.
#include <gtest/gtest.h>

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
