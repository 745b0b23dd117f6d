// The store at OS runtime: the pointers the driver converts at the
// virtual-address change, the lock handshake with the OS's mailbox users,
// and a variable the OS writes reaching the flash and the next boot.
#include <gtest/gtest.h>
#include <Platform/IdentityBackup.h>
#include <Platform/PlatformMemoryMap.h>

#include <Platform/SpiNvStore.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Board/Storage/NvramImage.h"
#include "Core/BootEnd.h"
#include "Core/IoBus.h"
#include "Core/RuntimeServices.h"
#include "Core/Variables.h"
#include "Support/BoardRig.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

const EFI_GUID kStoreGuid = SPI_NV_STORE_PROTOCOL_GUID;
const EFI_GUID kVendor = IDENTITY_VARIABLE_GUID;

struct Rig : test::BoardRig {
  explicit Rig(void (*adjust)(BoardConfig&) = nullptr) : BoardRig({"SpiNvStore"}, adjust) {}
  SPI_NV_STORE_PROTOCOL* store() { return Protocol<SPI_NV_STORE_PROTOCOL>(kStoreGuid); }
  std::vector<const TraceEvent*> LockWrites() { return board().Tracer().Find("ipc-lock", "write"); }
};

TEST(SpiNvStoreRuntime, ConvertsItsPointersAndWritesThroughVirtualAddresses) {
  Rig rig;
  auto* store = rig.store();
  rig.board().RunBds();
  rig.board().RunExitBootServices();
  auto& p = rig.platform();
  auto hobField = [&](unsigned offset) {
    std::uint32_t value;
    std::memcpy(&value, store->NvramHobCopy + offset, sizeof value);
    return value;
  };
  const std::uint32_t hobBefore[2] = {hobField(NVRAM_HOB_ADDRESS0_OFFSET), hobField(NVRAM_HOB_ADDRESS1_OFFSET)};
  ASSERT_EQ(p.Runtime().EnterVirtualMode(), EFI_SUCCESS);
  p.Memory().RevokePhysicalView();

  // The HOB copy's 32-bit address fields convert in place, as on the board:
  // the runtime RAM has 32-bit virtual addresses; an address outside every
  // runtime range keeps its value.
  EXPECT_EQ(hobBefore[0], NVRAM_MEMORY_BASE);
  const std::uint32_t hobAfter[2] = {hobField(NVRAM_HOB_ADDRESS0_OFFSET), hobField(NVRAM_HOB_ADDRESS1_OFFSET)};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hobAfter[i], p.Memory().ConvertToVirtual(hobBefore[i]).value_or(hobBefore[i])) << i;
  }
  EXPECT_NE(hobAfter[0], hobBefore[0]);

  // The memory copy, the shared buffer and the verification buffer were
  // converted by the store, each to the virtual form of its physical address.
  auto converted = [&](PhysAddr phys) {
    for (const auto& c : p.Runtime().Conversions()) {
      if (c.who == "SpiNvStore" && p.Memory().PhysicalOfPointer(reinterpret_cast<void*>(c.before)) == phys &&
          c.status == EFI_SUCCESS) {
        return p.Memory().IsVirtualViewPointer(reinterpret_cast<void*>(c.after));
      }
    }
    return false;
  };
  EXPECT_TRUE(converted(NVRAM_MEMORY_BASE));
  EXPECT_TRUE(converted(IPC_SHARED_BUFFER));
  EXPECT_TRUE(converted(0x200000));
  // Its member pointers are its own code: converted in place.
  std::size_t members = 0;
  for (const auto& c : p.Runtime().Conversions()) {
    // Through uintptr_t: gcc sign-extends a 32-bit pointer cast straight to a
    // 64-bit integer.
    if (c.who == "SpiNvStore" && (c.before == reinterpret_cast<std::uintptr_t>(store->Write) ||
                                  c.before == reinterpret_cast<std::uintptr_t>(store->EraseBlocks) ||
                                  c.before == reinterpret_cast<std::uintptr_t>(store->FlushAll))) {
      EXPECT_EQ(c.status, EFI_SUCCESS);
      ++members;
    }
  }
  EXPECT_EQ(members, 3u);

  // A write at runtime through the virtual address of the memory copy.
  auto virtualCopy = *p.Memory().ConvertToVirtual(NVRAM_MEMORY_BASE + 0x9000);
  std::uint8_t data[4] = {1, 2, 3, 4};
  rig.Mark();
  EXPECT_EQ(store->Write(store, static_cast<UINTN>(virtualCopy), 4, data), EFI_SUCCESS);
  ASSERT_EQ(rig.SpiSince().size(), 2u);
  EXPECT_EQ(rig.SpiSince()[0].destination, 0x2000u + 0x9000);
  auto flash = rig.board().Flash().Bytes();
  EXPECT_EQ(std::vector<std::uint8_t>(flash.begin() + 0xB000, flash.begin() + 0xB004), std::vector<std::uint8_t>(data, data + 4));
  // Nothing went through a physical address of a runtime range.
  EXPECT_TRUE(p.Memory().TakeRevokedAccesses().empty());
  for (const auto& f : p.FaultReports()) ADD_FAILURE() << f.who << ": " << f.what;
}

std::uint8_t* LockByte(Rig& rig, unsigned index) {
  return rig.platform().Memory().DevicePointer(rig.board().IpcLock()->Address() + index);
}

TEST(SpiNvStoreRuntime, NoHandshakeBeforeReadyToBootNorWithoutTheLockProtocol) {
  Rig rig([](BoardConfig& c) { c.ipcLock.install = true; });
  std::uint8_t data[2] = {7, 7};
  auto* store = rig.store();
  ASSERT_EQ(store->Write(store, rig.NvAddress(0x9000), 2, data), EFI_SUCCESS);
  EXPECT_TRUE(rig.LockWrites().empty());  // the lock is looked up at ready-to-boot

  Rig without;
  without.board().RunBds();
  ASSERT_EQ(without.store()->Write(without.store(), without.NvAddress(0x9000), 2, data), EFI_SUCCESS);
  EXPECT_TRUE(without.LockWrites().empty());
}

TEST(SpiNvStoreRuntime, WithLockModeOtherThanOneTheFirmwareNeverWaitsButRaisesFwPending) {
  Rig rig([](BoardConfig& c) {
    c.ipcLock = {.install = true, .lockMode = 0, .fwPending = 1, .clearsPending = false};
  });
  rig.board().RunBds();
  std::uint8_t data[2] = {9, 9};
  ASSERT_EQ(rig.store()->Write(rig.store(), rig.NvAddress(0x9000), 2, data), EFI_SUCCESS);
  // FwBusy up, FwPending up after the request, FwBusy down: per request.
  std::vector<std::string> pattern;
  for (auto* e : rig.LockWrites()) pattern.push_back(e->S("byte") + "=" + std::to_string(e->U("value")));
  ASSERT_GE(pattern.size(), 3u);
  EXPECT_EQ(pattern[0], "FwBusy=1");
  EXPECT_EQ(pattern[1], "FwPending=1");
  EXPECT_EQ(pattern[2], "FwBusy=0");
  EXPECT_EQ(*LockByte(rig, 4), 1);
}

TEST(SpiNvStoreRuntime, InLockModeOneTheFirmwareWaitsUntilTheOtherSideClearsFwPending) {
  Rig rig([](BoardConfig& c) {
    c.ipcLock = {.install = true, .lockMode = 1, .fwPending = 1, .clearsPending = false};
  });
  rig.board().RunBds();
  auto* busy = LockByte(rig, 2);
  auto* pending = LockByte(rig, 4);
  // The other user of the mailbox, on its own processor: once the firmware
  // has begun a request (FwBusy raised) while FwPending is set, it finishes
  // its own work a little later (in host time, while the firmware spins)
  // and hands the mailbox back. Handing it back before the firmware has
  // looked would test the other path, however busy the host is.
  std::atomic<bool> done{false};
  std::jthread other([&] {
    bool begun = false;
    while (!done) {
      begun = begun || std::atomic_ref<std::uint8_t>(*busy).load() != 0;
      if (begun && std::atomic_ref<std::uint8_t>(*pending).load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::atomic_ref<std::uint8_t>(*pending).store(0);
      }
      std::this_thread::yield();
    }
  });
  std::uint8_t data[2] = {5, 6};
  rig.Mark();
  EFI_STATUS status = rig.store()->Write(rig.store(), rig.NvAddress(0x9000), 2, data);
  done = true;
  other.join();
  EXPECT_EQ(status, EFI_SUCCESS);
  // The firmware stood back (FwBusy down) before its first request, and the
  // request ran with FwBusy raised again.
  auto writes = rig.LockWrites();
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0]->S("byte") + std::to_string(writes[0]->U("value")), "FwBusy1");
  EXPECT_EQ(writes[1]->S("byte") + std::to_string(writes[1]->U("value")), "FwBusy0");
  EXPECT_EQ(writes[2]->S("byte") + std::to_string(writes[2]->U("value")), "FwBusy1");
  auto commands = rig.board().Tracer().Find("mailbox", "command");
  ASSERT_FALSE(commands.empty());
  EXPECT_LT(writes[1]->t_us, commands.front()->t_us);
  EXPECT_EQ(rig.SpiSince().size(), 2u);  // the write and its read-back, each after a hand-over
}

TEST(SpiNvStoreRuntime, AnOtherSideThatNeverHandsOverEndsTheBootAsAHang) {
  Rig rig([](BoardConfig& c) {
    c.platform.livelockWindowNs = 20'000'000;
    c.ipcLock = {.install = true, .lockMode = 1, .fwPending = 1, .clearsPending = false};
  });
  rig.board().RunBds();
  std::uint8_t data[2] = {5, 6};
  try {
    rig.store()->Write(rig.store(), rig.NvAddress(0x9000), 2, data);
    FAIL() << "the write returned";
  } catch (const BootEnded& end) {
    EXPECT_EQ(end.kind, EndKind::Hang);
    EXPECT_EQ(end.requester, "SpiNvStore");
  }
}

TEST(NvramAcrossBoots, AVariableTheOsSetsAtRuntimeLandsInFlashAndComesBackAtTheNextBoot) {
  auto dir = std::filesystem::temp_directory_path() / ("vboard-nvram-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  BoardConfig config = test::StockWith({"SpiNvStore"});
  config.directory = dir.string();
  config.ipcLock = {.install = true, .lockMode = 1};
  config.osRuntime.push_back({OsAction::Kind::SetVariable, "KovaTest", GuidToString(kVendor), 7, {0xA1, 0xB2, 0xC3}});
  {
    Board board(config);
    auto result = board.Boot();
    ASSERT_EQ(result.end, EndKind::Handoff) << result.text;
    for (const auto& f : result.faults) ADD_FAILURE() << f.who << ": " << f.what;
    // The write and its read-back, inside the lock handshake.
    bool write = false, read = false;
    for (auto* e : board.Tracer().Find("mailbox", "command")) {
      write |= e->U("word") == 0x10E2;
      read |= write && e->U("word") == 0x00E2;
    }
    EXPECT_TRUE(write && read);
    EXPECT_FALSE(board.Tracer().Find("ipc-lock", "write").empty());
  }
  // spi.bin holds the entry at SPI 0x2000 + its offset in the memory copy.
  std::vector<std::uint8_t> spi(8 << 20);
  {
    std::FILE* f = std::fopen((dir / "spi.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fread(spi.data(), 1, spi.size(), f), spi.size());
    std::fclose(f);
  }
  auto parsed = nvram::Parse(std::span<const std::uint8_t>(spi).subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize));
  const Variable* found = nullptr;
  auto vars = parsed.Variables();
  for (const auto& v : vars) {
    if (v.name == u"KovaTest") found = &v;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->data, (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3}));

  // The next boot reads it back.
  BoardConfig second = test::StockWith({"SpiNvStore"});
  second.directory = dir.string();
  Board board(second);
  board.PowerOn();
  board.RunPei();
  board.RunDxe();
  auto* v = board.LastPlatform()->Variables().Find(u"KovaTest", kVendor);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->data, (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vboard
