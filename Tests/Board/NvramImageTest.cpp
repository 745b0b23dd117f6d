// The NVRAM store format: layout the early selection relies on, round trips,
// and damaged stores read without running past their end.
#include <gtest/gtest.h>
#include <Platform/SetupPolicy.h>

#include <algorithm>
#include <cstring>

#include "Board/Storage/NvramImage.h"
#include "Core/Events.h"

namespace vboard::nvram {
namespace {

const EFI_GUID kGuid = SETUP_VARIABLE_GUID;

std::vector<std::uint8_t> Defaults() {
  std::vector<std::uint8_t> d(kSetupSize);
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return d;
}

Variable Var(std::u16string name, std::vector<std::uint8_t> data, UINT32 attributes = 7) {
  return Variable{std::move(name), kGuid, attributes, std::move(data)};
}

TEST(NvramImage, FirstBlockCarriesTheSignaturesWhereTheSelectionLooks) {
  auto store = Build(Defaults(), {Var(u"Boot0000", {1, 2, 3})});
  ASSERT_EQ(store.size(), kStoreSize);
  EXPECT_EQ(std::memcmp(store.data() + 0x60, "NVAR", 4), 0);
  EXPECT_EQ(std::memcmp(store.data() + 0x80, "StdDefaults", 12), 0);  // with its zero
  EXPECT_EQ(std::memcmp(store.data() + 0x8C, "Setup", 6), 0);
  auto defaults = Defaults();
  EXPECT_EQ(std::memcmp(store.data() + 0x92, defaults.data(), kSetupSize), 0);
  // The Setup data end where the next entry begins.
  EXPECT_EQ(std::memcmp(store.data() + 0x92 + kSetupSize, "NVAR", 4), 0);
}

TEST(NvramImage, RoundTripKeepsVariablesInOrderAndTheLatestCopyWins) {
  std::vector<Variable> vars = {Var(u"A", {1}), Var(u"Bee", {}), Var(u"A", {9, 9})};
  auto store = Build(Defaults(), vars);
  auto parsed = Parse(store);
  EXPECT_TRUE(parsed.headerValid);
  EXPECT_TRUE(parsed.problems.empty());
  auto got = parsed.Variables();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, u"A");
  EXPECT_EQ(got[0].data, (std::vector<std::uint8_t>{9, 9}));
  EXPECT_EQ(got[1].name, u"Bee");
  EXPECT_EQ(parsed.SetupDefaults(), Defaults());
  EXPECT_EQ(parsed.freeOffset, 0x60 + EncodeDefaults(Defaults()).size() + EncodeEntry(vars[0]).size() +
                                   EncodeEntry(vars[1]).size() + EncodeEntry(vars[2]).size());
}

TEST(NvramImage, DeletedAndUnfinishedEntriesAreNotVariables) {
  auto store = Build(Defaults(), {Var(u"Gone", {1}), Var(u"Torn", {2}), Var(u"Kept", {3})});
  auto parsed = Parse(store);
  store[parsed.entries[1].offset + 6] = kStateDeleted;
  store[parsed.entries[2].offset + 6] = kStateWriting;
  auto again = Parse(store);
  auto vars = again.Variables();
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].name, u"Kept");
  EXPECT_EQ(again.problems.size(), 1u);  // the unfinished one is worth a word
}

TEST(NvramImage, DamagedStoresStopAtTheDamage) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<std::uint8_t>&, std::uint32_t second);
    bool variableSurvives;
  };
  const Case cases[] = {
      {"length past the end", [](auto& s, std::uint32_t o) { s[o + 4] = 0xFF; s[o + 5] = 0xFF; }, false},
      {"length below a header", [](auto& s, std::uint32_t o) { s[o + 4] = 4; s[o + 5] = 0; }, false},
      {"name size past the entry", [](auto& s, std::uint32_t o) { s[o + 0x1C] = 0xF0; }, false},
      {"name without terminator", [](auto& s, std::uint32_t o) { s[o + 0x20 + 2] = 'x'; }, false},
      {"garbage after the entries", [](auto& s, std::uint32_t) { s[s.size() - 1] = 0; }, true},
  };
  for (const auto& c : cases) {
    auto store = Build(Defaults(), {Var(u"X", {1, 2})}, 0x1000);
    auto second = Parse(store).entries.at(1).offset;
    c.damage(store, second);
    auto parsed = Parse(store);
    EXPECT_FALSE(parsed.problems.empty()) << c.what;
    bool found = false;
    for (const auto& v : parsed.Variables()) found |= v.name == u"X";
    EXPECT_EQ(found, c.variableSurvives) << c.what;
  }
  // A store cut short in the middle of an entry header.
  auto store = Build(Defaults(), {});
  auto cut = std::span<const std::uint8_t>(store).first(0x70);
  EXPECT_FALSE(Parse(cut).problems.empty());
  EXPECT_FALSE(Parse(std::span<const std::uint8_t>(store).first(10)).headerValid);
}

TEST(NvramImage, FullStoreIsRefused) {
  std::vector<Variable> many(40, Var(u"Big", std::vector<std::uint8_t>(4000, 0x55)));
  EXPECT_THROW(Build(Defaults(), many), std::length_error);
}

// A banked build holds what the flat one does, with block 0 byte for byte
// the same (the early selection compares it) but the header's mark of a
// banked store, and the entries that begin after block 0 in the lower bank;
// where banks cannot be, it stays flat.
TEST(NvramImage, BankedBuildKeepsBlockZeroAndMovesTheRestToTheLowerBank) {
  struct Case {
    const char* what;
    std::size_t count, size;  // variables of `size` data bytes after "Setup"
    std::uint32_t storeSize;
    std::uint32_t bank;  // expected bank start; 0: flat
  };
  const Case cases[] = {
      {"all in block 0", 2, 16, kStoreSize, 0x1000},
      {"an entry runs past block 0", 1, 4000, kStoreSize, 0x2000},
      {"several entries after block 0", 9, 700, kStoreSize, 0x2000},
      {"a store too small for banks", 2, 16, 0x8000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Variable> vars = {Var(u"Setup", Defaults())};
    for (std::size_t i = 0; i < c.count; ++i) {
      vars.push_back(Var(u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i)),
                         std::vector<std::uint8_t>(c.size, static_cast<std::uint8_t>(i))));
    }
    auto flat = Build(Defaults(), vars, c.storeSize, Layout::Flat);
    auto banked = Build(Defaults(), vars, c.storeSize, Layout::Banked);
    auto marked = flat;
    if (c.bank) marked[kHeaderFlagsOffset] &= static_cast<std::uint8_t>(~kHeaderFlagUnbanked);
    EXPECT_TRUE(std::equal(marked.begin(), marked.begin() + kBlockSize, banked.begin()));
    auto p = Parse(banked);
    EXPECT_EQ(p.markedBanked, c.bank != 0);
    EXPECT_TRUE(p.problems.empty()) << p.problems.front();
    EXPECT_EQ(p.bankStart, c.bank);
    auto got = p.Variables(), want = Parse(flat).Variables();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].data, want[i].data);
    }
    if (c.bank) {
      EXPECT_EQ(p.generation, 1u);
      EXPECT_EQ(p.appendLimit, kUpperBank);
      for (const auto& e : p.entries) EXPECT_TRUE(e.offset < kBlockSize || e.offset >= c.bank + kBankHeaderSize);
      // The upper half is spare: erased.
      EXPECT_TRUE(std::all_of(banked.begin() + kUpperBank, banked.end(), [](auto b) { return b == 0xFF; }));
    } else {
      EXPECT_EQ(banked, flat);
    }
  }
}

// Variables that do not fit one bank would leave a reclaim no spare half:
// such a store is not built, and a description of one is refused by name.
TEST(NvramImage, VariablesBeyondOneBankAreRefused) {
  auto build = [](std::size_t count) {
    std::vector<Variable> vars = {Var(u"Setup", Defaults())};
    for (std::size_t i = 0; i < count; ++i) {
      vars.push_back(Var(u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i)), std::vector<std::uint8_t>(4000, 1)));
    }
    return Build(Defaults(), vars, kStoreSize, Layout::Banked);
  };
  // 4038 bytes an entry: the first runs past block 0, so the lower bank
  // begins at 0x2000 and holds 0xDFE0 bytes behind its header, 14 entries.
  EXPECT_EQ(Parse(build(15)).bankStart, 0x2000u);  // the first one runs past block 0
  EXPECT_THROW(build(16), std::length_error);
  EXPECT_NO_THROW(Build(Defaults(), {Var(u"Setup", Defaults())}, kStoreSize, Layout::Flat));
  auto description = nlohmann::json::parse(R"({"variables": []})");
  for (int i = 0; i < 20; ++i) {
    description["variables"].push_back({{"name", "V" + std::to_string(i)},
                                        {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
                                        {"data", {{"size", 4000u}}}});
  }
  try {
    BuildFromJson(description);
    ADD_FAILURE() << "built";
  } catch (const std::length_error& e) {
    EXPECT_NE(std::string(e.what()).find("no spare half"), std::string::npos) << e.what();
  }
}

TEST(NvramImage, JsonDescriptionBuildsTheSameStore) {
  auto j = nlohmann::json::parse(R"({
    "setup_defaults": {"size": 112, "bytes": {"0x6F": 1, "7": 2}},
    "variables": [{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "data": "setup_defaults"},
                  {"name": "Tiny", "guid": "{EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}", "attributes": 3, "data": "0a0B"}]
  })");
  auto parsed = Parse(BuildFromJson(j));
  ASSERT_TRUE(parsed.SetupDefaults());
  EXPECT_EQ((*parsed.SetupDefaults())[0x6F], 1);
  EXPECT_EQ((*parsed.SetupDefaults())[7], 2);
  auto vars = parsed.Variables();
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].data, *parsed.SetupDefaults());
  EXPECT_EQ(vars[1].attributes, 3u);
  EXPECT_EQ(vars[1].data, (std::vector<std::uint8_t>{0x0A, 0x0B}));

  for (const char* bad : {R"({"setup": "00"})", R"({"setup_defaults": "0"})", R"({"setup_defaults": "zz"})",
                          R"({"variables": [{"guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"}]})",
                          R"({"variables": [{"name": "x", "guid": "nope"}]})",
                          R"({"setup_defaults": {"size": 4, "bytes": {"9": 1}}})"}) {
    EXPECT_THROW(BuildFromJson(nlohmann::json::parse(bad)), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace vboard::nvram
