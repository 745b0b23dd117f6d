// The display PLL divider table and the divider choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include <Library/GfxModeLib.h>

namespace {

std::vector<GFX_PLL_DIVIDER> Table () {
  std::vector<GFX_PLL_DIVIDER> table(GFX_PLL_TABLE_ENTRIES);
  GfxBuildPllTable(table.data());
  return table;
}

TEST(GfxPllTable, FollowsTheRule) {
  auto table = Table();
  // The first rows as the hardware documentation lists them.
  const std::vector<std::tuple<uint32_t, int, int>> first = {
    {15360, 40, 10}, {15744, 41, 10}, {16128, 42, 10}, {16512, 43, 10},
    {16896, 44, 10}, {17067, 40, 9}, {17280, 45, 10}};
  for (size_t i = 0; i < first.size(); i++) {
    EXPECT_EQ(table[i].Frequency, std::get<0>(first[i])) << i;
    EXPECT_EQ(table[i].M, std::get<1>(first[i])) << i;
    EXPECT_EQ(table[i].P, std::get<2>(first[i])) << i;
  }
  std::set<std::pair<int, int>> seen;
  for (size_t i = 0; i < table.size(); i++) {
    const auto &e = table[i];
    ASSERT_GE(e.M, 40); ASSERT_LE(e.M, 65);
    ASSERT_GE(e.P, 2);  ASSERT_LE(e.P, 10);
    EXPECT_EQ(e.Frequency, static_cast<uint32_t>(std::lround(3840.0 * e.M / e.P))) << i;
    if (i > 0) {
      EXPECT_LE(table[i - 1].Frequency, e.Frequency) << i;
    }
    seen.insert({e.M, e.P});
  }
  // Every divider pair up to the top frequency is present (equal
  // frequencies included), and the top entry fills the end.
  for (int m = 40; m <= 65; m++) {
    for (int p = 2; p <= 10; p++) {
      bool inRange = std::lround(3840.0 * m / p) <= 109440;
      EXPECT_EQ(seen.count({m, p}) == 1, inRange) << m << "/" << p;
    }
  }
  EXPECT_EQ(table.back().Frequency, 109440u);
  EXPECT_EQ(table.back().M, 57);
  EXPECT_EQ(table.back().P, 2);
}

TEST(GfxPllTarget, ByInterface) {
  struct Case { uint32_t clock; uint8_t iface, flag; EFI_STATUS status; uint32_t target; };
  const Case cases[] = {
    {70700, 4, 0, EFI_SUCCESS, 42400},      // (70700 x 24 / 4000) x 100
    {70700, 1, 1, EFI_SUCCESS, 42400},      // flag 1 still counts 24 bits
    {70700, 4, 2, EFI_SUCCESS, 31800},      // 18 bits
    {70700, 3, 0, EFI_SUCCESS, 42420},      // x 6 / 10
    {70700, 2, 0, EFI_INVALID_PARAMETER, 0},
    {24000, 3, 0, EFI_INVALID_PARAMETER, 0},  // 14400 below the range
    {25000, 3, 0, EFI_SUCCESS, 15000},        // the range's ends are in it
    {183333, 3, 0, EFI_SUCCESS, 109999},
    {183400, 3, 0, EFI_INVALID_PARAMETER, 0},
  };
  for (const auto &c : cases) {
    UINT32 target = 0;
    EXPECT_EQ(GfxPllTarget(c.clock, c.iface, c.flag, &target), c.status) << c.clock << " if" << int(c.iface);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(target, c.target) << c.clock;
    }
  }
}

TEST(GfxPllChoice, NearestEntryLowerOnTies) {
  auto table = Table();
  auto dist = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
  // 42400: the chosen entry is at least as near as every other entry; of
  // equal entries it is the one next to the first entry above the target.
  UINT32 chosen = GfxPllChooseEntry(table.data(), 42400);
  for (size_t i = 0; i < table.size(); i++) {
    EXPECT_LE(dist(table[chosen].Frequency, 42400), dist(table[i].Frequency, 42400)) << i;
  }
  EXPECT_EQ(table[chosen].Frequency, 42240u);   // 3840 x 55 / 5 and x 44 / 4; 43008 is further
  EXPECT_EQ(table[chosen + 1].Frequency, 43008u);
  // A midpoint between two neighbouring frequencies goes to the lower one,
  // a point one above it to the upper one.
  for (size_t i = 1; i < table.size() && table[i - 1].Frequency < 109440; i++) {
    uint32_t lo = table[i - 1].Frequency, hi = table[i].Frequency;
    if (hi - lo < 2 || (hi - lo) % 2 != 0) {
      continue;
    }
    uint32_t mid = lo + (hi - lo) / 2;
    EXPECT_EQ(table[GfxPllChooseEntry(table.data(), mid)].Frequency, lo) << mid;
    EXPECT_EQ(table[GfxPllChooseEntry(table.data(), mid + 1)].Frequency, hi) << mid + 1;
  }
  // Below the first entry: entry 0; at or above the last: the highest.
  EXPECT_EQ(GfxPllChooseEntry(table.data(), 15000), 0u);
  EXPECT_EQ(table[GfxPllChooseEntry(table.data(), 110000)].Frequency, 109440u);
  EXPECT_EQ(table[GfxPllChooseEntry(table.data(), 109440)].Frequency, 109440u);
}

TEST(GfxPllChoice, MCodes) {
  EXPECT_EQ(GfxPllMCode(40), 265u);
  EXPECT_EQ(GfxPllMCode(55), 325u);
  EXPECT_EQ(GfxPllMCode(65), 373u);
  EXPECT_EQ(GfxPllMCode(39), 0u);
  EXPECT_EQ(GfxPllMCode(66), 0u);
}

}  // namespace
