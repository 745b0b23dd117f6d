// The register-script interpreter and the stored DSI scripts, against a
// recording fake of the display engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <Library/GfxModeLib.h>

namespace {

struct Event {
  char kind;        // 'W' write, 'S' stall, 'C' command buffer
  uint32_t offset;
  uint32_t value;
  bool operator==(const Event &o) const { return kind == o.kind && offset == o.offset && value == o.value; }
};

struct FakeEngine {
  std::map<uint32_t, uint32_t> regs;
  std::vector<Event> events;
  std::vector<std::vector<uint8_t>> commandBlocks;
  uint32_t fifoStatus = GFX_DSI_FIFO_CMD_EMPTY;   // nothing full, command FIFO empty
  bool commandEngineHangs = false;
  uint32_t reads = 0;

  GFX_SCRIPT_HOST Host() {
    return {this, &Read, &Write, &Stall, &Buffer};
  }
  static FakeEngine &Self(VOID *c) { return *static_cast<FakeEngine *>(c); }
  static UINT32 Read(VOID *c, UINT32 offset) {
    auto &f = Self(c);
    f.reads++;
    if (offset == GFX_DSI_FIFO_STATUS) return f.fifoStatus;
    if (offset == GFX_DSI_CMD_ADDRESS && !f.commandEngineHangs) return f.regs[offset] & ~1u;  // done at once
    return f.regs[offset];
  }
  static VOID Write(VOID *c, UINT32 offset, UINT32 value) {
    Self(c).regs[offset] = value;
    Self(c).events.push_back({'W', offset, value});
  }
  static VOID Stall(VOID *c, UINTN us) { Self(c).events.push_back({'S', 0, static_cast<uint32_t>(us)}); }
  static UINT32 Buffer(VOID *c, CONST UINT8 *bytes, UINTN length) {
    Self(c).commandBlocks.emplace_back(bytes, bytes + length);
    Self(c).events.push_back({'C', 0, static_cast<uint32_t>(length)});
    return 0x00FBFF00;
  }
  std::vector<Event> Writes() const {
    std::vector<Event> w;
    for (const auto &e : events) if (e.kind == 'W') w.push_back(e);
    return w;
  }
};

EFI_STATUS RunScript(FakeEngine &f, const std::vector<uint8_t> &script) {
  // An exact-size heap copy, so a read past the script shows under ASan.
  std::vector<uint8_t> copy(script);
  GFX_SCRIPT_HOST host = f.Host();
  return GfxRunScript(&host, copy.data(), copy.size());
}

std::vector<uint8_t> Record(uint8_t op, uint32_t offset, uint32_t value, uint8_t extra = 0) {
  return {op, uint8_t(offset), uint8_t(offset >> 8), uint8_t(offset >> 16),
          uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24), extra};
}
std::vector<uint8_t> Dsi(uint8_t kind, uint8_t count, uint32_t value, uint8_t third = 0) {
  auto r = Record(GFX_SCRIPT_DSI, 0, value);
  r[1] = kind; r[2] = count; r[3] = third;
  return r;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> s;
  for (const auto &p : parts) s.insert(s.end(), p.begin(), p.end());
  return s;
}
const std::vector<uint8_t> kEnd = {GFX_SCRIPT_END};

TEST(GfxScript, RegisterOperations) {
  FakeEngine f;
  f.regs[0x70180] = 0xF0F0F0F0;
  auto script = Cat({Record(GFX_SCRIPT_NOP, 0x1234, 99), Record(GFX_SCRIPT_WRITE, 0x61190, 0x80010000),
                     Record(GFX_SCRIPT_OR, 0x70180, 0x0000000F), Record(GFX_SCRIPT_AND, 0x70180, 0x00FFFFFF),
                     Record(GFX_SCRIPT_STALL, 0, 1500), Record(6, 0xB000, 1),   // an unknown operation ends it
                     Record(GFX_SCRIPT_WRITE, 0xB000, 1), kEnd});
  EXPECT_EQ(RunScript(f, script), EFI_SUCCESS);
  const std::vector<Event> want = {{'W', 0x61190, 0x80010000}, {'W', 0x70180, 0xF0F0F0FF},
                                   {'W', 0x70180, 0x00F0F0FF}, {'S', 0, 1500}};
  EXPECT_EQ(f.events, want);
}

TEST(GfxScript, DsiKindsAndContinuationRecords) {
  FakeEngine f;
  // Kind 1 of 13 bytes: four words from the value field on, spilling into two
  // more records (skipped); kind 3 of 4 bytes: one word, no skip; kind 2.
  auto longWrite = Dsi(GFX_DSI_LP_DATA, 13, 0x04030201);
  longWrite[8] = 0x05;
  std::vector<uint8_t> spill(18);
  for (int i = 0; i < 18; i++) spill[i] = uint8_t(0x06 + i);
  auto script = Cat({longWrite, spill, Dsi(GFX_DSI_LP_CONTROL, 0, 0x0D29),
                     Dsi(GFX_DSI_HS_DATA, 4, 0xCAFEF00D), Dsi(GFX_DSI_HS_CONTROL, 0, 0x0439), kEnd});
  EXPECT_EQ(RunScript(f, script), EFI_SUCCESS);
  const std::vector<Event> want = {
    {'W', GFX_DSI_LP_GEN_DATA, 0x04030201}, {'W', GFX_DSI_LP_GEN_DATA, 0x08070605},
    {'W', GFX_DSI_LP_GEN_DATA, 0x0C0B0A09}, {'W', GFX_DSI_LP_GEN_DATA, 0x100F0E0D},
    {'W', GFX_DSI_LP_GEN_CONTROL, 0x0D29},
    {'W', GFX_DSI_HS_GEN_DATA, 0xCAFEF00D}, {'W', GFX_DSI_HS_GEN_CONTROL, 0x0439}};
  EXPECT_EQ(f.Writes(), want);
}

TEST(GfxScript, CommandModeTransfer) {
  for (uint8_t kind : {GFX_DSI_CMD_MODE_4, GFX_DSI_CMD_MODE_5}) {
    FakeEngine f;
    auto r = Dsi(kind, 5, 0x44332211, 0x2C);   // 6 bytes from the fourth byte on
    r[8] = 0x55;
    auto script = Cat({r, std::vector<uint8_t>(9, 0xEE), kEnd});
    EXPECT_EQ(RunScript(f, script), EFI_SUCCESS);
    ASSERT_EQ(f.commandBlocks.size(), 1u);
    EXPECT_EQ(f.commandBlocks[0], (std::vector<uint8_t>{0x2C, 0x11, 0x22, 0x33, 0x44, 0x55}));
    const std::vector<Event> want = {{'C', 0, 6},
                                     {'W', GFX_DSI_CMD_ADDRESS, 0x00FBFF00u | (kind == 5 ? 1u : 3u)},
                                     {'W', GFX_DSI_CMD_LENGTH, 6}, {'S', 0, GFX_DSI_CMD_MODE_STALL_US}};
    EXPECT_EQ(f.events, want) << int(kind);
  }
}

TEST(GfxScript, StuckControllerTimesOut) {
  struct Case { uint32_t fifo; bool hang; std::vector<uint8_t> record; uint32_t earlierReads = 0; };
  const Case cases[] = {
    {GFX_DSI_FIFO_LP_CONTROL_FULL, false, Dsi(GFX_DSI_LP_CONTROL, 0, 0x1105)},
    {GFX_DSI_FIFO_HS_CONTROL_FULL, false, Dsi(GFX_DSI_HS_CONTROL, 0, 0x1105)},
    {GFX_DSI_FIFO_LP_DATA_FULL, false, Dsi(GFX_DSI_LP_DATA, 4, 1)},
    {GFX_DSI_FIFO_HS_DATA_FULL, false, Dsi(GFX_DSI_HS_DATA, 4, 1)},
    {GFX_DSI_FIFO_CMD_EMPTY, true, Dsi(GFX_DSI_CMD_MODE_4, 3, 1)},   // the engine never finishes
    {0, false, Dsi(GFX_DSI_CMD_MODE_5, 3, 1), 1},   // done at once, but the FIFO never drains
  };
  for (const auto &c : cases) {
    FakeEngine f;
    f.fifoStatus = c.fifo;
    f.commandEngineHangs = c.hang;
    auto script = Cat({c.record, Record(GFX_SCRIPT_WRITE, GFX_DSI_DEVICE_READY, 1), kEnd});
    EXPECT_EQ(RunScript(f, script), EFI_TIMEOUT);
    EXPECT_EQ(f.reads, GFX_DSI_POLL_LIMIT + c.earlierReads);
    for (const auto &e : f.events) {
      EXPECT_NE(e.offset, GFX_DSI_DEVICE_READY) << "the script went on after the time-out";
      EXPECT_NE(e.offset, GFX_DSI_LP_GEN_CONTROL);
    }
  }
}

TEST(GfxScript, TruncatedScriptsAreRefused) {
  const std::vector<std::vector<uint8_t>> scripts = {
    {},                                                         // no end marker at all
    Record(GFX_SCRIPT_WRITE, 0xB000, 1),                        // runs off the end
    {GFX_SCRIPT_WRITE, 0x00, 0xB0, 0x00},                       // a cut record
    Dsi(GFX_DSI_LP_DATA, 6, 1),                                 // data words past the end
    Cat({Dsi(GFX_DSI_LP_DATA, 13, 1), std::vector<uint8_t>(6)}),
    Dsi(GFX_DSI_CMD_MODE_4, 6, 1),                              // command block past the end
    Cat({Dsi(GFX_DSI_LP_DATA, 6, 1), std::vector<uint8_t>(9)}),  // skip lands on the end
  };
  for (size_t i = 0; i < scripts.size(); i++) {
    FakeEngine f;
    EXPECT_EQ(RunScript(f, scripts[i]), EFI_INVALID_PARAMETER) << i;
    EXPECT_TRUE(f.commandBlocks.empty()) << i;
  }
}

std::vector<Event> SetupWrites(uint32_t dphy, uint32_t eot, uint32_t lpClock) {
  const std::pair<uint32_t, uint32_t> pairs[] = {
    {0xB080, dphy}, {0xB058, 6}, {0xB104, 0x18}, {0xB008, 0xFFFFFFFF}, {0xB010, 0x3FFFFF},
    {0xB014, 0xFFFF}, {0xB018, 0x1F}, {0xB01C, 0xFF}, {0xB044, 0x46}, {0xB050, 0x7D0},
    {0xB05C, eot}, {0xB060, lpClock}, {0xB084, 0x400}, {0xB088, 0xA0014}};
  std::vector<Event> w;
  for (const auto &[o, v] : pairs) w.push_back({'W', o, v});
  return w;
}

TEST(GfxStoredScripts, SetupAndCommandScripts) {
  auto run = [](const UINT8 *s, UINTN n) {
    FakeEngine f;
    EXPECT_EQ(RunScript(f, std::vector<uint8_t>(s, s + n)), EFI_SUCCESS);
    return f.events;
  };
  EXPECT_EQ(run(GFX_SCRIPT_S2, GFX_SCRIPT_S2_SIZE), SetupWrites(0x3B1FAF1F, 1, 1));
  EXPECT_EQ(run(GFX_SCRIPT_S3, GFX_SCRIPT_S3_SIZE), SetupWrites(0x150C3408, 0, 4));
  EXPECT_EQ(run(GFX_SCRIPT_C2, GFX_SCRIPT_C2_SIZE),
            (std::vector<Event>{{'W', GFX_DSI_LP_GEN_CONTROL, 0x1105}, {'S', 0, 20000}}));

  // C3: each bridge register as two data words and a 6-byte long-write header.
  const std::vector<std::pair<uint16_t, uint32_t>> bridge = {
    {0x013C, 0x00010003}, {0x0114, 2}, {0x0164, 3}, {0x0168, 3}, {0x016C, 3}, {0x0170, 3},
    {0, 0},
    {0x0210, 0x1F}, {0x0134, 0x1F}, {0x0204, 1}, {0x0104, 1},
    {0, 0},
    {0x04A0, 6}, {0x0454, 0x00100010}, {0x0458, 0x00080556}, {0x045C, 0x00040004},
    {0x0460, 0x00080300}, {0x0464, 1}, {0x0504, 4}, {0x049C, 1}};
  std::vector<Event> want = {{'S', 0, 3000}};
  for (const auto &[reg, value] : bridge) {
    if (reg == 0) {
      want.push_back({'S', 0, 3000});
      continue;
    }
    want.push_back({'W', GFX_DSI_LP_GEN_DATA, reg | (value & 0xFFFF) << 16});
    want.push_back({'W', GFX_DSI_LP_GEN_DATA, value >> 16});
    want.push_back({'W', GFX_DSI_LP_GEN_CONTROL, 0x0629});
  }
  EXPECT_EQ(run(GFX_SCRIPT_C3, GFX_SCRIPT_C3_SIZE), want);
}

}  // namespace
