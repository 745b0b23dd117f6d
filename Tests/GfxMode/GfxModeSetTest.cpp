// The mode-setting helpers without hardware: what a display slot does, the
// scripts the driver builds at run time as the interpreter runs them, the
// fixed timings of external displays and the DSI backlight's PWM exponent.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <Library/GfxModeLib.h>

namespace {

TEST(GfxSlotAction, FirstUseBringsUpTheSameDisplayIsOnlyRetimedAndAPlainOneAlwaysAnew) {
  int panel = 0, monitor = 0;
  struct Case {
    const char* name;
    const void* driven;
    bool drivenPlain;
    const void* next;
    bool nextPlain;
    bool off, full;
  };
  const Case cases[] = {
      {"an empty slot brings its display up", nullptr, false, &panel, false, false, true},
      {"the same display again is re-timed", &panel, false, &panel, false, false, false},
      {"another display replaces it", &panel, false, &monitor, false, true, true},
      {"no new display switches it off", &monitor, false, nullptr, false, true, false},
      {"a display without EDID is never kept", &monitor, true, &monitor, true, true, true},
      {"nothing to do", nullptr, false, nullptr, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GFX_SLOT_ACTION a = GfxSlotAction(c.driven, c.drivenPlain, c.next, c.nextPlain);
    EXPECT_EQ(a.SwitchOff, c.off);
    EXPECT_EQ(a.FullEnable, c.full);
  }
}

// A host that records what the interpreter writes.
struct Recorder {
  std::vector<std::pair<UINT32, UINT32>> writes;
  static UINT32 Read(VOID*, UINT32) { return GFX_DSI_FIFO_CMD_EMPTY; }
  static VOID Write(VOID* c, UINT32 offset, UINT32 value) { static_cast<Recorder*>(c)->writes.emplace_back(offset, value); }
  static VOID Stall(VOID*, UINTN) {}
  static UINT32 Buffer(VOID*, CONST UINT8*, UINTN) { return 0; }
  EFI_STATUS Run(const UINT8* script, UINTN size) {
    GFX_SCRIPT_HOST host = {this, &Read, &Write, &Stall, &Buffer};
    return GfxRunScript(&host, script, size);
  }
};

TEST(GfxScriptBuilder, BuiltDataRunsAsTheStoredScriptsAndAFullBufferIsRefused) {
  // A bridge write built at run time sends what the stored C3 sends for it:
  // two low-power data words, then the 6-byte long-packet control word.
  UINT8 bytes[64];
  GFX_SCRIPT_BUILDER b;
  GfxScriptInit(&b, bytes, sizeof bytes);
  GfxScriptBridgeWrite(&b, 0x013C, 0x00010003);
  GfxScriptEnd(&b);
  ASSERT_FALSE(b.Overflow);
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 3 * GFX_SCRIPT_RECORD_SIZE),
            std::vector<UINT8>(GFX_SCRIPT_C3 + GFX_SCRIPT_RECORD_SIZE, GFX_SCRIPT_C3 + 4 * GFX_SCRIPT_RECORD_SIZE));
  Recorder r;
  ASSERT_EQ(r.Run(bytes, b.Length), EFI_SUCCESS);
  EXPECT_EQ(r.writes, (std::vector<std::pair<UINT32, UINT32>>{
                          {GFX_DSI_LP_GEN_DATA, 0x0003013C}, {GFX_DSI_LP_GEN_DATA, 0x00000001}, {GFX_DSI_LP_GEN_CONTROL, 0x0629}}));

  // Data of every length is sent whole and the script goes on after it.
  for (UINT8 count : {1, 3, 4, 5, 12, 13, 20}) {
    SCOPED_TRACE(static_cast<int>(count));
    std::vector<UINT8> data(count);
    for (UINT8 i = 0; i < count; i++) data[i] = static_cast<UINT8>(0x10 + i);
    GfxScriptInit(&b, bytes, sizeof bytes);
    GfxScriptLpData(&b, data.data(), count);
    GfxScriptWrite(&b, GFX_DSI_DPI_CONTROL, 2);
    GfxScriptEnd(&b);
    ASSERT_FALSE(b.Overflow);
    Recorder run;
    ASSERT_EQ(run.Run(bytes, b.Length), EFI_SUCCESS);
    ASSERT_EQ(run.writes.size(), (count - 1u) / 4 + 2);
    std::vector<UINT8> sent;
    for (std::size_t w = 0; w + 1 < run.writes.size(); w++) {
      for (int i = 0; i < 4; i++) sent.push_back(static_cast<UINT8>(run.writes[w].second >> (8 * i)));
    }
    EXPECT_EQ(std::vector<UINT8>(sent.begin(), sent.begin() + count), data);
    EXPECT_EQ(run.writes.back(), (std::pair<UINT32, UINT32>{GFX_DSI_DPI_CONTROL, 2}));
  }

  // Records that do not fit leave the buffer as it was and mark it.
  GfxScriptInit(&b, bytes, 2 * GFX_SCRIPT_RECORD_SIZE);
  GfxScriptStall(&b, 10);
  GfxScriptBridgeWrite(&b, 0x0450, 1);
  EXPECT_TRUE(b.Overflow);
  EXPECT_EQ(b.Length, GFX_SCRIPT_RECORD_SIZE);
  GfxScriptInit(&b, bytes, GFX_SCRIPT_RECORD_SIZE);
  GfxScriptStall(&b, 10);
  GfxScriptEnd(&b);
  EXPECT_TRUE(b.Overflow);
}

TEST(GfxExternalDtd, TheFirstMatchingRowAtThirtyTwoBitsAndNothingElse) {
  UINT8 dtd[GFX_DTD_SIZE] = {};
  ASSERT_TRUE(GfxExternalDtd(1360, 768, 32, dtd));
  GFX_TIMING t;
  GfxTimingFromDtd(dtd, &t);
  EXPECT_EQ(t.HActive, 1360u);
  EXPECT_EQ(t.VActive, 768u);
  EXPECT_EQ(t.ClockKhz, 94700u);
  ASSERT_TRUE(GfxExternalDtd(1920, 1440, 32, dtd));
  GfxTimingFromDtd(dtd, &t);
  EXPECT_EQ(t.HActive, 1920u);
  EXPECT_EQ(t.VActive, 1440u);
  UINT8 untouched[GFX_DTD_SIZE] = {0xAA};
  EXPECT_FALSE(GfxExternalDtd(1366, 768, 32, untouched));
  EXPECT_FALSE(GfxExternalDtd(1024, 768, 24, untouched));
  EXPECT_EQ(untouched[0], 0xAA);
}

TEST(GfxBacklightExponent, ThePowerOfTwoNearestToTheRatioTheUpperOnATie) {
  struct Case {
    UINT32 clock, pwm, n;
  };
  for (const auto& c : {Case{70700, 20000, 7},    // F = 138: 128 is nearer than 256
                        Case{70750, 200, 14},     // F = 13872: 16384 is nearer than 8192
                        Case{30600, 1000, 10},    // F = 1200: 1024 is nearer than 2048
                        Case{255, 10000, 0},      // F = 1
                        Case{765, 10000, 2},      // F = 3: a tie between 2 and 4 keeps 4
                        Case{70700, 0, 0},        // no PWM frequency
                        Case{4000000, 1, 0}}) {   // F above 2^15: no exponent qualifies
    SCOPED_TRACE(c.clock);
    SCOPED_TRACE(c.pwm);
    EXPECT_EQ(GfxBacklightExponent(c.clock, c.pwm), c.n);
  }
}

}  // namespace
