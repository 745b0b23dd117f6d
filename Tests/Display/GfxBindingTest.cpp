// The graphics driver in the driver model on the board: which PCI function
// it takes, what the first Start does to the controller, the children it
// makes (device paths, names, EDIDs, panel protocols), the active output and
// its mode, the names, and Stop.
#include <gtest/gtest.h>

#include "DisplayRig.h"

#include <Platform/GfxDevice.h>
#include <Platform/Vbt.h>

#include <cstring>
#include <vector>

namespace vboard::test {
namespace {

PciFunctionConfig& GraphicsFunction(BoardConfig& c) {
  for (auto& f : c.pcie.functions) {
    if (f.device == GFX_PCI_DEVICE) return f;
  }
  throw std::logic_error("no graphics function");
}

struct Identity {
  const char* name;
  std::uint16_t vendor, device;
  std::uint32_t classCode;
  EFI_STATUS supported;
};

class GfxIdentity : public ::testing::TestWithParam<Identity> {};

TEST_P(GfxIdentity, SupportedAcceptsOnlyTheSocsGraphicsFunction) {
  const auto& p = GetParam();
  BoardConfig config = DisplayBoard();
  auto& f = GraphicsFunction(config);
  f.vendorId = p.vendor;
  f.deviceId = p.device;
  f.classCode = p.classCode;
  DisplayRig rig(config, false);
  EXPECT_EQ(rig.Binding()->Supported(rig.Binding(), rig.Controller(), nullptr), p.supported);
  rig.board().RunBds();
  EXPECT_EQ(rig.Gop() != nullptr, p.supported == EFI_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, GfxIdentity,
    ::testing::Values(Identity{"TheBoardsFunction", SOC_PCI_VENDOR_ID, GFX_PCI_DEVICE_ID, 0x030000, EFI_SUCCESS},
                      Identity{"TheLastDeviceIdOfTheTable", SOC_PCI_VENDOR_ID, 0x0F3A, 0x030000, EFI_SUCCESS},
                      Identity{"ADeviceIdNotInTheTable", SOC_PCI_VENDOR_ID, 0x0F38, 0x030000, EFI_UNSUPPORTED},
                      Identity{"AnotherVendor", 0x8086, GFX_PCI_DEVICE_ID, 0x030000, EFI_UNSUPPORTED},
                      Identity{"OtherDisplayClass", SOC_PCI_VENDOR_ID, GFX_PCI_DEVICE_ID, 0x038000, EFI_UNSUPPORTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GfxBinding, FirstStartSetsTheControllerUpAndGivesThePanelGraphicsOutput) {
  DisplayRig rig;
  auto& gfx = *rig.board().Graphics();
  // Decodes on, VGA off, the panel power registers locked again, the
  // translation table over stolen memory.
  EXPECT_EQ(gfx.Attributes(), std::uint64_t{EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER});
  EXPECT_EQ(rig.board().Pcie().ConfigRead32(0, GFX_PCI_DEVICE, 0, 0x04) & 0x7, 0x7u);
  auto& engine = rig.board().Devices().Get<DisplayEngine>("display");
  EXPECT_EQ(engine.MiscOutput(), VGA_MISC_OUTPUT_VALUE);
  EXPECT_TRUE(engine.VgaScreenOff());
  EXPECT_TRUE(engine.VgaPlaneDisabled());
  EXPECT_FALSE(engine.PanelPowerUnlocked());
  // Unlocked by the initialisation and again by the panel's mode programming.
  EXPECT_EQ(engine.PanelPowerUnlocks(), 2u);
  EXPECT_EQ(engine.Peek(GFX_REG_2110), GFX_REG_2110_SET);
  // Pipe A's PLL control is the panel's PLL now; pipe B's keeps the bit.
  EXPECT_EQ(engine.Peek(GFX_REG_PLL_CONTROL_B) & GFX_PLL_CONTROL_INIT_BIT, GFX_PLL_CONTROL_INIT_BIT);
  EXPECT_EQ(engine.Peek(GFX_REG_HOTPLUG_ENABLE) & GFX_HOTPLUG_CLEAR_BITS, 0u);
  const std::uint64_t table = GFX_STOLEN_MEMORY_BASE + GFX_STOLEN_MEMORY_SIZE - GFX_GTT_SIZE;
  EXPECT_EQ(engine.Peek(GFX_REG_GTT_BASE), table);
  std::uint32_t entries[2] = {};
  rig.platform().Memory().Read(table + 5 * 4, entries, sizeof entries);
  EXPECT_EQ(entries[0], (GFX_STOLEN_MEMORY_BASE + 5 * 4096) | 1);
  EXPECT_EQ(entries[1], (GFX_STOLEN_MEMORY_BASE + 6 * 4096) | 1);
  // The policy was asked for its lid and external status and the VBT.
  EXPECT_EQ(gfx.PolicyCalls().front(), "GetLidStatus");
  EXPECT_NE(std::find(gfx.PolicyCalls().begin(), gfx.PolicyCalls().end(), "GetVbt"), gfx.PolicyCalls().end());

  // The stock board: its panel is the one child, default and active, with a
  // synthesised EDID, panel power and brightness; the HDMI port without a
  // monitor gives nothing.
  auto children = rig.Children();
  ASSERT_EQ(children.size(), 1u);
  EFI_HANDLE panel = children[0];
  EXPECT_EQ(rig.GopHandle(), panel);
  EXPECT_EQ(rig.AdrNode(panel).size(), 8u);
  EXPECT_EQ(rig.Adrs(panel), (std::vector<std::uint32_t>{0x80010400}));
  EXPECT_EQ(rig.ControllerName(panel), u"MIPI1");
  EXPECT_EQ(rig.EdidOf(panel).size(), 128u);
  EXPECT_EQ(rig.EdidOf(panel, kEdidActiveGuid), rig.EdidOf(panel));
  EXPECT_TRUE(rig.Has(panel, kPanelPowerGuid));
  EXPECT_TRUE(rig.Has(panel, kBrightnessGuid));

  // Its mode: 1366 x 768, 1376 pixels per scan line, the frame buffer in stolen memory.
  auto* gop = rig.Gop();
  ASSERT_NE(gop->Mode, nullptr);
  EXPECT_EQ(gop->Mode->MaxMode, 1u);
  EXPECT_EQ(gop->Mode->Mode, 0u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1366u);
  EXPECT_EQ(gop->Mode->Info->VerticalResolution, 768u);
  EXPECT_EQ(gop->Mode->Info->PixelsPerScanLine, 1376u);
  EXPECT_EQ(gop->Mode->FrameBufferBase, GFX_STOLEN_MEMORY_BASE);
  EXPECT_EQ(gop->Mode->FrameBufferSize, GFX_STOLEN_MEMORY_SIZE);

  // The controller is managed now: Supported says so through its open device path.
  EXPECT_EQ(rig.Binding()->Supported(rig.Binding(), rig.Controller(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.ControllerName(nullptr), u"Brevan(R) Marrow Ridge Graphics Controller");
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

TEST(GfxBinding, StartWithAnEndNodeSetsUpTheControllerWithoutChildren) {
  DisplayRig rig(DisplayBoard(), false);
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  auto* binding = rig.Binding();
  ASSERT_EQ(binding->Supported(binding, rig.Controller(), &end), EFI_SUCCESS);
  EXPECT_EQ(binding->Start(binding, rig.Controller(), &end), EFI_SUCCESS);
  EXPECT_TRUE(rig.Children().empty());
  EXPECT_EQ(rig.Gop(), nullptr);
  EXPECT_TRUE(rig.board().Devices().Get<DisplayEngine>("display").VgaPlaneDisabled());
  EXPECT_EQ(binding->Start(binding, rig.Controller(), &end), EFI_UNSUPPORTED);
  // A later Start without a path builds the children and the output.
  EXPECT_EQ(binding->Start(binding, rig.Controller(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.Children().size(), 1u);
  EXPECT_NE(rig.Gop(), nullptr);
}

TEST(GfxBinding, SupportedRefusesARemainingPathThatIsNoAdrNode) {
  DisplayRig rig(DisplayBoard(), false);
  struct {
    PCI_DEVICE_PATH pci;
    EFI_DEVICE_PATH_PROTOCOL end;
  } path = {{{HARDWARE_DEVICE_PATH, HW_PCI_DP, {6, 0}}, 0, 1}, {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  EXPECT_EQ(rig.Binding()->Supported(rig.Binding(), rig.Controller(), &path.pci.Header), EFI_UNSUPPORTED);
}

TEST(GfxBinding, TwoDisplaysDrivenTogetherAreOneChildWithTwoAdrs) {
  DisplayRig rig(DisplayBoard("dual-display"));
  // The pair, then the panel and the monitor alone, in the table's order.
  auto children = rig.Children();
  ASSERT_EQ(children.size(), 3u);
  EFI_HANDLE pair = rig.GopHandle();
  ASSERT_NE(pair, nullptr);
  EXPECT_EQ(rig.AdrNode(pair).size(), 12u);
  // Panel: pipe A, kind 4, index 0. Monitor: pipe B, kind 3, port 0, index 1.
  EXPECT_EQ(rig.Adrs(pair), (std::vector<std::uint32_t>{0x80010400, 0x80050301}));
  EXPECT_EQ(rig.ControllerName(pair), u"MIPI1 + HDMI2");
  // A pair has no discovered EDID of its own; its panel protocols are the panel's.
  EXPECT_FALSE(rig.Has(pair, kEdidDiscoveredGuid));
  EXPECT_FALSE(rig.Has(pair, kEdidActiveGuid));
  EXPECT_TRUE(rig.Has(pair, kBrightnessGuid));
  // The one mode is the smaller of 1366 x 768 and 1920 x 1080 in each direction.
  auto* gop = rig.Gop();
  EXPECT_EQ(gop->Mode->MaxMode, 1u);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 1366u);
  EXPECT_EQ(gop->Mode->Info->VerticalResolution, 768u);

  std::vector<std::u16string> names;
  for (auto child : children) names.push_back(rig.ControllerName(child));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"MIPI1 + HDMI2", u"MIPI1", u"HDMI2"}));
  // The monitor's own child carries its EDID as the monitor serves it.
  EXPECT_EQ(rig.EdidOf(children[2]), MonitorEdid(1920, 1080));
  EXPECT_FALSE(rig.Has(children[2], kBrightnessGuid));
}

TEST(GfxBinding, AMonitorEdidWithABadChecksumIsNotUsed) {
  BoardConfig config = DisplayBoard("hdmi-monitor");
  auto edid = MonitorEdid(1920, 1080);
  edid[127] ^= 1;
  config.devices.Get<EdidEepromSettings>("hdmi_monitor").edid = edid;
  DisplayRig rig(config);
  auto children = rig.Children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(rig.ControllerName(children[0]), u"MIPI1");
  // The monitor was read, then refused.
  EXPECT_GE(rig.board().Devices().Get<EdidEeprom>("hdmi_monitor").BytesRead(), 128u);
}

TEST(GfxBinding, NoDisplayIsASuccessfulStartWithoutGraphicsOutput) {
  for (bool noVbt : {true, false}) {
    BoardConfig config = DisplayBoard();
    auto& vbt = config.devices.Get<DisplaySettings>("display").vbt;
    if (noVbt) {
      vbt = nullptr;
    } else {
      vbt = {{"panel", nullptr}, {"outputs", nlohmann::json::array()}};  // a table without displays
    }
    DisplayRig rig(config, false);
    EXPECT_EQ(rig.Binding()->Start(rig.Binding(), rig.Controller(), nullptr), EFI_SUCCESS) << noVbt;
    EXPECT_TRUE(rig.Children().empty());
    EXPECT_EQ(rig.Gop(), nullptr);
  }
}

TEST(GfxBinding, NamesAnswerLanguagesThatBeginLikeEnUs) {
  DisplayRig rig;
  auto* names = rig.Names();
  CHAR16* name = nullptr;
  EXPECT_EQ(std::string(names->SupportedLanguages), "en-US");
  ASSERT_EQ(names->GetDriverName(names, const_cast<CHAR8*>("en-US"), &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Brevan(R) GOP Driver [6.0.1031]");
  EXPECT_EQ(names->GetDriverName(names, const_cast<CHAR8*>("en-GB"), &name), EFI_SUCCESS);
  EXPECT_EQ(names->GetDriverName(names, const_cast<CHAR8*>("fr-FR"), &name), EFI_UNSUPPORTED);
  EXPECT_EQ(names->GetDriverName(names, const_cast<CHAR8*>("en-US"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.Binding()->Version, 1031u);
  EXPECT_EQ(rig.ControllerName(rig.Children()[0], "en-GB"), u"MIPI1");
  EXPECT_EQ(rig.ControllerName(rig.Children()[0], "fr-FR"), u"<none>");
  // A handle that is no child of the controller has no name here.
  EXPECT_EQ(rig.ControllerName(rig.Controller()), u"<none>");
}

TEST(GfxBinding, BrightnessKeepsLevelsUpTo255AndThePanelPowerFollowsTheInterface) {
  DisplayRig rig;
  EFI_HANDLE panel = rig.Children()[0];
  auto* brightness = rig.On<BRIGHTNESS_PROTOCOL>(panel, kBrightnessGuid);
  ASSERT_NE(brightness, nullptr);
  UINT32 level = 0;
  EXPECT_EQ(brightness->GetMaxBrightness(brightness, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 255u);
  EXPECT_EQ(brightness->GetBrightness(brightness, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 200u);  // the VBT's default level
  EXPECT_EQ(brightness->SetBrightness(brightness, 255), EFI_SUCCESS);
  EXPECT_EQ(brightness->GetBrightness(brightness, &level), EFI_SUCCESS);
  EXPECT_EQ(level, 255u);
  EXPECT_EQ(brightness->SetBrightness(brightness, 256), EFI_INVALID_PARAMETER);
  EXPECT_EQ(brightness->SetBrightness(nullptr, 10), EFI_INVALID_PARAMETER);
  EXPECT_EQ(brightness->GetBrightness(brightness, nullptr), EFI_INVALID_PARAMETER);

  auto* power = rig.On<PANEL_POWER_PROTOCOL>(panel, kPanelPowerGuid);
  ASSERT_NE(power, nullptr);
  EXPECT_EQ(power->Revision, 1u);
  // The stock panel has interface 4: it cannot be switched off, switching it on is a no-op.
  EXPECT_EQ(power->PanelOff(power), EFI_UNSUPPORTED);
  EXPECT_EQ(power->PanelOn(power), EFI_SUCCESS);
  EXPECT_EQ(power->PanelOff(nullptr), EFI_INVALID_PARAMETER);
}

TEST(GfxBinding, DisconnectRemovesTheChildrenAndReturnsTheController) {
  DisplayRig rig(DisplayBoard("hdmi-monitor"));
  ASSERT_EQ(rig.Children().size(), 3u);
  ASSERT_EQ(rig.bs()->DisconnectController(rig.Controller(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(rig.Children().empty());
  EXPECT_EQ(rig.Gop(), nullptr);
  EXPECT_TRUE(rig.HandlesWith(kPanelPowerGuid).empty());
  EXPECT_TRUE(rig.HandlesWith(kEdidDiscoveredGuid).empty());
  EXPECT_EQ(rig.board().Graphics()->Attributes(), 0u);
  // Connected again, the driver builds everything anew.
  ASSERT_EQ(rig.bs()->ConnectController(rig.Controller(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(rig.Children().size(), 3u);
  ASSERT_NE(rig.Gop(), nullptr);
  EXPECT_EQ(rig.Gop()->Mode->Info->HorizontalResolution, 1366u);
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

TEST(GfxBinding, ARemainingPathChoosesTheActiveChild) {
  DisplayRig rig(DisplayBoard("hdmi-monitor"), false);
  struct {
    ACPI_ADR_DEVICE_PATH adr;
    EFI_DEVICE_PATH_PROTOCOL end;
  } monitor = {{{ACPI_DEVICE_PATH, ACPI_ADR_DP, {8, 0}}, 0x80050301},
               {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  auto* binding = rig.Binding();
  ASSERT_EQ(binding->Supported(binding, rig.Controller(), &monitor.adr.Header), EFI_SUCCESS);
  EXPECT_EQ(binding->Start(binding, rig.Controller(), &monitor.adr.Header), EFI_SUCCESS);
  EFI_HANDLE active = rig.GopHandle();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(rig.ControllerName(active), u"HDMI2");
  // An HDMI child shows the fixed 1360 x 768 source whatever its monitor says.
  EXPECT_EQ(rig.Gop()->Mode->Info->HorizontalResolution, 1360u);
  EXPECT_EQ(rig.Gop()->Mode->Info->VerticalResolution, 768u);
  EXPECT_EQ(rig.EdidOf(active, kEdidActiveGuid), MonitorEdid(1920, 1080));
  // The output does not move once installed.
  EXPECT_EQ(binding->Start(binding, rig.Controller(), nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.GopHandle(), active);
}

}  // namespace
}  // namespace vboard::test

namespace vboard::test {
namespace {

TEST(GfxOutput, TheActiveChildsOneModeAndItsBounds) {
  DisplayRig rig;
  auto* gop = rig.Gop();
  ASSERT_NE(gop, nullptr);
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
  EXPECT_EQ(size, 36u);
  EXPECT_EQ(info->HorizontalResolution, 1366u);
  EXPECT_EQ(info->PixelsPerScanLine, 1376u);
  EXPECT_EQ(info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
  rig.bs()->FreePool(info);
  EXPECT_EQ(gop->QueryMode(gop, 1, &size, &info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->SetMode(gop, 1), EFI_UNSUPPORTED);

  // A fill of the whole screen lands in the frame buffer; one pixel more is refused.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL white = {0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(gop->Blt(gop, &white, EfiBltVideoFill, 0, 0, 0, 0, 1366, 768, 0), EFI_SUCCESS);
  EXPECT_EQ(gop->Blt(gop, &white, EfiBltVideoFill, 0, 0, 0, 0, 1367, 768, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->Blt(gop, &white, EfiBltVideoFill, 0, 0, 0, 1, 1366, 768, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gop->Blt(gop, &white, EfiBltVideoFill, 0, 0, ~UINTN{0}, 0, 2, 1, 0), EFI_INVALID_PARAMETER);
  std::uint32_t corner = 0, padding = 0;
  rig.platform().Memory().Read(gop->Mode->FrameBufferBase + (767 * 1376 + 1365) * 4, &corner, 4);
  rig.platform().Memory().Read(gop->Mode->FrameBufferBase + 1366 * 4, &padding, 4);
  EXPECT_EQ(corner, 0x00FFFFFFu);
  EXPECT_EQ(padding, 0u);  // the row's pitch beyond the width stays untouched
  // SetMode(0) clears it again.
  EXPECT_EQ(gop->SetMode(gop, 0), EFI_SUCCESS);
  rig.platform().Memory().Read(gop->Mode->FrameBufferBase + (767 * 1376 + 1365) * 4, &corner, 4);
  EXPECT_EQ(corner, 0u);
}

// Copies on the screen: a video-to-video move in each direction, the
// overlapping ones included (a move down by a row must read every source row
// before it is overwritten), checked against the same move made on a copy of
// the pixels; buffer-to-video and video-to-buffer with a Delta and offsets.
TEST(GfxOutput, CopiesMoveEveryPixelWhateverTheOverlap) {
  DisplayRig rig;
  auto* gop = rig.Gop();
  ASSERT_NE(gop, nullptr);
  constexpr std::size_t kW = 40, kH = 12;
  using Pixels = std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>;
  auto pattern = [] {
    Pixels p(kW * kH);
    for (std::size_t i = 0; i < p.size(); i++) p[i] = {UINT8(i), UINT8(i >> 8), UINT8(i * 7), 0};
    return p;
  };
  auto same = [](const Pixels& a, const Pixels& b) { return std::memcmp(a.data(), b.data(), a.size() * 4) == 0; };
  struct Move {
    UINTN sx, sy, dx, dy, w, h;
  };
  for (const Move& m : {Move{0, 0, 0, 1, kW, kH - 1}, Move{0, 1, 0, 0, kW, kH - 1}, Move{0, 0, 1, 0, kW - 1, kH},
                        Move{1, 0, 0, 0, kW - 1, kH}, Move{0, 0, 3, 5, 20, 6}, Move{10, 6, 2, 1, 25, 5}}) {
    SCOPED_TRACE(testing::Message() << m.sx << "," << m.sy << " -> " << m.dx << "," << m.dy << " " << m.w << "x" << m.h);
    Pixels screen = pattern();
    ASSERT_EQ(gop->Blt(gop, screen.data(), EfiBltBufferToVideo, 0, 0, 0, 0, kW, kH, 0), EFI_SUCCESS);
    ASSERT_EQ(gop->Blt(gop, nullptr, EfiBltVideoToVideo, m.sx, m.sy, m.dx, m.dy, m.w, m.h, 0), EFI_SUCCESS);
    Pixels expected = screen;
    for (UINTN y = 0; y < m.h; y++) {
      for (UINTN x = 0; x < m.w; x++) expected[(m.dy + y) * kW + m.dx + x] = screen[(m.sy + y) * kW + m.sx + x];
    }
    Pixels shown(kW * kH);
    ASSERT_EQ(gop->Blt(gop, shown.data(), EfiBltVideoToBltBuffer, 0, 0, 0, 0, kW, kH, 0), EFI_SUCCESS);
    EXPECT_TRUE(same(shown, expected));
  }
  // A 5 x 3 piece of a wider buffer (Delta of kW pixels) to (7, 2), and back
  // into another buffer at (1, 1) with the same Delta.
  Pixels source = pattern();
  ASSERT_EQ(gop->Blt(gop, source.data(), EfiBltBufferToVideo, 4, 6, 7, 2, 5, 3, kW * 4), EFI_SUCCESS);
  Pixels back(kW * kH);
  ASSERT_EQ(gop->Blt(gop, back.data(), EfiBltVideoToBltBuffer, 7, 2, 1, 1, 5, 3, kW * 4), EFI_SUCCESS);
  for (std::size_t y = 0; y < 3; y++) {
    for (std::size_t x = 0; x < 5; x++) {
      EXPECT_EQ(std::memcmp(&back[(1 + y) * kW + 1 + x], &source[(6 + y) * kW + 4 + x], 4), 0) << x << "," << y;
    }
  }
}

// Delta 0 reads the caller's buffer with a pitch of Width x 4; another Delta
// is the pitch it says. Both land row by row at the frame buffer's pitch.
TEST(GfxOutput, ABufferToVideoCopyReadsTheBufferAtItsDelta) {
  DisplayRig rig;
  auto* gop = rig.Gop();
  ASSERT_NE(gop, nullptr);
  const std::uint64_t pitch = gop->Mode->Info->PixelsPerScanLine * 4ull;
  auto pixel = [&](unsigned x, unsigned y) {
    std::uint32_t v = 0;
    rig.platform().Memory().Read(gop->Mode->FrameBufferBase + y * pitch + x * 4ull, &v, 4);
    return v;
  };
  struct Case {
    const char* name;
    UINTN delta;      // what the caller passes
    unsigned stride;  // pixels per buffer row it means
  };
  for (const auto& c : {Case{"Delta0", 0, 3}, Case{"Delta5Pixels", 5 * 4, 5}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> buffer(2 * c.stride, 0xDEAD);
    for (unsigned y = 0; y < 2; y++) {
      for (unsigned x = 0; x < 3; x++) buffer[y * c.stride + x] = 0x10 * (y + 1) + x;
    }
    ASSERT_EQ(gop->Blt(gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(buffer.data()), EfiBltBufferToVideo, 0, 0,
                       10, 20, 3, 2, c.delta),
              EFI_SUCCESS);
    for (unsigned y = 0; y < 2; y++) {
      for (unsigned x = 0; x < 3; x++) EXPECT_EQ(pixel(10 + x, 20 + y), 0x10 * (y + 1) + x) << x << "," << y;
    }
    EXPECT_EQ(pixel(13, 20), 0u);
  }
}

TEST(GfxOutput, UnloadStopsTheDriverAndRemovesItsProtocols) {
  DisplayRig rig;
  ASSERT_NE(rig.Gop(), nullptr);
  EFI_HANDLE image = rig.Binding()->ImageHandle;
  ASSERT_EQ(rig.bs()->UnloadImage(image), EFI_SUCCESS);
  EXPECT_EQ(rig.Gop(), nullptr);
  EXPECT_TRUE(rig.Children().empty());
  EXPECT_EQ(rig.Binding(), nullptr);
  EXPECT_EQ(rig.Names(), nullptr);
  EXPECT_EQ(rig.board().Graphics()->Attributes(), 0u);
}

}  // namespace
}  // namespace vboard::test

namespace vboard::test {
namespace {

BoardConfig PanelWithItsOwnEdid(unsigned width, unsigned height, bool plugged) {
  BoardConfig config = DisplayBoard();
  config.devices.Get<DisplaySettings>("display").vbt["panel"]["own_edid"] = true;
  auto& eeprom = config.devices.Get<EdidEepromSettings>("panel_edid");
  eeprom.plugged = plugged;
  eeprom.width = width;
  eeprom.height = height;
  return config;
}

TEST(GfxEdidRead, APanelWithItsOwnEdidIsReadOverBus0) {
  DisplayRig rig(PanelWithItsOwnEdid(1280, 720, true));
  auto children = rig.Children();
  ASSERT_EQ(children.size(), 1u);
  // The EEPROM's bytes, and its first timing as the panel's mode.
  EXPECT_EQ(rig.EdidOf(children[0]), MonitorEdid(1280, 720));
  EXPECT_EQ(rig.Gop()->Mode->Info->HorizontalResolution, 1280u);
  EXPECT_EQ(rig.Gop()->Mode->Info->VerticalResolution, 720u);
  // The controller as the read left it: its clock counts, the DDC address,
  // standard-speed master with restart, disabled again.
  auto& bus0 = rig.board().Devices().Get<I2cControllers>("i2c").Controller(EDID_I2C_BUS_PANEL);
  const std::pair<std::uint32_t, std::uint64_t> expected[] = {
      {I2C_REG_SS_SCL_HCNT, 117}, {I2C_REG_SS_SCL_LCNT, 124}, {I2C_REG_FS_SCL_HCNT, 21}, {I2C_REG_FS_SCL_LCNT, 33},
      {I2C_REG_HS_SCL_HCNT, 7},   {I2C_REG_HS_SCL_LCNT, 14},  {I2C_REG_INTR_MASK, 0xFFFF},
      {I2C_REG_TAR, 0x450},       {I2C_REG_CON, 0x63},        {I2C_REG_ENABLE, 0}};
  for (auto [reg, value] : expected) EXPECT_EQ(bus0.Peek(reg), value) << std::hex << reg;
  // Each of the 128 bytes is its own read command after the offset 0.
  std::size_t reads = 0, offsetWrites = 0;
  for (const auto* xfer : rig.board().Tracer().Find("i2c", "xfer")) {
    if (xfer->fields["bus"] != EDID_I2C_BUS_PANEL) continue;
    if (xfer->fields["dir"] == "r") ++reads;
    if (xfer->fields["dir"] == "w" && xfer->fields["data"] == "00") ++offsetWrites;
  }
  // The display list is prepared at the controller set-up and again for the children.
  EXPECT_EQ(reads, 2 * 128u);
  EXPECT_EQ(offsetWrites, 2u);
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

TEST(GfxEdidRead, ABusThatHangsEndsTheReadWithinItsBoundAndTheBootGoesOn) {
  BoardConfig config = DisplayBoard("hdmi-monitor");
  config.faults.push_back({.point = "i2c.hang", .nth = 1, .count = 0, .params = {{"bus", EDID_I2C_BUS_HDMI}}});
  DisplayRig rig(config, false);
  std::uint64_t before = rig.platform().Time().NowUs();
  rig.board().RunBds();
  std::uint64_t spent = rig.platform().Time().NowUs() - before;
  EXPECT_GT(rig.board().Tracer().Count("i2c", "hang"), 0u);
  // No monitor child: the panel alone.
  auto children = rig.Children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(rig.ControllerName(children[0]), u"MIPI1");
  // Two reads (set-up and children), each ending after 65536 FIFO-level
  // polls at about 1 us: well under a second of virtual time.
  EXPECT_LT(spent, 1'000'000u);
  EXPECT_GT(spent, 2 * 65'536u);
}

}  // namespace
}  // namespace vboard::test
