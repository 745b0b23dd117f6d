// The NVRAM store under power cuts and failing flash: an append, an update,
// a delete and a reclaim of the stock store are cut at sampled bytes of what
// they program (and in the middle of an erase; at an exact byte, or leaving a
// random subset of a page's or a block's bits), or meet a program, read-back
// or erase that fails; the next boot must read the old value or the new one,
// every untouched variable, the first block as PEI compares it, and a later
// change must last.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "Board/Storage/NvramImage.h"
#include "Core/BootEnd.h"
#include "Core/Variables.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

const EFI_GUID kVendor = {0x5E0C7D21, 0x4B7A, 0x4C55, {0x9A, 0x10, 0x2C, 0x61, 0x7E, 0x0B, 0x3D, 0x94}};
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
using Bytes = std::vector<std::uint8_t>;

EFI_STATUS Set(Board& board, const char16_t* name, const Bytes& data) {
  return board.LastPlatform()->RuntimeServicesTable()->SetVariable(
      const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&kVendor), kNv, data.size(), const_cast<std::uint8_t*>(data.data()));
}

const Variable* Get(Board& board, const char16_t* name) { return board.LastPlatform()->Variables().Find(name, kVendor); }

void Boot(Board& board) {
  board.PowerOn();
  board.RunPei();
  board.RunDxe();
}

struct Operation {
  const char* id;  // the test's name
  const char* name;
  std::function<void(Board&)> setup;  // brings the store to where the operation starts
  Bytes next;                         // the new value of "Kept"; empty: deleted
};

// "Kept" holds {1,1,1,1} before every operation; "Other" is never touched.
const Bytes kOld(4, 1);
std::vector<Operation> Operations() {
  auto base = [](Board& b) {
    ASSERT_EQ(Set(b, u"Other", Bytes(300, 7)), EFI_SUCCESS);
    ASSERT_EQ(Set(b, u"Kept", kOld), EFI_SUCCESS);
  };
  return {
      // A store written before banks (all of it in block 0): its first
      // change packs it into the upper bank before it appends.
      {"OldLayoutFirstChange", "first change of an old-layout store (reclaim into the upper bank)",
       [](Board& b) {
         auto store = b.Flash().Bytes().subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize);
         auto parsed = nvram::Parse(store);
         ASSERT_NE(parsed.bankStart, 0u) << "the board builds its store banked";
         auto flat = nvram::Build(*parsed.SetupDefaults(), parsed.Variables(), nvram::kStoreSize, nvram::Layout::Flat);
         std::copy(flat.begin(), flat.end(), store.begin());
       },
       kOld},
      {"Append", "append", base, Bytes{}},
      {"Update", "update", base, Bytes(40, 2)},
      {"Delete", "delete", base, Bytes{}},
      // A full upper bank: the update packs into the lower one.
      {"ReclaimBetweenBanks", "reclaim between banks", [base](Board& b) {
         base(b);
         Bytes big(2000, 0x33);
         // Churn until the second reclaim has moved the store to the lower
         // bank, then fill that bank to just short of the next one.
         for (int i = 0; b.Nvram()->Reclaims() < 2; ++i) {
           big[0] = static_cast<std::uint8_t>(i);
           ASSERT_EQ(Set(b, u"Churn", big), EFI_SUCCESS);
         }
         while (b.Nvram()->FreeOffset() + 2 * 2100 < nvram::kUpperBank) {
           big[0] ^= 0xFF;
           ASSERT_EQ(Set(b, u"Churn", big), EFI_SUCCESS);
         }
         // Leave less room than the update needs.
         std::size_t room = nvram::kUpperBank - b.Nvram()->FreeOffset();
         ASSERT_EQ(Set(b, u"Filler", Bytes(room - 0x20 - 14 - 40, 0x44)), EFI_SUCCESS);
       },
       Bytes(40, 3)},
  };
}

void Apply(Board& board, const Operation& op) {
  if (std::string(op.id) == "Append") {
    Set(board, u"Fresh", Bytes(20, 9));
  } else if (std::string(op.id) == "OldLayoutFirstChange") {
    Set(board, u"Kept", kOld);
  } else {
    Set(board, u"Kept", op.next);
  }
}

// Flash operations a hundred times quicker than the part's: the sweeps count
// bytes and steps, and the firmware's polling of a slow erase is host time.
BoardConfig QuickFlash() {
  BoardConfig config = test::StockWith({"SpiNvStore"});
  config.systemController.spiEraseNs = 300'000;
  config.systemController.spiProgramPerPageNs = 7'000;
  return config;
}

struct Rig {
  Board board{QuickFlash()};
  SpiNorFlash before{board.Flash().Size()};  // the flash before the operation
  std::vector<Variable> intact;  // the variables before it, "Kept" aside
  Bytes newKept;
  bool oldPresent = true;

  explicit Rig(const Operation& op) {
    Boot(board);
    op.setup(board);
    before.CopyFrom(board.Flash());
    Boot(board);
    for (const auto& v : board.LastPlatform()->Variables().All()) {
      if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) && v.name != u"Kept") intact.push_back(v);
    }
    newKept = std::string(op.id) == "Append" || std::string(op.id) == "OldLayoutFirstChange" ? kOld : op.next;
    oldPresent = Get(board, u"Kept") != nullptr;
  }
  void Restore() {
    board.Flash().CopyFrom(before);
    Boot(board);
  }
  // The next boot after the operation (cut or failed): the invariants.
  void Check(const Operation& op, bool acknowledged) {
    Boot(board);
    // The first block up to the entry after the defaults, as PEI compares it,
    // and the store header (whose banked mark an old store's first change sets).
    auto store = board.Flash().View(SPI_NVRAM_OFFSET, nvram::kStoreSize).begin();
    auto was = before.View(SPI_NVRAM_OFFSET, nvram::kStoreSize).begin();
    EXPECT_TRUE(std::equal(store, store + nvram::kHeaderFlagsOffset, was));
    EXPECT_TRUE(std::equal(store + nvram::kHeaderFlagsOffset + 1, store + 0x92 + nvram::kSetupSize + 4,
                           was + nvram::kHeaderFlagsOffset + 1));
    const auto* kept = Get(board, u"Kept");
    bool old = oldPresent ? kept && kept->data == kOld : kept == nullptr;
    bool now = newKept.empty() ? kept == nullptr : kept && kept->data == newKept;
    EXPECT_TRUE(old || now) << "a value that is neither old nor new";
    EXPECT_TRUE(now || !acknowledged) << "an acknowledged change is lost";
    for (const auto& v : intact) {
      if (std::string(op.id) == "Append" && v.name == u"Fresh") continue;
      const auto* got = board.LastPlatform()->Variables().Find(v.name, v.guid);
      ASSERT_NE(got, nullptr) << "untouched variable lost: " << ToUtf8(v.name);
      EXPECT_EQ(got->data, v.data);
    }
    // A change after recovery lasts: deleting "Kept" stays deleted, a new
    // variable is there.
    ASSERT_EQ(Set(board, u"Kept", {}), kept ? EFI_SUCCESS : EFI_NOT_FOUND);
    ASSERT_EQ(Set(board, u"After", {5}), EFI_SUCCESS);
    Boot(board);
    EXPECT_EQ(Get(board, u"Kept"), nullptr);
    EXPECT_NE(Get(board, u"After"), nullptr);
    EXPECT_EQ(board.Flash().Stats().overProgrammedBytes, 0u);
  }
};

// Where to cut an operation, given the lengths of the programs it makes:
// every byte of each program's first 8 (an entry's signature, length and
// state; a bank header's signature and generation) and last 4 (a state
// byte, a CRC, the end of a header), and about 16 evenly spread between, so
// a 4 KiB bank write costs 28 cuts and an entry header still gets one cut
// every 4 bytes. The counts (program cuts over bytes, erase cuts):
//   OldLayoutFirstChange   69 over 4176 bytes, 15 erases
//   Append                 28 over 66
//   Update                 33 over 88
//   Delete                  3 over 2
//   ReclaimBetweenBanks   106 over 8312, 15 erases
std::vector<std::uint64_t> CutPoints(const std::vector<std::uint64_t>& programs) {
  std::vector<std::uint64_t> cuts;
  std::uint64_t at = 0;
  for (auto length : programs) {
    std::uint64_t stride = std::max<std::uint64_t>(4, length / 16);
    for (std::uint64_t k = 0; k < length; ++k) {
      if (k < 8 || k + 4 >= length || (k - 8) % stride == 0) cuts.push_back(at + k);
    }
    at += length;
  }
  cuts.push_back(at);  // the whole operation
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

class NvramPowerCut : public ::testing::TestWithParam<std::size_t> {
 protected:
  Operation op = Operations()[GetParam()];
};

TEST_P(NvramPowerCut, EveryCutLeavesTheOldOrTheNewValue) {
  Rig rig(op);
  // The operation once, whole, to learn what it programs and erases.
  rig.Restore();
  auto& stats = rig.board.Flash().Stats();
  auto erases = stats.erases;
  auto events = rig.board.Tracer().Events().size();
  Apply(rig.board, op);
  std::vector<std::uint64_t> programs;
  const auto& all = rig.board.Tracer().Events();
  for (std::size_t i = events; i < all.size(); ++i) {
    if (all[i].src == "spi" && all[i].ev == "program") programs.push_back(all[i].U("length"));
  }
  auto erased = stats.erases - erases;
  auto cuts = CutPoints(programs);
  // A cut at an exact byte (half the block of an erase), or one that leaves
  // a random subset of the bits of its page program or its erase, from two
  // seeds (each cut point draws anew: the seed plus the point).
  struct Style {
    const char* name;
    bool random;
    std::uint64_t seed;
  };
  const Style styles[] = {{"at the byte", false, 0}, {"random bits, seed 1", true, 1}, {"random bits, seed 0x5EED", true, 0x5EED}};
  for (const auto& style : styles) {
    for (auto k : cuts) {
      SCOPED_TRACE(std::string(style.name) + ": cut after byte " + std::to_string(k) + " of " +
                   std::to_string(cuts.back()));
      rig.Restore();
      auto& faults = rig.board.LastPlatform()->Faults();
      faults.SetSeed(style.seed + k);
      faults.Add(FaultPlan::FromJson({{"point", "spi.program"},
                                      {"nth", faults.Calls("spi.program") + 1},
                                      {"mode", "power-cut"},
                                      {"after_bytes", k},
                                      {"random", style.random}}));
      bool cut = false;
      try {
        Apply(rig.board, op);
      } catch (const BootEnded&) {
        cut = true;
      }
      rig.Check(op, !cut);
    }
    for (std::uint64_t e = 1; e <= erased; ++e) {
      SCOPED_TRACE(std::string(style.name) + ": cut in erase " + std::to_string(e) + " of " + std::to_string(erased));
      rig.Restore();
      auto& faults = rig.board.LastPlatform()->Faults();
      faults.SetSeed(style.seed + e);
      faults.Add(FaultPlan::FromJson({{"point", "spi.erase"},
                                      {"nth", faults.Calls("spi.erase") + e},
                                      {"mode", "power-cut"},
                                      {"random", style.random}}));
      EXPECT_THROW(Apply(rig.board, op), BootEnded);
      rig.Check(op, false);
    }
  }
  std::printf("%s: %zu program cuts over %llu bytes, %llu erase cuts\n", op.name, cuts.size(),
              static_cast<unsigned long long>(cuts.back()), static_cast<unsigned long long>(erased));
}

TEST_P(NvramPowerCut, AFailedStepReturnsItsErrorAndKeepsTheOldValue) {
  // A program that changes nothing, a read-back that disagrees (four times:
  // the store driver's verification rounds) or an erase that is ignored, at
  // each step of the operation.
  struct Fault {
    const char* point;
    nlohmann::json rule;
  };
  const Fault faults[] = {
      {"spi.program", {{"mode", "ignore"}, {"count", 4}}},
      {"spi.read", {{"mode", "corrupt"}, {"xor", 0x10}, {"count", 4}}},
      {"spi.erase", {{"mode", "ignore"}}},
  };
  Rig rig(op);
  rig.Restore();
  std::map<std::string, std::uint64_t> steps;
  for (const auto& f : faults) steps[f.point] = rig.board.LastPlatform()->Faults().Calls(f.point);
  Apply(rig.board, op);
  for (auto& [point, calls] : steps) calls = rig.board.LastPlatform()->Faults().Calls(point) - calls;
  for (const auto& f : faults) {
    std::uint64_t n = steps[f.point];
    std::uint64_t stride = std::max<std::uint64_t>(1, n / 8);  // a reclaim has hundreds of steps
    for (std::uint64_t step = 1; step <= n; step += stride) {
      SCOPED_TRACE(std::string(f.point) + " step " + std::to_string(step) + " of " + std::to_string(n));
      rig.Restore();
      auto& plan = rig.board.LastPlatform()->Faults();
      auto rule = f.rule;
      rule["point"] = f.point;
      rule["nth"] = plan.Calls(f.point) + step;
      plan.Add(FaultPlan::FromJson(rule));
      Apply(rig.board, op);
      const auto* found = Get(rig.board, u"Kept");
      std::optional<Bytes> kept;
      if (found) kept = found->data;
      bool now = rig.newKept.empty() ? !kept : kept == rig.newKept;
      // The service holds what it acknowledged; the old value after an error.
      EXPECT_TRUE(now || (rig.oldPresent ? kept == kOld : !kept));
      // A later change in the same boot is acknowledged and lasts.
      plan.Clear();
      ASSERT_EQ(Set(rig.board, u"Later", {4, 2}), EFI_SUCCESS);
      const auto* later = Get(rig.board, u"Later");
      ASSERT_NE(later, nullptr);
      Boot(rig.board);
      EXPECT_NE(Get(rig.board, u"Later"), nullptr) << "acknowledged after the failure, lost at the next boot";
      const auto* again = Get(rig.board, u"Kept");
      bool sameAsBefore = kept ? again && again->data == *kept : again == nullptr;
      EXPECT_TRUE(sameAsBefore) << "the next boot reads another value than the service acknowledged";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, NvramPowerCut, ::testing::Range<std::size_t>(0, Operations().size()),
                         [](const auto& info) { return std::string(Operations()[info.param].id); });

// The board builds its store banked: a new board's first change appends,
// with no erase and no reclaim.
TEST(NvramBuiltStore, ANewBoardsFirstChangeIsAPlainAppend) {
  Board board{test::StockWith({"SpiNvStore"})};
  Boot(board);
  auto erases = board.Flash().Stats().erases;
  ASSERT_EQ(Set(board, u"Kept", kOld), EFI_SUCCESS);
  EXPECT_EQ(board.Flash().Stats().erases, erases);
  EXPECT_EQ(board.Nvram()->Reclaims(), 0u);
  Boot(board);
  ASSERT_NE(Get(board, u"Kept"), nullptr);
  EXPECT_EQ(Get(board, u"Kept")->data, kOld);
}

TEST(NvramUnreadCopy, IsNeverWrittenBack) {
  Operation op = Operations()[4];  // a bank with entries over many pages
  Rig rig(op);
  auto bank = nvram::Parse(rig.before.View(SPI_NVRAM_OFFSET, nvram::kStoreSize)).bankStart;
  ASSERT_NE(bank, 0u);
  // The memory copy as PEI leaves it when a page failed to read: erased.
  for (std::uint32_t page : {0u, bank + 0x3000}) {
    rig.Restore();
    auto& memory = rig.board.LastPlatform()->Memory();
    std::vector<std::uint8_t> erased(0x1000, 0xFF);
    memory.Write(NVRAM_MEMORY_BASE + page, erased.data(), erased.size());
    rig.board.LastPlatform()->Variables().LoadFromStore();
    EXPECT_EQ(Set(rig.board, u"Kept", Bytes(4, 9)), EFI_DEVICE_ERROR) << page;
    EXPECT_TRUE(std::ranges::equal(rig.before.Bytes(), rig.board.Flash().Bytes())) << page;
  }
}

// A lost page that held the bank header and every entry after it leaves
// nothing the entries can tell; the store header's banked mark tells it: the
// copy is not the flash store, so nothing is written back. For a store the
// board built (its lower bank) and for an old store after its first change
// (which moved it to the upper bank and set the mark).
TEST(NvramUnreadCopy, ALostPageHoldingTheBankHeaderIsFound) {
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "old store after its first change" : "built store");
    Board board{QuickFlash()};
    Boot(board);
    if (old) {
      auto store = board.Flash().Bytes().subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize);
      auto parsed = nvram::Parse(store);
      auto flat = nvram::Build(*parsed.SetupDefaults(), parsed.Variables(), nvram::kStoreSize, nvram::Layout::Flat);
      std::copy(flat.begin(), flat.end(), store.begin());
      Boot(board);
    }
    ASSERT_EQ(Set(board, u"Kept", kOld), EFI_SUCCESS);
    Boot(board);
    auto bank = nvram::Parse(board.Flash().Bytes().subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize)).bankStart;
    ASSERT_EQ(bank, old ? nvram::kUpperBank : nvram::kBlockSize);
    const Bytes before(board.Flash().Bytes().begin(), board.Flash().Bytes().end());
    auto& memory = board.LastPlatform()->Memory();
    auto copy = memory.ReadBytes(NVRAM_MEMORY_BASE, nvram::kStoreSize);
    // "Kept" and the bank header share the lost page: nothing else is amiss.
    ASSERT_TRUE(std::all_of(copy.begin() + bank + 0x1000, copy.begin() + (old ? nvram::kStoreSize : nvram::kUpperBank),
                            [](auto b) { return b == 0xFF; }));
    std::fill_n(copy.begin() + bank, 0x1000, 0xFF);
    memory.Write(NVRAM_MEMORY_BASE, copy.data(), copy.size());
    auto parsed = nvram::Parse(copy);
    EXPECT_TRUE(parsed.unreadable);
    board.LastPlatform()->Variables().LoadFromStore();
    EXPECT_EQ(Set(board, u"Kept", Bytes(4, 9)), EFI_DEVICE_ERROR);
    EXPECT_EQ(Set(board, u"Fresh", Bytes(4, 9)), EFI_DEVICE_ERROR);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), board.Flash().Bytes().begin()));
  }
}

}  // namespace
}  // namespace vboard
