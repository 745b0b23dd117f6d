// SyncNvram's requests: whole pages only, pages of 0xFF left erased, the
// copy of a store range by its memory-map address, retries of failed
// requests, and the settings record built from the configuration database.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>

#include <cstdio>
#include <string>

#include "Board/Storage/SettingsRecord.h"
#include "Core/FaultPlan.h"
#include "PeiRig.h"
#include "Support/HobWalk.h"

#include <Platform/SpiNvStore.h>

namespace vboard::test {
namespace {

std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t count, std::uint32_t step = 0x1000) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(first + i * step);
  return out;
}

struct PagesCase {
  std::uint32_t size;
  std::uint32_t pages;
};

class Pages : public testing::TestWithParam<PagesCase> {};

TEST_P(Pages, MatchReadsWholePagesOnly) {
  auto store = Store();
  PeiRig rig(store, store);
  constexpr PhysAddr base = 0x600000;
  rig.PlaceEmmc(base);
  std::vector<std::uint8_t> marks(0x1000, 0x5A);
  rig.platform().Memory().Write(base + NVRAM_STORE_SIZE, marks.data(), marks.size());  // past the last whole page
  EXPECT_FALSE(rig.Sync(base, 0, GetParam().size));
  // The first block into the bounce buffer, then each page straight to memory.
  auto reads = rig.Spi(0);
  ASSERT_EQ(reads.size(), 1 + GetParam().pages);
  for (std::uint32_t k = 0; k < GetParam().pages; ++k) {
    EXPECT_EQ(reads[1 + k].source, 0x2000 + k * 0x1000);
    EXPECT_EQ(reads[1 + k].destination, base + k * 0x1000);
    EXPECT_EQ(reads[1 + k].length, 0x1000u);
  }
  EXPECT_EQ(rig.Memory(base, GetParam().pages * 0x1000),
            std::vector<std::uint8_t>(store.begin(), store.begin() + GetParam().pages * 0x1000));
  EXPECT_EQ(rig.Memory(base + NVRAM_STORE_SIZE, 0x800), std::vector<std::uint8_t>(0x800, 0x5A));
}

TEST_P(Pages, MismatchErasesAndWritesWholePagesWithData) {
  // Data in pages 0 and 7 only; the rest of the image is 0xFF.
  auto emmc = Store();
  emmc[7 * 0x1000 + 0x123] = 0x00;
  PeiRig rig({}, emmc);
  constexpr PhysAddr base = 0x600000;
  rig.PlaceEmmc(base);
  auto end = rig.Sync(base, 0, GetParam().size);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, EndKind::Reset);
  auto erases = Range(0, 2);  // blocks 0 and 1 whatever the size
  auto pages = Range(0x2000, GetParam().pages);
  erases.insert(erases.end(), pages.begin(), pages.end());
  EXPECT_EQ(rig.Offsets(2), erases);
  std::vector<std::uint32_t> writes;
  for (std::uint32_t page : {0u, 7u}) {
    if (page < GetParam().pages) writes.push_back(0x2000 + page * 0x1000);
  }
  EXPECT_EQ(rig.Offsets(1), writes);
  for (const auto& write : rig.Spi(1)) {
    EXPECT_EQ(write.source, IPC_SHARED_BUFFER);
    EXPECT_EQ(write.length, 0x1000u);
  }
  auto flash = rig.FlashStore();
  EXPECT_EQ(std::vector<std::uint8_t>(flash.begin(), flash.begin() + GetParam().pages * 0x1000),
            std::vector<std::uint8_t>(emmc.begin(), emmc.begin() + GetParam().pages * 0x1000));
  EXPECT_TRUE(rig.ResetRequested());
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pages,
                         testing::Values(PagesCase{NVRAM_STORE_SIZE, 31}, PagesCase{0x1F800, 31}, PagesCase{0x800, 0}),
                         [](const testing::TestParamInfo<PagesCase>& info) {
                           char name[24];
                           std::snprintf(name, sizeof name, "Size0x%X", info.param.size);
                           return std::string(name);
                         });

struct CopyCase {
  std::uint32_t source;
  std::uint32_t offset;  // the SPI offset it reads first
};

class StoreRange : public testing::TestWithParam<CopyCase> {};

TEST_P(StoreRange, ReadsFromTheOffsetOfTheAddress) {
  PeiRig rig({}, {});
  // Every flash block tells which it is.
  auto flash = rig.board().Flash().Bytes();
  for (std::size_t block = 0; block < 0x50; ++block) {
    std::fill_n(flash.begin() + block * 0x1000, 0x1000, static_cast<std::uint8_t>(block));
  }
  constexpr PhysAddr base = 0x700000;
  EXPECT_FALSE(rig.Sync(base, GetParam().source, 0x2000));
  EXPECT_EQ(rig.Offsets(0), (std::vector<std::uint32_t>{GetParam().offset, GetParam().offset + 0x1000}));
  for (const auto& read : rig.Spi(0)) EXPECT_EQ(read.destination, SPI_BOUNCE_BUFFER);  // through the bounce buffer
  auto first = static_cast<std::uint8_t>(GetParam().offset / 0x1000);
  EXPECT_EQ(rig.Memory(base, 0x1000), std::vector<std::uint8_t>(0x1000, first));
  EXPECT_EQ(rig.Memory(base + 0x1000, 0x1000), std::vector<std::uint8_t>(0x1000, first + 1));
  // A copy decides nothing: no record, no erase, no reset.
  EXPECT_TRUE(rig.Spi(3).empty());
  EXPECT_TRUE(rig.Spi(2).empty());
  EXPECT_FALSE(rig.ResetRequested());
}

TEST(SyncNvram, ARangePageThatCannotBeReadIsNotTheBytesOfThePageBefore) {
  PeiRig rig({}, {}, [](BoardConfig& config) {
    config.faults.push_back(
        FaultPlan::FromJson({{"point", "mailbox.error"}, {"command", 0xE2}, {"sub", 0}, {"nth", 2}, {"count", 5}}));
  });
  std::fill_n(rig.board().Flash().Bytes().begin() + SPI_NVRAM_OFFSET, 0x2000, 0x11);
  constexpr PhysAddr base = 0x700000;
  EXPECT_FALSE(rig.Sync(base, NVRAM_MEMORY_BASE, 0x2000));
  EXPECT_EQ(rig.Memory(base, 0x1000), std::vector<std::uint8_t>(0x1000, 0x11));
  EXPECT_EQ(rig.Memory(base + 0x1000, 0x1000), std::vector<std::uint8_t>(0x1000, 0xFF));
  EXPECT_TRUE(rig.Printed("SPI offset 3000 could not be read; its page is 0xFF"));
}

INSTANTIATE_TEST_SUITE_P(Addresses, StoreRange,
                         testing::Values(CopyCase{NVRAM_MEMORY_BASE, SPI_NVRAM_OFFSET}, CopyCase{0x4FD000, 0x3F000},
                                         CopyCase{0x4FE000, 0x3E000}),
                         [](const testing::TestParamInfo<CopyCase>& info) {
                           char name[24];
                           std::snprintf(name, sizeof name, "From0x%X", info.param.source);
                           return std::string(name);
                         });

TEST(SyncNvram, FailedRequestsAreSentUpToFiveTimesButBlocksZeroAndOneOnce) {
  // A failing request waits for a completion flag an earlier request of its
  // kind has set, so the failures start after the first read, erase, write.
  struct Case {
    const char* what;
    nlohmann::json fault;
    std::uint8_t sub;
    std::uint32_t offset;  // whose sends are counted
    std::size_t sends;
    std::size_t total;     // requests of this kind in all
    bool spiAgrees;
  } cases[] = {
      {"record fails twice", {{"sub", 3}, {"count", 2}}, 3, 0, 3, 3, true},
      {"record always fails", {{"sub", 3}, {"count", 0}}, 3, 0, 5, 5, true},
      // The first block into the bounce buffer, then page 0 three times.
      {"first page read fails twice", {{"sub", 0}, {"nth", 2}, {"count", 2}}, 0, 0x2000, 1 + 3, 1 + 31 + 2, true},
      {"block 1 erase fails", {{"sub", 2}, {"nth", 2}, {"count", 1}}, 2, 0x1000, 1, 2 + 31, false},
      {"page erase fails five times", {{"sub", 2}, {"nth", 4}, {"count", 5}}, 2, 0x3000, 5, 2 + 31 + 4, false},
      {"second write fails twice", {{"sub", 1}, {"nth", 2}, {"count", 2}}, 1, 0x9000, 3, 2 + 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    static nlohmann::json fault;
    fault = c.fault;
    fault["point"] = "mailbox.error";
    fault["command"] = 0xE2;
    auto emmc = Store();
    emmc[7 * 0x1000] = 0;  // a second page to write
    PeiRig rig(c.spiAgrees ? emmc : std::vector<std::uint8_t>{}, emmc,
               [](BoardConfig& config) { config.faults.push_back(FaultPlan::FromJson(fault)); });
    auto end = rig.PlatformPei();
    std::size_t sends = 0;
    for (const auto& command : rig.Spi(c.sub)) {
      std::uint32_t offset = c.sub == 1 ? command.destination : c.sub == 3 ? 0 : command.source;
      if (offset == c.offset) ++sends;
    }
    EXPECT_EQ(sends, c.sends);
    // Nothing else is sent again, and the procedure goes on to its end.
    EXPECT_EQ(rig.Spi(c.sub).size(), c.total);
    EXPECT_EQ(end.has_value(), !c.spiAgrees);
    EXPECT_EQ(rig.ResetRequested(), !c.spiAgrees);
  }
}

// What the selection tells DXE when the store was not read whole (nullopt:
// nothing, the memory copy is the flash store or the flash was rewritten).
std::optional<NVRAM_FLASH_UNREAD_HOB_DATA> UnreadHob(PeiRig& rig) {
  static const EFI_GUID guid = NVRAM_FLASH_UNREAD_HOB_GUID;
  std::optional<NVRAM_FLASH_UNREAD_HOB_DATA> found;
  for (auto* hob : WalkHobs(rig.platform().Pei().HobList(), 0x10000)) {
    auto* named = reinterpret_cast<EFI_HOB_GUID_TYPE*>(hob);
    if (hob->HobType != EFI_HOB_TYPE_GUID_EXTENSION || std::memcmp(&named->Name, &guid, sizeof guid) != 0) continue;
    EXPECT_FALSE(found) << "two unread HOBs";
    EXPECT_GE(hob->HobLength, sizeof(EFI_HOB_GUID_TYPE) + sizeof(NVRAM_FLASH_UNREAD_HOB_DATA));
    found.emplace();
    std::memcpy(&*found, named + 1, sizeof *found);
  }
  return found;
}

TEST(SyncNvram, AStoreThatCannotBeReadIsNeitherComparedNorOverwritten) {
  // The flash holds committed variables the eMMC default does not have.
  constexpr const char* kUnread =
      "The SPI store could not be read: boot from the eMMC default NVRAM in memory, the SPI flash is left as it is";
  struct Case {
    const char* what;
    nlohmann::json fault;   // on SPI command 0xE2
    bool keepsSpi;          // the SPI store is in memory
    std::optional<std::uint32_t> reason, first, pages;  // the unread HOB
    std::vector<std::uint32_t> zeroPages;  // pages of the memory copy left 0xFF
  } cases[] = {
      // The first read of the boot is refused once; its retry reads the store.
      {"first read refused once", {{"point", "mailbox.error"}, {"sub", 0}, {"count", 1}}, true, {}, {}, {}, {}},
      {"first read never completes once", {{"point", "mailbox.no-completion"}, {"sub", 0}, {"count", 1}}, true, {}, {}, {}, {}},
      {"every read refused", {{"point", "mailbox.error"}, {"sub", 0}, {"count", 0}}, false, NVRAM_UNREAD_STORE, 0, 31, {}},
      {"first block never completes", {{"point", "mailbox.no-completion"}, {"sub", 0}, {"count", 5}}, false,
       NVRAM_UNREAD_STORE, 0, 31, {}},
      // Reads 3 to 7 are the five sends of page 1; page 2 reads again.
      {"page 1 refused five times", {{"point", "mailbox.error"}, {"sub", 0}, {"nth", 3}, {"count", 5}}, true,
       NVRAM_UNREAD_PAGES, 1, 1, {1}},
  };
  auto emmc = Store();
  auto spi = emmc;
  spi[0x5000] = 0x00;  // a committed variable past the first block
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    static nlohmann::json fault;
    fault = c.fault;
    fault["command"] = 0xE2;
    PeiRig rig(spi, emmc, [](BoardConfig& config) { config.faults.push_back(FaultPlan::FromJson(fault)); });
    auto end = rig.PlatformPei();
    EXPECT_FALSE(end.has_value());  // the boot goes on, without a reset
    EXPECT_FALSE(rig.ResetRequested());
    EXPECT_TRUE(rig.Offsets(1).empty());  // nothing written,
    EXPECT_TRUE(rig.Offsets(2).empty());  // nothing erased
    EXPECT_EQ(rig.FlashStore(), spi);
    EXPECT_FALSE(rig.Printed("Spi header mismatch..!!, Use the eMMC default NVRAM date to Nvram memory base..."));
    EXPECT_EQ(rig.Printed(kUnread), !c.keepsSpi);
    auto memory = rig.Memory(kNvramBase, kStoreSize);
    auto expected = c.keepsSpi ? spi : emmc;
    for (auto page : c.zeroPages) std::fill_n(expected.begin() + page * 0x1000, 0x1000, 0xFF);
    EXPECT_EQ(memory, expected);
    auto hob = UnreadHob(rig);
    ASSERT_EQ(hob.has_value(), c.reason.has_value());
    if (hob) {
      EXPECT_EQ(hob->Reason, *c.reason);
      EXPECT_EQ(hob->FirstUnreadPage, *c.first);
      EXPECT_EQ(hob->UnreadPages, *c.pages);
    }
  }
}

// A rebuild whose mailbox stays busy from one of its erases on: the later
// requests give up at once, the reset is not written into the busy mailbox,
// and DXE is told that the flash does not hold the image in memory.
TEST(SyncNvram, ARebuildWhoseMailboxNeverFreesRequestsNoResetAndSaysSo) {
  PeiRig rig({}, Store(), [](BoardConfig& config) {
    config.faults.push_back(
        FaultPlan::FromJson({{"point", "mailbox.busy"}, {"command", 0xE2}, {"sub", 2}, {"nth", 5}, {"forever", true}}));
  });
  auto end = rig.PlatformPei();
  EXPECT_FALSE(end.has_value());
  EXPECT_FALSE(rig.ResetRequested());
  EXPECT_TRUE(rig.Printed("The system controller did not free the mailbox: no reset was requested"));
  EXPECT_EQ(rig.Memory(kNvramBase, kStoreSize), Store());
  for (const auto& fault : rig.platform().FaultReports()) ADD_FAILURE() << fault.who << ": " << fault.what;
  auto hob = UnreadHob(rig);
  ASSERT_TRUE(hob.has_value());
  EXPECT_EQ(hob->Reason, NVRAM_UNWRITTEN);
  EXPECT_EQ(hob->UnreadPages, 31u);
}

TEST(SyncNvram, TheStockBoardHandsOffAfterItsFirstSpiReadIsRefusedOrNeverCompletes) {
  auto bootOnce = [](const char* point) {
    BoardConfig config = PresetBoard(*FindPreset("stock"));
    if (point) config.faults.push_back(FaultPlan::FromJson({{"point", point}, {"command", 0xE2}, {"sub", 0}, {"count", 1}}));
    Board board(config);
    auto boots = board.Run(1);
    EXPECT_EQ(boots.size(), 1u);
    EXPECT_EQ(boots.at(0).end, EndKind::Handoff) << boots.at(0).text;
    return std::vector<std::uint8_t>(board.Flash().Bytes().begin(), board.Flash().Bytes().end());
  };
  auto clean = bootOnce(nullptr);
  for (const char* point : {"mailbox.error", "mailbox.no-completion"}) {
    SCOPED_TRACE(point);
    // The retry read the store: the boot kept it and ran as without the fault.
    EXPECT_TRUE(bootOnce(point) == clean);
  }
}

// When PEI cannot read the SPI store at all, the boot runs from the eMMC
// default in memory; the variables the firmware then sets must not be
// written over the flash store nobody read.
TEST(SyncNvram, AStoreNobodyReadIsNotWrittenByTheVariablesOfThatBoot) {
  BoardConfig config = PresetBoard(*FindPreset("stock"));
  config.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.error"}, {"command", 0xE2}, {"sub", 0}, {"count", 5}}));
  Board board(config);
  const std::vector<std::uint8_t> before(board.Flash().Bytes().begin(), board.Flash().Bytes().end());
  auto boots = board.Run(1);
  ASSERT_EQ(boots.size(), 1u);
  EXPECT_EQ(boots[0].end, EndKind::Handoff) << boots[0].text;
  EXPECT_EQ(board.Tracer().Count("nvram", "unread"), 1u);
  EXPECT_GE(board.Tracer().Count("nvram", "refused"), 1u);  // the firmware's RpmbData
  EXPECT_TRUE(std::vector<std::uint8_t>(board.Flash().Bytes().begin(), board.Flash().Bytes().end()) == before);
}

TEST(SyncNvram, SettingsRecordCarriesEachTokenInItsField) {
  static std::size_t pointerSize;
  auto adjust = [](BoardConfig& config) {
    for (std::uint64_t token = 3; token <= 32; ++token) {
      auto& value = config.pcds[token];
      if (value.type == PcdType::Pointer) {
        value.buffer.resize(pointerSize);
        for (std::size_t i = 0; i < pointerSize; ++i) value.buffer[i] = static_cast<std::uint8_t>(0xA0 + i);
      } else {
        value.value = value.type == PcdType::U8 ? 0x80 + token : 0x11000000 * (token % 15) + 0x10203 * token;
      }
    }
  };
  for (std::size_t size : {40, 8}) {
    SCOPED_TRACE(size);
    pointerSize = size;
    auto store = Store();
    PeiRig rig(store, store, adjust);
    EXPECT_FALSE(rig.PlatformPei());
    BoardConfig expected = PresetBoard(*FindPreset("stock"));
    adjust(expected);
    auto record = rig.board().Controller().LastRecord();
    EXPECT_EQ(record, SettingsRecordOf(expected.pcds));
    ASSERT_EQ(record.size(), 128u);
    EXPECT_EQ(record[0x00], 0x80 + 12);  // token 12, a byte
    std::uint32_t token3 = record[0x08] | record[0x09] << 8 | record[0x0A] << 16 | record[0x0B] << 24;
    EXPECT_EQ(token3, expected.pcds[PCD_TOKEN_SETTINGS_FIRST].value);
    EXPECT_EQ(record[0x02], 0);  // padding
    EXPECT_EQ(record[0x60], 0xA0);
    // The pointer field takes the first 32 bytes, or as many as the token has.
    EXPECT_EQ(record[0x60 + std::min<std::size_t>(size, 32) - 1], 0xA0 + std::min<std::size_t>(size, 32) - 1);
    if (size < 32) {
      EXPECT_EQ(record[0x60 + size], 0);
    }
    // Sent once, from the shared buffer.
    ASSERT_EQ(rig.Spi(3).size(), 1u);
    EXPECT_EQ(rig.Spi(3)[0].source, IPC_SHARED_BUFFER);
  }
}

}  // namespace
}  // namespace vboard::test
