// Non-volatile variables in the NVRAM store: each change reaches the memory
// copy and the flash through the store driver, as a variable driver of this
// platform makes it; a full or damaged store is rebuilt.
#include <gtest/gtest.h>
#include <Platform/IdentityBackup.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/SpiNvStore.h>

#include <array>
#include <cstring>

#include "Board/Storage/NvramImage.h"
#include "Core/BootEnd.h"
#include "Core/Variables.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

const EFI_GUID kVendor = OA3_RECORD_VARIABLE_GUID;
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct Rig : test::BoardRig {
  explicit Rig(std::vector<std::string> dxe = {"SpiNvStore"}, void (*adjust)(BoardConfig&) = nullptr)
      : BoardRig(std::move(dxe), adjust) {}
  EFI_STATUS Set(const char16_t* name, std::vector<std::uint8_t> data) {
    return platform().RuntimeServicesTable()->SetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&kVendor),
                                                          kNv, data.size(), data.data());
  }
  nvram::ParseResult FlashStore() {
    return nvram::Parse(board().Flash().Bytes().subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize));
  }
  nvram::ParseResult MemoryStore() { return nvram::Parse(platform().Memory().ReadBytes(NVRAM_MEMORY_BASE, nvram::kStoreSize)); }
  static const Variable* Named(const std::vector<Variable>& vars, std::u16string name) {
    for (const auto& v : vars) {
      if (v.name == name) return &v;
    }
    return nullptr;
  }
};

TEST(NvramVariableStore, NewChangedAndDeletedVariablesReachTheFlash) {
  Rig rig;
  ASSERT_EQ(rig.Set(u"Alpha", {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(rig.Set(u"Beta", {4}), EFI_SUCCESS);
  ASSERT_EQ(rig.Set(u"Alpha", {9, 9}), EFI_SUCCESS);
  ASSERT_EQ(rig.Set(u"Beta", {}), EFI_SUCCESS);  // delete
  for (auto store : {rig.FlashStore(), rig.MemoryStore()}) {
    EXPECT_TRUE(store.problems.empty());
    auto vars = store.Variables();
    ASSERT_NE(Rig::Named(vars, u"Alpha"), nullptr);
    EXPECT_EQ(Rig::Named(vars, u"Alpha")->data, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(Rig::Named(vars, u"Beta"), nullptr);
  }
  // Nothing was programmed over bytes that were not erased.
  EXPECT_EQ(rig.board().Flash().Stats().overProgrammedBytes, 0u);
}

TEST(NvramVariableStore, RewritingTheSameValueLeavesTheFlashAlone) {
  Rig rig;
  ASSERT_EQ(rig.Set(u"Same", {1, 2, 3}), EFI_SUCCESS);
  rig.Mark();
  ASSERT_EQ(rig.Set(u"Same", {1, 2, 3}), EFI_SUCCESS);
  EXPECT_EQ(rig.CommandsSince(), 0u);
  ASSERT_EQ(rig.Set(u"Same", {1, 2, 4}), EFI_SUCCESS);
  EXPECT_GT(rig.CommandsSince(), 0u);
}

TEST(NvramVariableStore, AFullStoreIsReclaimedAndWhatCannotFitIsRefused) {
  Rig rig;
  // Rewriting one 2 KiB variable again and again fills the store with
  // deleted copies; a reclaim makes room.
  std::vector<std::uint8_t> big(2048, 0x5A);
  for (int i = 0; i < 80; ++i) {
    big[0] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(rig.Set(u"Big", big), EFI_SUCCESS) << i;
  }
  EXPECT_GE(rig.board().Nvram()->Reclaims(), 1u);
  auto vars = rig.FlashStore().Variables();
  ASSERT_NE(Rig::Named(vars, u"Big"), nullptr);
  EXPECT_EQ(Rig::Named(vars, u"Big")->data[0], 79);
  EXPECT_EQ(rig.board().Flash().Stats().overProgrammedBytes, 0u);
  // Distinct variables that together exceed the store are refused.
  EFI_STATUS last = EFI_SUCCESS;
  for (int i = 0; i < 200 && !EFI_ERROR(last); ++i) {
    std::u16string name = u"Fill" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                          std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    last = rig.Set(name.c_str(), std::vector<std::uint8_t>(4000, static_cast<std::uint8_t>(i)));
  }
  EXPECT_EQ(last, EFI_OUT_OF_RESOURCES);
}

TEST(NvramVariableStore, QueryVariableInfoReportsWhatCanReallyBeStored) {
  Rig rig;
  auto query = [&] {
    UINT64 maxStorage = 0, remaining = 0, maxVariable = 0;
    EXPECT_EQ(rig.platform().RuntimeServicesTable()->QueryVariableInfo(kNv, &maxStorage, &remaining, &maxVariable),
              EFI_SUCCESS);
    return std::array<UINT64, 3>{maxStorage, remaining, maxVariable};
  };
  auto [maxStorage, remaining, maxVariable] = query();
  // One bank's worth, not the whole window: a reclaim packs into the spare half.
  EXPECT_LE(maxStorage, nvram::kStoreSize - nvram::kUpperBank - nvram::kBankHeaderSize);
  EXPECT_LE(remaining, maxStorage);
  EXPECT_EQ(maxVariable, 0x2000u);
  // Churn leaves deleted copies, which the reclaim drops: what can be stored
  // stays as it was.
  std::vector<std::uint8_t> churn(1000, 1);
  ASSERT_EQ(rig.Set(u"Churn", churn), EFI_SUCCESS);
  auto afterOne = query()[1];
  EXPECT_EQ(afterOne, remaining - (0x20 + 12 + 1000));
  for (int i = 0; i < 80; ++i) {
    churn[0] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(rig.Set(u"Churn", churn), EFI_SUCCESS) << i;
  }
  EXPECT_GE(rig.board().Nvram()->Reclaims(), 1u);
  EXPECT_EQ(query()[1], afterOne);
  EXPECT_EQ(query()[0], maxStorage);
  // Exactly as many variables fit as the remaining bytes say.
  const std::uint64_t entry = 0x20 + 16 + 4000;  // header, "FillNNN" and its NUL, data
  std::uint64_t stored = 0;
  for (int i = 0; i < 100; ++i) {
    char16_t name[8] = {u'F', u'i', u'l', u'l', static_cast<char16_t>(u'0' + i / 100), static_cast<char16_t>(u'0' + i / 10 % 10),
                        static_cast<char16_t>(u'0' + i % 10), 0};
    EFI_STATUS status = rig.Set(name, std::vector<std::uint8_t>(4000, static_cast<std::uint8_t>(i)));
    if (status == EFI_OUT_OF_RESOURCES) break;
    ASSERT_EQ(status, EFI_SUCCESS) << i;
    ++stored;
  }
  EXPECT_EQ(stored, afterOne / entry);
  EXPECT_EQ(query()[1], afterOne - stored * entry);
}

TEST(NvramVariableStore, ADamagedStoreIsRebuiltAtItsFirstChange) {
  Rig rig({"SpiNvStore"}, [](BoardConfig& c) {
    // Garbage after the entries, as a torn write might leave.
    c.spiFlash.nvramStore = nlohmann::json::object();
  });
  rig.platform().Memory().Store<std::uint8_t>(NVRAM_MEMORY_BASE + 0x9000, 0x00);
  // The store was read at DXE start; damage it in flash and memory, reload.
  rig.board().Flash().Bytes()[0x2000 + 0x9000] = 0x00;
  rig.platform().Variables().LoadFromStore();
  ASSERT_EQ(rig.Set(u"Fresh", {1}), EFI_SUCCESS);
  EXPECT_EQ(rig.board().Nvram()->Reclaims(), 1u);
  auto flash = rig.FlashStore();
  EXPECT_TRUE(flash.problems.empty());
  EXPECT_NE(Rig::Named(flash.Variables(), u"Fresh"), nullptr);
}

TEST(NvramVariableStore, WithoutTheStoreDriverChangesReachOnlyTheMemoryCopy) {
  Rig rig(std::vector<std::string>{});
  ASSERT_EQ(rig.Set(u"Lost", {1, 2}), EFI_SUCCESS);
  EXPECT_NE(Rig::Named(rig.MemoryStore().Variables(), u"Lost"), nullptr);
  EXPECT_EQ(Rig::Named(rig.FlashStore().Variables(), u"Lost"), nullptr);
  EXPECT_EQ(rig.board().Controller().Commands().size(), 0u);
}

TEST(NvramVariableStore, APowerCutInTheMiddleOfAnAppendLeavesTheOldValue) {
  // Sweep the cut over the bytes of the new entry and its state byte.
  // The append programs 46 bytes of entry, 2 of its state, then 2 of the old
  // entry's state.
  for (std::uint64_t after : {0ull, 8ull, 30ull, 45ull, 46ull, 47ull, 48ull, 49ull}) {
    SCOPED_TRACE(after);
    Rig rig;
    ASSERT_EQ(rig.Set(u"Kept", {1, 1, 1, 1}), EFI_SUCCESS);
    // The next program operation (calls count from power-on).
    auto next = rig.platform().Faults().Calls("spi.program") + 1;
    rig.platform().Faults().Add(FaultPlan::FromJson(
        {{"point", "spi.program"}, {"nth", next}, {"mode", "power-cut"}, {"after_bytes", after}}));
    EXPECT_THROW(rig.Set(u"Kept", {2, 2, 2, 2}), BootEnded);
    auto vars = rig.FlashStore().Variables();
    const auto* kept = Rig::Named(vars, u"Kept");
    ASSERT_NE(kept, nullptr);
    // Either the old value, or the new one when the cut came after it was
    // validated; never a mixture.
    EXPECT_TRUE(kept->data == std::vector<std::uint8_t>(4, 1) || kept->data == std::vector<std::uint8_t>(4, 2));
  }
}

// A store driver that answers success without reaching the flash.
EFI_STATUS EFIAPI WriteMemoryOnly(SPI_NV_STORE_PROTOCOL*, UINTN address, UINT32 size, VOID* buffer) {
  std::memcpy(reinterpret_cast<void*>(address), buffer, size);
  return EFI_SUCCESS;
}

// Every Write the driver acknowledges is held against the flash the moment it
// returns: with the real driver the flash holds the memory copy over each
// range; a driver that only changes memory is caught at the first byte it
// left behind.
TEST(NvramVariableStore, EveryAcknowledgedWriteIsCheckedAgainstTheFlash) {
  Rig rig;
  ASSERT_EQ(rig.Set(u"Honest", {1, 2, 3}), EFI_SUCCESS);
  auto writes = rig.board().Tracer().Find("nvram", "write");
  ASSERT_FALSE(writes.empty());
  for (const auto* e : writes) {
    EXPECT_EQ(e->U("status"), 0u);
    EXPECT_TRUE(e->fields.at("in_step").get<bool>()) << e->fields.dump();
  }

  const EFI_GUID storeGuid = SPI_NV_STORE_PROTOCOL_GUID;
  rig.Protocol<SPI_NV_STORE_PROTOCOL>(storeGuid)->Write = WriteMemoryOnly;
  auto mark = rig.board().Tracer().Events().size();
  ASSERT_EQ(rig.Set(u"Liar", {4, 5, 6}), EFI_SUCCESS);
  const auto& events = rig.board().Tracer().Events();
  bool caught = false;
  for (std::size_t i = mark; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.src != "nvram" || e.ev != "write" || e.fields.at("in_step").get<bool>()) continue;
    caught = true;
    EXPECT_GE(e.U("differs_at"), e.U("offset"));
    EXPECT_LT(e.U("differs_at"), e.U("offset") + e.U("length"));
  }
  EXPECT_TRUE(caught);
  EXPECT_EQ(Rig::Named(rig.FlashStore().Variables(), u"Liar"), nullptr);
}

}  // namespace
}  // namespace vboard
