// The display list's rules without the board: the VBT scan against tables
// that lie about their sizes, the detection rules (block 12, the own-EDID
// flag, the EDID's bits per pixel, the panel's fallback), the synthesised
// EDID byte by byte, EDID validation, the child plan and the child's mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <vector>

#include "Board/Storage/Vbt.h"
#include "Devices/EdidEeprom.h"
#include "GfxDisplayCore.h"

namespace vboard::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;

// The EDID reader of a test: what each bus answers, and which buses were read.
struct FakeBuses {
  std::map<UINT32, Bytes> answers;  // none: the read fails
  std::vector<UINT32> reads;
  int live = 0;                     // blocks handed out and not freed
};

EFI_STATUS EFIAPI FakeRead(VOID* context, UINT32 bus, UINT8** edid, UINT32* size) {
  auto& f = *static_cast<FakeBuses*>(context);
  f.reads.push_back(bus);
  auto it = f.answers.find(bus);
  if (it == f.answers.end()) return EFI_DEVICE_ERROR;
  *edid = static_cast<UINT8*>(std::malloc(it->second.size()));
  std::memcpy(*edid, it->second.data(), it->second.size());
  *size = static_cast<UINT32>(it->second.size());
  ++f.live;
  return EFI_SUCCESS;
}
VOID* EFIAPI FakeAllocate(VOID* context, UINTN size) {
  ++static_cast<FakeBuses*>(context)->live;
  return std::calloc(1, size);
}
VOID EFIAPI FakeFree(VOID* context, VOID* buffer) {
  --static_cast<FakeBuses*>(context)->live;
  std::free(buffer);
}

struct Detected {
  GFX_VBT_BLOCKS blocks{};
  GFX_DISPLAY_LIST list{};
  UINT8 fallback = GFX_PANEL_FALLBACK_START;
  FakeBuses buses;
  GFX_DETECT_OPS ops{};
  Bytes vbt;

  explicit Detected(Bytes table, std::map<UINT32, Bytes> answers = {}, UINT8 startFallback = GFX_PANEL_FALLBACK_START)
      : fallback(startFallback), vbt(std::move(table)) {
    buses.answers = std::move(answers);
    ops = {&buses, FakeRead, FakeAllocate, FakeFree, nullptr, nullptr};
    GfxVbtScan(vbt.data(), static_cast<UINT32>(vbt.size()), &blocks);
    GfxVbtReadDisplays(&blocks, &list);
    GfxDetectDisplays(&blocks, &list, &fallback, &ops);
  }
  ~Detected() {
    GfxReleaseDisplays(&list, &ops);
    EXPECT_EQ(buses.live, 0) << "every EDID block the detection took is released";
  }
  const GFX_DISPLAY_INFO* Of(UINT32 kind) const {
    for (UINT32 i = 0; i < list.Count; ++i) {
      if (list.Displays[i].Kind == kind) return &list.Displays[i];
    }
    return nullptr;
  }
};

Json Description(Json panel = Json::object(), bool hdmi = true) {
  Json d = {{"panel", {{"width", 1366}, {"height", 768}}}};
  if (panel.is_object()) d["panel"].merge_patch(panel);
  d["outputs"] = hdmi ? Json{{{"handle", VBT_HANDLE_PORT0}, {"device_type", VBT_DEVICE_TYPE_HDMI}, {"port", VBT_PORT_EXTERNAL_A}}}
                      : Json::array();
  d["combinations"] = {{8, 0, 0}, {4, 0, 0}, {8, 4, 0}};
  return d;
}

// An EDID with a revision, an input byte and a first timing of a size.
Bytes EdidWith(std::uint8_t revision, std::uint8_t input, unsigned width, unsigned height) {
  Bytes e = MonitorEdid(width, height);
  e[19] = revision;
  e[20] = input;
  e[127] = 0;
  e[127] = static_cast<std::uint8_t>(0x100 - (std::accumulate(e.begin(), e.end(), 0u) & 0xFF));
  return e;
}

TEST(VbtScan, RecordsEachBlockOfAWellFormedTable) {
  Bytes vbt = BuildVbt(Description());
  GFX_VBT_BLOCKS blocks;
  ASSERT_EQ(GfxVbtScan(vbt.data(), static_cast<UINT32>(vbt.size()), &blocks), EFI_SUCCESS);
  for (UINT32 id : {VBT_BLOCK_CHILD_DEVICES, VBT_BLOCK_FEATURES, VBT_BLOCK_PANEL_OPTIONS, VBT_BLOCK_PANEL_DATA,
                    VBT_BLOCK_BACKLIGHT, VBT_BLOCK_DSI, VBT_BLOCK_COMBINATIONS}) {
    EXPECT_NE(blocks.Offset[id], 0u) << id;
  }
  EXPECT_EQ(GfxVbtWord(&blocks, VBT_BLOCK_FEATURES, VBT_FEATURES_WORD_OFFSET), VBT_FEATURE_INTERNAL_PANEL);
  // A field past its block's end reads 0.
  EXPECT_EQ(GfxVbtByte(&blocks, VBT_BLOCK_FEATURES, VBT_FEATURES_WORD_OFFSET + 2), 0);
  EXPECT_FALSE(GfxVbtHas(&blocks, VBT_BLOCK_FEATURES, VBT_FEATURES_WORD_OFFSET, 3));
}

struct BadTable {
  const char* name;
  void (*damage)(Bytes&);
  std::uint32_t reportedSize;  // 0: the table's length
  bool anyBlocks;
  UINT32 lastRecorded;         // a block ID still recorded (0: none asserted)
};

class VbtScanRefuses : public ::testing::TestWithParam<BadTable> {};

TEST_P(VbtScanRefuses, ReadsNothingPastTheTable) {
  const auto& p = GetParam();
  Bytes vbt = BuildVbtFromBlocks({{VBT_BLOCK_FEATURES, Bytes(9, 0x18)}, {VBT_BLOCK_PANEL_OPTIONS, Bytes(16, 1)},
                                  {VBT_BLOCK_COMBINATIONS, Bytes(50, 8)}});
  p.damage(vbt);
  // The table sits at the end of its own allocation, so a read past it is
  // one AddressSanitizer sees.
  std::uint32_t size = p.reportedSize ? p.reportedSize : static_cast<std::uint32_t>(vbt.size());
  std::vector<std::uint8_t> exact(vbt.begin(), vbt.begin() + std::min<std::size_t>(size, vbt.size()));
  GFX_VBT_BLOCKS blocks;
  GfxVbtScan(exact.data(), static_cast<UINT32>(exact.size()), &blocks);
  bool any = false;
  for (UINT32 id = 0; id < GFX_VBT_BLOCK_IDS; ++id) {
    if (blocks.Offset[id] != 0) {
      any = true;
      EXPECT_LE(blocks.Offset[id] + VBT_BLOCK_HEADER_SIZE + blocks.Length[id], exact.size()) << id;
    }
  }
  EXPECT_EQ(any, p.anyBlocks);
  if (p.lastRecorded) {
    EXPECT_NE(blocks.Offset[p.lastRecorded], 0u);
  }
  // Detection over whatever was recorded stays inside the table too.
  GFX_DISPLAY_LIST list;
  GfxVbtReadDisplays(&blocks, &list);
  GFX_CHILD_PLAN plans[GFX_MAX_CHILDREN];
  EXPECT_LE(GfxPlanChildren(&blocks, &list, plans), GFX_MAX_CHILDREN);
}

void SetSize(Bytes& v, unsigned size) {
  v[VBT_SIZE_OFFSET] = static_cast<std::uint8_t>(size);
  v[VBT_SIZE_OFFSET + 1] = static_cast<std::uint8_t>(size >> 8);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, VbtScanRefuses,
    ::testing::Values(
        BadTable{"SizeFieldZero", [](Bytes& v) { SetSize(v, 0); }, 0, false, 0},
        BadTable{"SizeFieldBeyondTheBuffer", [](Bytes& v) { SetSize(v, 0xFFFF); }, 0, true, VBT_BLOCK_COMBINATIONS},
        BadTable{"ReportedSizeCutsTheLastBlock", [](Bytes&) {}, 70 + 12 + 19 + 20, true, VBT_BLOCK_PANEL_OPTIONS},
        BadTable{"ReportedSizeBelowTheFirstBlock", [](Bytes&) {}, 60, false, 0},
        BadTable{"ABlockClaimingPastTheEnd", [](Bytes& v) { v[70 + 12 + 1] = 0xFF; v[70 + 12 + 2] = 0xFF; }, 0, true,
                 VBT_BLOCK_FEATURES},
        BadTable{"AZeroSizedBlockIsSkipped",
                 [](Bytes& v) {
                   // Block 12 shrinks to nothing; the bytes it held read as
                   // further blocks of ID 0x18 and size 0x1818, past the end.
                   v[70 + 1] = 0;
                   v[70 + 2] = 0;
                 },
                 0, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Detection, WithoutBlock12sBitsThereIsNoPanelEvenWithAPanelEntry) {
  Bytes vbt = BuildVbt(Description());
  GFX_VBT_BLOCKS blocks;
  GfxVbtScan(vbt.data(), static_cast<UINT32>(vbt.size()), &blocks);
  vbt[blocks.Offset[VBT_BLOCK_FEATURES] + VBT_FEATURES_WORD_OFFSET + 1] &= ~0x18;  // bits 11 and 12
  Detected d(vbt);
  EXPECT_EQ(d.Of(GFX_KIND_PANEL), nullptr);
  // Only bit 11 is enough.
  vbt[blocks.Offset[VBT_BLOCK_FEATURES] + VBT_FEATURES_WORD_OFFSET + 1] |= 0x08;
  Detected one(vbt);
  EXPECT_NE(one.Of(GFX_KIND_PANEL), nullptr);
}

TEST(Detection, APanelWithoutItsOwnEdidIsSynthesisedWithoutABusRead) {
  Detected d(BuildVbt(Description({{"own_edid", false}}, false)));
  const auto* panel = d.Of(GFX_KIND_PANEL);
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->EdidSynthesised);
  EXPECT_TRUE(panel->EdidValid);
  EXPECT_EQ(panel->OutputType, GFX_OUTPUT_MIPI);
  EXPECT_TRUE(d.buses.reads.empty());
}

TEST(Detection, APanelWithoutTheMipiDeviceTypeIsNotPresent) {
  Detected d(BuildVbt(Description({{"device_type", 21}}, false)));
  EXPECT_EQ(d.list.Count, 0u);
}

struct DepthCase {
  const char* name;
  std::uint8_t revision, input;
  bool bpp24InVbt;
  UINT32 bitsPerPixel;
};

class PanelEdidDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(PanelEdidDepth, ARevision4DigitalEdidSetsTheBitsPerPixel) {
  const auto& p = GetParam();
  Bytes edid = EdidWith(p.revision, p.input, 1280, 720);
  Detected d(BuildVbt(Description({{"own_edid", true}, {"bpp24", p.bpp24InVbt}}, false)), {{EDID_I2C_BUS_PANEL, edid}});
  EXPECT_EQ(d.buses.reads, (std::vector<UINT32>{EDID_I2C_BUS_PANEL}));
  const auto* panel = d.Of(GFX_KIND_PANEL);
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->EdidSynthesised);
  EXPECT_EQ(panel->Panel.BitsPerPixel, p.bitsPerPixel);
  // The EDID's first timing replaces the VBT's.
  EXPECT_EQ(Bytes(panel->Panel.Dtd, panel->Panel.Dtd + 18), Bytes(edid.begin() + 54, edid.begin() + 72));
}

INSTANTIATE_TEST_SUITE_P(
    Edids, PanelEdidDepth,
    ::testing::Values(DepthCase{"Rev4Depth1Is18", 4, 0x90, true, 18}, DepthCase{"Rev4Depth2Is24", 4, 0xA0, false, 24},
                      DepthCase{"Rev4Depth3Is30", 4, 0xB0, false, 30},
                      DepthCase{"Rev4OtherDepthKeepsTheVbts", 4, 0xC0, true, 24},
                      DepthCase{"Rev4AnalogKeepsTheVbts", 4, 0x20, false, 18},
                      DepthCase{"Rev3KeepsTheVbts", 3, 0xA0, false, 18}),
    [](const auto& info) { return std::string(info.param.name); });

struct FallbackCase {
  const char* name;
  Json combinations;
  bool monitorAnswers;  // the HDMI port's EDID read succeeds
  bool panelKept;
};

class PanelFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(PanelFallback, APanelWhoseOwnEdidFailsIsKeptOnlyByTheDetectionParameters) {
  const auto& p = GetParam();
  Json description = Description({{"own_edid", true}});
  description["combinations"] = p.combinations;
  std::map<UINT32, Bytes> answers;
  if (p.monitorAnswers) answers[EDID_I2C_BUS_HDMI] = MonitorEdid(1920, 1080);
  Detected d(BuildVbt(description), answers);
  // The external display is read first, then the panel.
  EXPECT_EQ(d.buses.reads, (std::vector<UINT32>{EDID_I2C_BUS_HDMI, EDID_I2C_BUS_PANEL}));
  EXPECT_EQ(d.fallback, p.monitorAnswers ? GFX_PANEL_FALLBACK_START : 0);
  const auto* panel = d.Of(GFX_KIND_PANEL);
  EXPECT_EQ(panel != nullptr, p.panelKept);
  if (panel) {
    EXPECT_TRUE(panel->EdidSynthesised);
  }
  EXPECT_EQ(d.Of(GFX_KIND_EXTERNAL) != nullptr, p.monitorAnswers);
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, PanelFallback,
    ::testing::Values(
        // First parameter 8, second 4: equal to the fallback byte while the monitor answers.
        FallbackCase{"SecondEqualsTheFallbackByte", Json{{8, 0, 0}, {4, 0, 0}}, true, false},
        // A monitor that failed set the fallback byte to 0, so 4 differs now.
        FallbackCase{"AFailedMonitorClearsTheFallbackByte", Json{{8, 0, 0}, {4, 0, 0}}, false, true},
        FallbackCase{"SecondDiffers", Json{{8, 0, 0}, {0x40, 0, 0}}, true, true},
        FallbackCase{"FirstIsNotThePanel", Json{{4, 0, 0}, {8, 0, 0}}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Detection, AnExternalDisplayWithABadEdidHeaderIsDropped) {
  Bytes bad = MonitorEdid(1920, 1080);
  bad[0] = 0x01;
  bad[127] = static_cast<std::uint8_t>(bad[127] - 1);  // the sum stays 0: only the header is wrong
  Detected d(BuildVbt(Description()), {{EDID_I2C_BUS_HDMI, bad}});
  EXPECT_EQ(d.Of(GFX_KIND_EXTERNAL), nullptr);
  EXPECT_EQ(d.fallback, 0);
  ASSERT_NE(d.Of(GFX_KIND_PANEL), nullptr);
  EXPECT_EQ(d.Of(GFX_KIND_PANEL)->DisplayIndex, 0u);
}

TEST(Detection, OnlyDeviceType11IsAnExternalDisplay) {
  Json description = Description({}, false);
  description["outputs"] = {{{"handle", VBT_HANDLE_PORT1}, {"device_type", 12}, {"port", VBT_PORT_EXTERNAL_B}},
                            {{"handle", VBT_HANDLE_PORT2}, {"device_type", VBT_DEVICE_TYPE_HDMI}, {"port", VBT_PORT_DUAL_A}}};
  Detected d(BuildVbt(description), {{EDID_I2C_BUS_HDMI, MonitorEdid(1920, 1080)}});
  // Entry 1 is not read at all; entry 2's pair gives one HDMI display (its
  // twin has device type 0) at port attachment 2.
  EXPECT_EQ(d.buses.reads, (std::vector<UINT32>{EDID_I2C_BUS_HDMI}));
  ASSERT_EQ(d.list.Count, 2u);
  EXPECT_EQ(d.list.Displays[1].PortAttachment, 2u);
  EXPECT_EQ(d.list.Displays[1].OutputType, GFX_OUTPUT_HDMI);
  EXPECT_EQ(GfxDisplayBit(&d.list.Displays[1]), VBT_DISPLAY_BIT_EXTERNAL2);
}

TEST(SynthesisedEdid, CarriesThePanelsTimingNameAndRangeLimits) {
  Detected d(BuildVbt(Description({}, false)));
  const auto* panel = d.Of(GFX_KIND_PANEL);
  ASSERT_NE(panel, nullptr);
  Bytes e(panel->Edid, panel->Edid + panel->EdidSize);
  ASSERT_EQ(e.size(), 128u);
  EXPECT_EQ(Bytes(e.begin(), e.begin() + 8), (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
  EXPECT_EQ(Bytes(e.begin() + 8, e.begin() + 18), Bytes(panel->Panel.Identification, panel->Panel.Identification + 10));
  EXPECT_EQ(e[18], 1);
  EXPECT_EQ(e[19], 3);
  EXPECT_EQ(e[20], 0x80);
  EXPECT_EQ(e[21], 0);
  EXPECT_EQ(e[22], 0);
  EXPECT_EQ(e[23], 255);
  EXPECT_EQ(e[24], 0x2F);
  EXPECT_EQ(Bytes(e.begin() + 25, e.begin() + 35), (Bytes{0x00, 0x00, 0xA0, 0x57, 0x49, 0x9B, 0x26, 0x10, 0x48, 0x4F}));
  EXPECT_EQ(Bytes(e.begin() + 35, e.begin() + 38), Bytes(3, 0));
  EXPECT_EQ(Bytes(e.begin() + 38, e.begin() + 54), Bytes(16, 0x01));
  EXPECT_EQ(Bytes(e.begin() + 54, e.begin() + 72), DetailedTiming(1366, 768));
  EXPECT_EQ(Bytes(e.begin() + 72, e.begin() + 77), (Bytes{0, 0, 0, 0xFC, 0}));
  EXPECT_EQ(std::string(e.begin() + 77, e.begin() + 90), "NotebookPanel");
  // Range limits of the 1366 x 768 timing: 70.70 MHz over 1500 x 790 totals.
  EXPECT_EQ(e[93], 0xFD);
  EXPECT_EQ(e[95], 59);  // 7070 * 10000 / (1500 * 790)
  EXPECT_EQ(e[96], 60);
  EXPECT_EQ(e[97], 47);  // 7070 * 10 / 1500
  EXPECT_EQ(e[98], 48);
  EXPECT_EQ(e[99], 8);   // 7070 / 1000 + 1
  EXPECT_EQ(e[100], 1);
  EXPECT_EQ(e[111], 0x10);
  EXPECT_EQ(e[126], 0);
  EXPECT_EQ(std::accumulate(e.begin(), e.end(), 0u) & 0xFF, 0u);
  EXPECT_TRUE(GfxEdidValid(e.data(), 128));
}

TEST(SynthesisedEdid, AnEmptyTimingGivesRatesOfZeroNotADivisionByZero) {
  GFX_PANEL_DATA panel{};
  UINT8 edid[128];
  GfxSynthesiseEdid(&panel, edid);
  EXPECT_EQ(edid[95], 0);
  EXPECT_EQ(edid[96], 1);
  EXPECT_EQ(edid[97], 0);
  EXPECT_EQ(edid[99], 1);
  EXPECT_TRUE(GfxEdidValid(edid, 128));
}

TEST(EdidValidation, RefusesAWrongHeaderAChecksumThatDoesNotSumToZeroAndAShortBlock) {
  Bytes good = MonitorEdid(1920, 1080);
  EXPECT_TRUE(GfxEdidValid(good.data(), 128));
  Bytes sum = good;
  sum[127] ^= 0x01;
  EXPECT_FALSE(GfxEdidValid(sum.data(), 128));
  Bytes header = good;
  header[7] = 0xFF;
  header[127] = static_cast<std::uint8_t>(header[127] + 0x01);  // 0x00 -> 0xFF: sum still 0
  EXPECT_EQ(std::accumulate(header.begin(), header.end(), 0u) & 0xFF, 0u);
  EXPECT_FALSE(GfxEdidValid(header.data(), 128));
  EXPECT_FALSE(GfxEdidValid(good.data(), 127));
  EXPECT_FALSE(GfxEdidValid(nullptr, 128));
}

TEST(ChildPlan, CombinationsWhoseDisplaysAreDetectedBecomeChildren) {
  Json description = Description();
  description["combinations"] = {{0, 0, 0}, {8, 4, 0}, {0x40, 0, 0}, {8, 0, 0}, {4, 8, 0}, {4, 0, 0}};
  Detected d(BuildVbt(description), {{EDID_I2C_BUS_HDMI, MonitorEdid(1920, 1080)}});
  GFX_CHILD_PLAN plans[GFX_MAX_CHILDREN];
  UINT32 count = GfxPlanChildren(&d.blocks, &d.list, plans);
  // The empty triple and the absent port-1 display make nothing.
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(plans[0].Configuration, 1u);
  EXPECT_EQ(plans[0].Display[0], 0u);  // the panel
  EXPECT_EQ(plans[0].Display[1], 1u);  // the monitor
  EXPECT_EQ(plans[1].Configuration, 0u);
  EXPECT_EQ(plans[1].Display[0], 0u);
  EXPECT_EQ(plans[2].Configuration, 1u);
  EXPECT_EQ(plans[2].Display[0], 1u);
  EXPECT_EQ(plans[3].Display[0], 1u);
}

TEST(ChildPlan, NoMatchingCombinationGivesOneChildPerDisplay) {
  Json description = Description();
  description["combinations"] = {{0x40, 0, 0}};
  Detected d(BuildVbt(description), {{EDID_I2C_BUS_HDMI, MonitorEdid(1920, 1080)}});
  GFX_CHILD_PLAN plans[GFX_MAX_CHILDREN];
  ASSERT_EQ(GfxPlanChildren(&d.blocks, &d.list, plans), 2u);
  EXPECT_EQ(plans[0].Display[0], 0u);
  EXPECT_EQ(plans[1].Display[0], 1u);
}

TEST(ChildPlan, ACountBeyondTheBlockReadsOnlyTheTriplesInIt) {
  // A combination block whose count claims 65535 triples: only the 19
  // that lie in its 60 data bytes are read.
  Bytes vbt = BuildVbt(Description({}, false));
  GFX_VBT_BLOCKS blocks;
  GfxVbtScan(vbt.data(), static_cast<UINT32>(vbt.size()), &blocks);
  // Same table with block 253 replaced by the short one and a count word set inside it.
  Bytes shortBlock(60, 0);
  shortBlock[VBT_COMBINATION_TABLE_OFFSET - 3] = 8;
  shortBlock[VBT_COMBINATION_COUNT_OFFSET - 3] = 0xFF;  // 65535 triples claimed
  shortBlock[VBT_COMBINATION_COUNT_OFFSET - 2] = 0xFF;
  std::vector<VbtBlock> raw;
  for (UINT32 id : {VBT_BLOCK_CHILD_DEVICES, VBT_BLOCK_FEATURES, VBT_BLOCK_PANEL_OPTIONS, VBT_BLOCK_PANEL_DATA,
                    VBT_BLOCK_BACKLIGHT, VBT_BLOCK_DSI}) {
    const UINT8* start = vbt.data() + blocks.Offset[id] + VBT_BLOCK_HEADER_SIZE;
    raw.push_back({static_cast<std::uint8_t>(id), Bytes(start, start + blocks.Length[id])});
  }
  raw.push_back({VBT_BLOCK_COMBINATIONS, shortBlock});
  Detected d(BuildVbtFromBlocks(raw));
  GFX_CHILD_PLAN plans[GFX_MAX_CHILDREN];
  // Triple 0 (the panel alone) is the one child; the other triples in the
  // block are empty or name no detected display (the count's own bytes).
  ASSERT_EQ(GfxPlanChildren(&d.blocks, &d.list, plans), 1u);
  EXPECT_EQ(plans[0].Configuration, 0u);
  EXPECT_EQ(plans[0].Display[0], 0u);
}

TEST(ChildMode, IsTheSmallestWidthAndHeightOfTheDisplaysWithAnEdid) {
  GFX_DISPLAY_INFO panel{}, monitor{};
  Bytes p = MonitorEdid(1366, 768), m = MonitorEdid(1920, 1080);
  panel.Edid = p.data();
  panel.EdidSize = 128;
  panel.EdidValid = TRUE;
  monitor.Edid = m.data();
  monitor.EdidSize = 128;
  monitor.EdidValid = TRUE;
  UINT32 w = 0, h = 0;
  ASSERT_TRUE(GfxChildMode(&panel, &monitor, &w, &h));
  EXPECT_EQ(w, 1366u);
  EXPECT_EQ(h, 768u);
  ASSERT_TRUE(GfxChildMode(&monitor, &panel, &w, &h));
  EXPECT_EQ(w, 1366u);
  EXPECT_EQ(h, 768u);
  ASSERT_TRUE(GfxChildMode(&monitor, nullptr, &w, &h));
  EXPECT_EQ(w, 1920u);
  panel.EdidValid = FALSE;
  ASSERT_TRUE(GfxChildMode(&panel, &monitor, &w, &h));
  EXPECT_EQ(h, 1080u);
  monitor.EdidValid = FALSE;
  EXPECT_FALSE(GfxChildMode(&panel, &monitor, &w, &h));
}

}  // namespace
}  // namespace vboard::test
