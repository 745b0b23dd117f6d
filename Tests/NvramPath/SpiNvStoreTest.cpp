// The SPI variable store driver against the system controller and flash
// models: what each member sends to the flash for each kind of request, and
// what it leaves in memory and in the flash.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include <Platform/SpiNvStore.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/ImageLoader.h"
#include "Core/IoBus.h"
#include "Core/PeiServices.h"
#include "Devices/SpiNorFlash.h"
#include "Support/BoardRig.h"
#include "Support/HobWalk.h"

namespace vboard {
namespace {

// Each test builds a board, takes the driver's protocol from it, and compares three views of one
// request: the SPI commands sent since the last Mark, the memory copy, and the flash bytes. Faults
// and HOB settings go into the board's configuration before the driver runs, so each scenario
// needs a new Rig. Mark is called just before the request under test, which keeps start-up traffic
// out of the counts. Expected offsets rest on one mapping: offset k in the memory copy belongs to
// flash offset 0x2000 + k, as long as k is inside the store's 0x1F000-byte window.
const EFI_GUID kStoreGuid = SPI_NV_STORE_PROTOCOL_GUID;
const EFI_GUID kHobGuid = NVRAM_HOB_GUID;
constexpr std::uint32_t kSub_Read = 0, kSub_Write = 1, kSub_Erase = 2;

struct Rig : test::BoardRig {
  // `adjust` is a plain function pointer, so the lambdas passed here cannot capture; a test that
  // needs a local value in one has to go through a static.
  explicit Rig(void (*adjust)(BoardConfig&) = nullptr) : BoardRig({"SpiNvStore"}, adjust) {}
  SPI_NV_STORE_PROTOCOL* store() { return Protocol<SPI_NV_STORE_PROTOCOL>(kStoreGuid); }
  // Takes an offset into the memory copy, while Flash takes an absolute flash offset:
  // Memory(0x8000, n) pairs with Flash(0xA000, n).
  std::vector<std::uint8_t> Memory(std::uint64_t k, std::size_t n) { return platform().Memory().ReadBytes(NVRAM_MEMORY_BASE + k, n); }
  std::vector<std::uint8_t> Flash(std::uint64_t offset, std::size_t n) {
    auto bytes = board().Flash().Bytes();
    // Returns a copy, so a snapshot taken before a request stays unchanged when the flash is
    // written.
    return {bytes.begin() + offset, bytes.begin() + offset + n};
  }
  EFI_STATUS Write(std::uint64_t k, std::vector<std::uint8_t> data) {
    return store()->Write(store(), NvAddress(k), static_cast<UINT32>(data.size()), data.data());
  }
  // Keeps the commands in the order sent. The flash offset is in `destination` for a write, but in
  // `source` for a read or an erase.
  std::vector<test::SpiCommand> Of(std::uint32_t sub) {
    std::vector<test::SpiCommand> out;
    for (auto& c : SpiSince()) {
      if (c.sub == sub) out.push_back(c);
    }
    return out;
  }
};

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  // The sum is cut to 8 bits, so seed 0x41 gives 0x41, 0x4E, 0x5B and so on. Neighbouring bytes
  // always differ, which exposes a transfer shifted by one byte; the sequence repeats after 256
  // bytes.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13);
  return v;
}

TEST(SpiNvStore, PublishesItsInterfaceWithTheFirstBytesOfTheNvramHob) {
  Rig rig;
  auto* store = rig.store();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Signature, SPI_NV_STORE_SIGNATURE);
  EXPECT_NE(store->EraseBlocks, nullptr);
  EXPECT_NE(store->Write, nullptr);
  EXPECT_NE(store->FlushAll, nullptr);
  const std::uint8_t* hob = nullptr;
  for (auto* h : test::WalkHobs(rig.platform().Pei().HobList(), 0x10000)) {
    auto* guidHob = reinterpret_cast<EFI_HOB_GUID_TYPE*>(h);
    if (h->HobType == EFI_HOB_TYPE_GUID_EXTENSION && std::memcmp(&guidHob->Name, &kHobGuid, 16) == 0) {
      // Points at the HOB's generic header, not at the data behind the GUID, because the driver's
      // copy is compared from the header on.
      hob = reinterpret_cast<const std::uint8_t*>(h);
    }
  }
  ASSERT_NE(hob, nullptr);
  EXPECT_EQ(std::memcmp(store->NvramHobCopy, hob, NVRAM_HOB_COPY_SIZE), 0);
}

TEST(SpiNvStore, HobModeOneInstallsNothingAndHobNvSizeZeroFlushesNothing) {
  // One board at a time: a 32-bit host has no room for three boards' RAM.
  {
    Rig none([](BoardConfig& c) { c.nvramHob.mode = 1; });
    EXPECT_EQ(none.store(), nullptr);
    const auto* image = none.platform().Images().Find("SpiNvStore");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->entryStatus, EFI_SUCCESS);
  }
  {
    Rig empty([](BoardConfig& c) { c.nvramHob.nvSize = 0; });
    empty.Mark();
    EXPECT_EQ(empty.store()->FlushAll(empty.store()), EFI_SUCCESS);
    EXPECT_TRUE(empty.SpiSince().empty());
  }
  // Without the HOB the store is the default NVRAM_STORE_SIZE bytes: 31 pages.
  Rig bare([](BoardConfig& c) { c.nvramHob.present = false; });
  bare.Mark();
  EXPECT_EQ(bare.store()->FlushAll(bare.store()), EFI_SUCCESS);
  auto writes = bare.Of(kSub_Write);
  ASSERT_EQ(writes.size(), 31u);
  EXPECT_EQ(writes.front().destination, 0x2000u);
  EXPECT_EQ(writes.back().destination, 0x2000u + 30 * 0x1000);
  EXPECT_TRUE(bare.Of(kSub_Read).empty());  // no read-back
}

TEST(SpiNvStore, AStoreTheEarlySelectionCouldNotReadIsNeverFlushedOverTheFlash) {
  // count 0: every SPI read fails; count 1: only the first, whose retry works.
  for (int count : {0, 1}) {
    SCOPED_TRACE(count);
    // Static because the configuration lambda below cannot capture the loop variable; it is set
    // again before each Rig is built.
    static int failing;
    failing = count;
    Rig rig([](BoardConfig& c) {
      // The PEI module has to run here, since its reading of the store is what decides whether the
      // later flush is allowed.
      c.peiImages = {"SpiNvStorePei"};
      c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.error"}, {"command", 0xE2}, {"sub", 0}, {"count", failing}}));
    });
    auto flash = rig.Flash(SPI_NVRAM_OFFSET, NVRAM_STORE_SIZE);
    rig.Mark();
    EXPECT_EQ(rig.store()->FlushAll(rig.store()), count == 0 ? EFI_NOT_READY : EFI_SUCCESS);
    // With one failed read the retry gets the store, so the flush goes ahead with 0x1F000 / 0x1000
    // = 31 page writes.
    EXPECT_EQ(rig.Of(kSub_Write).size(), count == 0 ? 0u : NVRAM_STORE_SIZE / 0x1000);
    if (count == 0) {
      EXPECT_EQ(rig.Flash(SPI_NVRAM_OFFSET, NVRAM_STORE_SIZE), flash);
    }
  }
}

// One write of at most 256 bytes and the single transfer it must cause. The start is rounded down
// and the end up to an even offset: two bytes at 0x8101 end at 0x8103, so the transfer covers
// 0x8100 to 0x8104, four bytes, at flash offset 0xA100.
struct SmallCase {
  const char* name;
  std::uint64_t k;     // offset of the write from the memory copy's base
  std::size_t size;
  std::uint32_t spiOffset;
  std::uint32_t length;
  std::uint64_t fedFrom;  // offset of the first transferred byte from the base
};

class SmallWrite : public ::testing::TestWithParam<SmallCase> {};

TEST_P(SmallWrite, TransfersAreTwoByteAlignedFromTheMemoryCopy) {
  const auto& c = GetParam();
  Rig rig;
  auto data = Pattern(c.size, 0x41);
  rig.Mark();
  ASSERT_EQ(rig.Write(c.k, data), EFI_SUCCESS);
  auto writes = rig.Of(kSub_Write);
  auto reads = rig.Of(kSub_Read);
  ASSERT_EQ(writes.size(), 1u);
  // A single read shows that the first read-back matched; a mismatch would start another round of
  // write and read.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(writes[0].source, IPC_SHARED_BUFFER);  // always the shared buffer's physical address
  EXPECT_EQ(writes[0].destination, c.spiOffset);
  EXPECT_EQ(writes[0].length, c.length);
  EXPECT_EQ(reads[0].source, c.spiOffset);
  EXPECT_EQ(reads[0].length, c.length);
  EXPECT_EQ(rig.Memory(c.k, c.size), data);
  // The flash holds what the memory copy holds over the whole transfer.
  EXPECT_EQ(rig.Flash(c.spiOffset, c.length), rig.Memory(c.fedFrom, c.length));
}

INSTANTIATE_TEST_SUITE_P(
    SpiNvStore, SmallWrite,
    // Offsets in the erased part of the store (past the stock store's entries).
    ::testing::Values(SmallCase{"OneByteAtOdd", 0x8101, 1, 0xA100, 2, 0x8100},
                      SmallCase{"TwoBytesAtOdd", 0x8101, 2, 0xA100, 4, 0x8100},
                      SmallCase{"ThreeBytesAtEven", 0x8100, 3, 0xA100, 4, 0x8100},
                      SmallCase{"TwoBytesAtEven", 0x8100, 2, 0xA100, 2, 0x8100},
                      SmallCase{"LargestSmall", 0x8200, 256, 0xA200, 256, 0x8200},
                      SmallCase{"LastBytesOfTheWindow", 0x1EFFE, 2, 0x20FFE, 2, 0x1EFFE},
                      // Above the window the offset is the distance from the base, unshifted.
                      SmallCase{"PastTheWindowIsNotShifted", NVRAM_STORE_SIZE, 2, NVRAM_STORE_SIZE, 2, NVRAM_STORE_SIZE}),
    [](const auto& info) { return std::string(info.param.name); });

// Ranges the store refuses before it touches memory or flash: below the
// memory copy, wrapping, or reaching flash outside the store's blocks.
struct RefusedCase {
  const char* name;
  bool erase;               // EraseBlocks, else Write
  // Signed, so that a case can name an address below the memory copy.
  std::int64_t k;           // Address - NvBase
  // Cast to UINT32 for the call. The wrapping cases use this: 0x100 + 0xFFFFFF80 is 0x80 in 32
  // bits, an end that lies before the start.
  std::uint64_t size;
  bool nullBuffer = false;
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, NeitherMemoryNorFlashChanges) {
  const auto& c = GetParam();
  Rig rig;
  // Snapshots the whole flash, not just the store, so that a stray write to another region also
  // shows.
  auto flash = rig.Flash(0, rig.board().Flash().Bytes().size());
  auto copy = rig.Memory(0, NVRAM_STORE_SIZE);
  auto address = static_cast<std::uintptr_t>(static_cast<std::int64_t>(rig.NvAddress(0)) + c.k);
  // An erase takes no data, and the wrapping write would need almost 4 GiB, so both get 16 bytes.
  // That holds only while the driver refuses the range before it reads the buffer.
  std::vector<std::uint8_t> data(c.erase || c.size > 0x100000 ? 16 : c.size, 0x00);
  rig.Mark();
  auto size = static_cast<UINT32>(c.size);
  EFI_STATUS status = c.erase ? rig.store()->EraseBlocks(rig.store(), address, size)
                              : rig.store()->Write(rig.store(), address, size, c.nullBuffer ? nullptr : data.data());
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.CommandsSince(), 0u);
  EXPECT_EQ(rig.Memory(0, NVRAM_STORE_SIZE), copy);
  EXPECT_EQ(rig.Flash(0, flash.size()), flash);
}

constexpr std::int64_t kStoreEnd = NVRAM_STORE_SIZE;  // first address past the window
// This is 0x21000. Offsets from 0x1F000 up to here are past the window, yet unshifted they still
// land in the store's own flash blocks, which is why SmallWrite expects two bytes at 0x1F000 to be
// accepted.
constexpr std::int64_t kFlashBlocksEnd = SPI_NVRAM_OFFSET + NVRAM_STORE_SIZE;  // unshifted: past the store's blocks

// Most ranges miss by little, to pin the limits: the write at 0x1EF00 of 0x200 bytes ends at
// 0x1F100, past the window's end at 0x1F000, and the unaligned erase from 0x1EFF0 ends at 0x1F010,
// which would take in one more whole block.
INSTANTIATE_TEST_SUITE_P(
    SpiNvStore, Refused,
    ::testing::Values(RefusedCase{"WriteBelowTheCopy", false, -0x1000, 2},
                      RefusedCase{"BlockWriteJustBelowTheCopy", false, -1, 0x200},
                      RefusedCase{"WriteThatWraps", false, 0x100, 0xFFFFFF80},
                      RefusedCase{"WritePastTheLastStoreBlock", false, kStoreEnd - 0x100, 0x200},
                      RefusedCase{"WriteIntoTheIdentityBackup", false, IDENTITY_BACKUP_AREA_BASE, 2},
                      RefusedCase{"WriteToTheLastFlashBlock", false, static_cast<std::int64_t>(SpiNorFlash::kDefaultSize) - 0x1000, 2},
                      RefusedCase{"WriteJustPastTheStoreBlocks", false, kFlashBlocksEnd, 2},
                      // Unshifted past the window, its pages would lie past the copy.
                      RefusedCase{"BlockWritePastTheWindow", false, kStoreEnd, 0x1000},
                      RefusedCase{"WriteFromNoBuffer", false, 0x8100, 4, true},
                      RefusedCase{"EraseBelowTheCopy", true, -0x1000, 0x1000},
                      RefusedCase{"EraseThatWraps", true, 0x1000, 0xFFFFF000},
                      RefusedCase{"EraseAcrossTheWindowEnd", true, kStoreEnd - 0x1000, 0x2000},
                      RefusedCase{"UnalignedEraseIntoTheNextBlock", true, kStoreEnd - 0x10, 0x20},
                      RefusedCase{"EraseOfTheIdentityBackup", true, IDENTITY_BACKUP_AREA_BASE, 0x1000},
                      RefusedCase{"EraseJustPastTheStoreBlocks", true, kFlashBlocksEnd, 0x1000}),
    [](const auto& info) { return std::string(info.param.name); });

// Counterpart of the refusals above: a range that ends exactly at the window's end is accepted.
// Offset 0x1E000 maps to flash block 0x20000.
TEST(SpiNvStore, TheStoresLastBlockIsStillItsOwn) {
  Rig rig;
  rig.Mark();
  ASSERT_EQ(rig.store()->EraseBlocks(rig.store(), rig.NvAddress(NVRAM_STORE_SIZE - 0x1000), 0x1000), EFI_SUCCESS);
  ASSERT_EQ(rig.Of(kSub_Erase).size(), 1u);
  EXPECT_EQ(rig.Of(kSub_Erase)[0].source, SPI_NVRAM_OFFSET + NVRAM_STORE_SIZE - 0x1000);
  auto data = Pattern(0x1000, 4);
  rig.Mark();
  EXPECT_EQ(rig.Write(NVRAM_STORE_SIZE - 0x1000, data), EFI_SUCCESS);
  EXPECT_EQ(rig.Flash(SPI_NVRAM_OFFSET + NVRAM_STORE_SIZE - 0x1000, 0x1000), data);
}

TEST(SpiNvStore, AWriteOfMoreThan256BytesRewritesWholeBlocksFromMemory) {
  Rig rig;
  // One byte more than the largest small write. From 0x8F80 the data end at 0x9081, so they touch
  // the pages at 0x8000 and 0x9000, and each is sent whole.
  auto data = Pattern(257, 7);
  rig.Mark();
  ASSERT_EQ(rig.Write(0x8F80, data), EFI_SUCCESS);  // spans blocks 10 and 11
  auto writes = rig.Of(kSub_Write);
  auto reads = rig.Of(kSub_Read);
  ASSERT_EQ(writes.size(), 2u);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(writes[0].destination, 0xA000u);
  EXPECT_EQ(writes[1].destination, 0xB000u);
  EXPECT_EQ(writes[0].length + writes[1].length, 8192u);
  EXPECT_EQ(rig.Flash(0xA000, 0x2000), rig.Memory(0x8000, 0x2000));
}

TEST(SpiNvStore, EraseSetsOnlyTheGivenBytesInMemoryButWholeBlocksInFlash) {
  Rig rig;
  auto before = rig.Memory(0, 0x10);
  rig.Mark();
  ASSERT_EQ(rig.store()->EraseBlocks(rig.store(), rig.NvAddress(0x10), 0x20), EFI_SUCCESS);
  auto erases = rig.Of(kSub_Erase);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(erases[0].source, 0x2000u);
  EXPECT_EQ(erases[0].length, 0x1000u);
  EXPECT_EQ(rig.Memory(0, 0x10), before);  // outside the range: unchanged in memory
  EXPECT_EQ(rig.Memory(0x10, 0x20), std::vector<std::uint8_t>(0x20, 0xFF));
  EXPECT_EQ(rig.Flash(0x2000, 0x1000), std::vector<std::uint8_t>(0x1000, 0xFF));
  // Depends on the store's first 16 bytes not being all 0xFF before the erase.
  EXPECT_NE(rig.Flash(0x2000, 0x10), before);  // so memory and flash now differ there

  rig.Mark();
  // Start and end are both on a block boundary, so the range holds no block.
  EXPECT_EQ(rig.store()->EraseBlocks(rig.store(), rig.NvAddress(0x1000), 0), EFI_SUCCESS);
  EXPECT_TRUE(rig.Of(kSub_Erase).empty());
  // Also empty, but unaligned: the start rounds down to 0x1000 and the end up to 0x2000, which
  // makes one block, at flash offset 0x3000. The count of one below includes the aligned call, as
  // there is no new Mark between them.
  EXPECT_EQ(rig.store()->EraseBlocks(rig.store(), rig.NvAddress(0x1008), 0), EFI_SUCCESS);
  ASSERT_EQ(rig.Of(kSub_Erase).size(), 1u);
  EXPECT_EQ(rig.Of(kSub_Erase)[0].source, 0x3000u);
}

TEST(SpiNvStore, WriteOfNothingTouchesNeitherMemoryNorFlash) {
  Rig rig;
  auto before = rig.Memory(0, 0x100);
  rig.Mark();
  // Address 0 and a null buffer would each be refused with a nonzero size, so the zero length has
  // to be accepted before either is checked.
  EXPECT_EQ(rig.store()->Write(rig.store(), 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.CommandsSince(), 0u);
  EXPECT_EQ(rig.Memory(0, 0x100), before);
}

TEST(SpiNvStore, AFlashThatNeverVerifiesFailsAfterFourRoundsAndMemoryKeepsTheData) {
  Rig rig([](BoardConfig& c) {
    // A count of 0 means the fault never runs out, so each read-back differs from what was written
    // and all four rounds are used up.
    c.faults.push_back(FaultPlan::FromJson({{"point", "spi.read"}, {"count", 0}, {"mode", "corrupt"}}));
  });
  auto data = Pattern(16, 3);
  rig.Mark();
  EXPECT_EQ(rig.Write(0x8300, data), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.Of(kSub_Write).size(), 4u);
  EXPECT_EQ(rig.Of(kSub_Read).size(), 4u);
  // The memory copy is updated before the flash and is not rolled back on failure, so after this
  // error the two may differ.
  EXPECT_EQ(rig.Memory(0x8300, 16), data);
}

TEST(SpiNvStore, ABlockThatNeverVerifiesIsGivenUpAndTheOthersAreWritten) {
  // Three blocks; the reads of the second block (reads 2 to 5) come back altered.
  Rig rig([](BoardConfig& c) {
    // Read 1 checks the first block, reads 2 to 5 are the four rounds of the second, and read 6
    // checks the third. Any additional read by the driver would move the fault to another block.
    c.faults.push_back(FaultPlan::FromJson({{"point", "spi.read"}, {"nth", 2}, {"count", 4}, {"mode", "corrupt"}}));
  });
  auto data = Pattern(3 * 4096, 9);
  rig.Mark();
  EXPECT_EQ(rig.Write(0x8000, data), EFI_DEVICE_ERROR);
  auto writes = rig.Of(kSub_Write);
  ASSERT_EQ(writes.size(), 6u);  // 1 + 4 + 1
  EXPECT_EQ(writes.front().destination, 0xA000u);
  EXPECT_EQ(writes[1].destination, 0xB000u);
  EXPECT_EQ(writes[4].destination, 0xB000u);
  EXPECT_EQ(writes.back().destination, 0xC000u);
  // The error is returned at the end, not at the failed block: the third block still reaches the
  // flash.
  EXPECT_EQ(rig.Flash(0xC000, 0x1000), rig.Memory(0xA000, 0x1000));
}

TEST(SpiNvStore, AFailingRequestIsSentFiveTimesInEachOfTheFourRounds) {
  // The first write succeeds and leaves its completion flag set, so the
  // failing ones that follow do not wait for it.
  Rig rig([](BoardConfig& c) {
    c.faults.push_back(
        FaultPlan::FromJson({{"point", "mailbox.error"}, {"nth", 2}, {"count", 0}, {"command", 0xE2}, {"sub", 1}}));
  });
  ASSERT_EQ(rig.Write(0x8500, Pattern(2, 5)), EFI_SUCCESS);
  rig.Mark();
  // Four rounds of five sends give the 20 writes below. Each round still reads back once after its
  // sends have failed, hence four reads, and the mismatch with the unwritten flash starts the next
  // round.
  EXPECT_EQ(rig.Write(0x8400, Pattern(4, 1)), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.Of(kSub_Write).size(), 20u);
  EXPECT_EQ(rig.Of(kSub_Read).size(), 4u);
}

// A read-back the controller refuses delivers nothing: the shared buffer
// still holds the bytes staged for the write, which compare equal to
// themselves once their first four bytes (which a failed read leaves 0xFF)
// are 0xFF. Such a write is not verified, whether or not the program
// reached the flash.
struct UnverifiedCase {
  const char* name;
  std::size_t size;
  bool programIgnored;
};

class Unverified : public ::testing::TestWithParam<UnverifiedCase> {};

TEST_P(Unverified, AWriteWhoseReadBacksAllFailIsADeviceError) {
  static bool ignored;
  ignored = GetParam().programIgnored;
  Rig rig([](BoardConfig& c) {
    c.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.error"}, {"count", 0}, {"command", 0xE2}, {"sub", 0}}));
    if (ignored) c.faults.push_back(FaultPlan::FromJson({{"point", "spi.program"}, {"count", 0}, {"mode", "ignore"}}));
  });
  auto data = Pattern(GetParam().size, 0x40);
  std::fill(data.begin(), data.begin() + 4, 0xFF);
  auto flashBefore = rig.Flash(0xA000, data.size());
  EXPECT_EQ(rig.Write(0x8000, data), EFI_DEVICE_ERROR);
  EXPECT_EQ(rig.Memory(0x8000, data.size()), data);
  if (GetParam().programIgnored) {
    EXPECT_EQ(rig.Flash(0xA000, data.size()), flashBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, Unverified,
                         ::testing::Values(UnverifiedCase{"SmallNeverProgrammed", 6, true},
                                           UnverifiedCase{"SmallProgrammed", 6, false},
                                           UnverifiedCase{"BlockNeverProgrammed", 4096, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard
