// The PEI services as a PEIM calls them through its EFI_PEI_SERVICES**: the
// PPI database with notifications, boot mode, HOB creation, memory and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/Events.h"
#include "Core/Memory.h"
#include "Core/PeiServices.h"
#include "Core/Platform.h"
#include "Support/HobWalk.h"
#include "Support/TestPlatform.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

using test::WalkHobs;

EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
EFI_GUID kGuidB = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
EFI_GUID kGuidC = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}};

constexpr UINTN kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
constexpr UINTN kEnd = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;

int ppiOne = 1, ppiTwo = 2, ppiThree = 3;

class PeiServicesTest : public ::testing::Test {
 protected:
  PeiServicesTest() { calls.clear(); }

  const EFI_PEI_SERVICES** ps() { return tp->PeiServicesPointer(); }
  const EFI_PEI_SERVICES& table() { return **ps(); }

  // What each notification saw, in call order.
  struct Call {
    std::string name;
    EFI_PEI_NOTIFY_DESCRIPTOR* descriptor;
    void* ppi;
    bool sawC;  // C was already installed when the notification ran
  };
  static bool HasC(EFI_PEI_SERVICES** services) {
    void* ppi = nullptr;
    return (*services)->LocatePpi(const_cast<const EFI_PEI_SERVICES**>(services), &kGuidC, 0, nullptr, &ppi) == EFI_SUCCESS;
  }
  static inline std::vector<Call> calls;
  static EFI_STATUS EFIAPI First(EFI_PEI_SERVICES** s, EFI_PEI_NOTIFY_DESCRIPTOR* d, void* ppi) {
    calls.push_back({"first", d, ppi, HasC(s)});
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Second(EFI_PEI_SERVICES** s, EFI_PEI_NOTIFY_DESCRIPTOR* d, void* ppi) {
    calls.push_back({"second", d, ppi, HasC(s)});
    return EFI_SUCCESS;
  }

  test::TestPlatform tp;
};

TEST_F(PeiServicesTest, InstalledPpisAreFoundByGuidAndInstance) {
  EFI_PEI_PPI_DESCRIPTOR list[] = {
      {kPpi, &kGuidA, &ppiOne}, {kPpi, &kGuidB, &ppiTwo}, {kPpi | kEnd, &kGuidA, &ppiThree}};
  ASSERT_EQ(table().InstallPpi(ps(), list), EFI_SUCCESS);

  struct Case {
    EFI_GUID* guid;
    UINTN instance;
    EFI_STATUS status;
    void* ppi;
    EFI_PEI_PPI_DESCRIPTOR* descriptor;
  } cases[] = {
      {&kGuidA, 0, EFI_SUCCESS, &ppiOne, &list[0]},  {&kGuidA, 1, EFI_SUCCESS, &ppiThree, &list[2]},
      {&kGuidB, 0, EFI_SUCCESS, &ppiTwo, &list[1]},  {&kGuidA, 2, EFI_NOT_FOUND, nullptr, nullptr},
      {&kGuidC, 0, EFI_NOT_FOUND, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(GuidToString(*c.guid) + " #" + std::to_string(c.instance));
    void* ppi = nullptr;
    EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
    EXPECT_EQ(table().LocatePpi(ps(), c.guid, c.instance, &descriptor, &ppi), c.status);
    EXPECT_EQ(ppi, c.ppi);
    EXPECT_EQ(descriptor, c.descriptor);
  }
  // The descriptor is optional.
  void* ppi = nullptr;
  EXPECT_EQ(table().LocatePpi(ps(), &kGuidB, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &ppiTwo);

  EXPECT_EQ(tp->Tracer().Count("pei", "install-ppi"), 3u);
  auto locates = tp->Tracer().Find("pei", "locate-ppi");
  ASSERT_FALSE(locates.empty());
  EXPECT_EQ(locates.back()->S("guid"), GuidToString(kGuidB));
}

TEST_F(PeiServicesTest, InvalidListsInstallNothing) {
  EFI_PEI_PPI_DESCRIPTOR noPpiFlag[] = {{kPpi, &kGuidA, &ppiOne}, {kEnd, &kGuidB, &ppiTwo}};
  EFI_PEI_PPI_DESCRIPTOR noGuid[] = {{kPpi, &kGuidA, &ppiOne}, {kPpi | kEnd, nullptr, &ppiTwo}};
  EXPECT_EQ(table().InstallPpi(ps(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table().InstallPpi(ps(), noPpiFlag), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table().InstallPpi(ps(), noGuid), EFI_INVALID_PARAMETER);
  void* ppi = nullptr;
  EXPECT_EQ(table().LocatePpi(ps(), &kGuidA, 0, nullptr, &ppi), EFI_NOT_FOUND);

  // A list that never ends is walked only as far as the database has room.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> endless(PeiServices::kMaxPpis, {kPpi, &kGuidC, &ppiOne});
  EXPECT_EQ(table().InstallPpi(ps(), endless.data()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(table().LocatePpi(ps(), &kGuidC, 0, nullptr, &ppi), EFI_NOT_FOUND);
}

TEST_F(PeiServicesTest, NotificationsRunOnInstallAndAtOnceForInstalledPpis) {
  EFI_PEI_PPI_DESCRIPTOR early[] = {{kPpi | kEnd, &kGuidA, &ppiOne}};
  ASSERT_EQ(table().InstallPpi(ps(), early), EFI_SUCCESS);

  // Registering for A runs at once for the installed A; B has none yet.
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[] = {{kCallback, &kGuidB, First}, {kCallback, &kGuidA, Second},
                                          {kCallback | kEnd, &kGuidB, Second}};
  ASSERT_EQ(table().NotifyPpi(ps(), notifies), EFI_SUCCESS);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "second");
  EXPECT_EQ(calls[0].descriptor, &notifies[1]);
  EXPECT_EQ(calls[0].ppi, &ppiOne);

  // Installing B runs both B notifications, in registration order, once
  // every PPI of the list is in the database.
  calls.clear();
  EFI_PEI_PPI_DESCRIPTOR late[] = {{kPpi, &kGuidB, &ppiTwo}, {kPpi | kEnd, &kGuidC, &ppiThree}};
  ASSERT_EQ(table().InstallPpi(ps(), late), EFI_SUCCESS);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "first");
  EXPECT_EQ(calls[0].descriptor, &notifies[0]);
  EXPECT_TRUE(calls[0].sawC);
  EXPECT_EQ(calls[1].name, "second");
  EXPECT_EQ(calls[1].ppi, &ppiTwo);

  // Reinstalling B notifies again with the new interface.
  calls.clear();
  EFI_PEI_PPI_DESCRIPTOR replacement = {kPpi | kEnd, &kGuidB, &ppiThree};
  ASSERT_EQ(table().ReInstallPpi(ps(), &late[0], &replacement), EFI_SUCCESS);
  EXPECT_EQ(calls.size(), 2u);
  void* ppi = nullptr;
  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  EXPECT_EQ(table().LocatePpi(ps(), &kGuidB, 0, &descriptor, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &ppiThree);
  EXPECT_EQ(descriptor, &replacement);
  EXPECT_EQ(table().ReInstallPpi(ps(), &late[0], &replacement), EFI_NOT_FOUND);  // no longer installed
}

TEST_F(PeiServicesTest, CallbackThatInstallsAndRegistersIsNotifiedOnce) {
  // A's callback installs B and registers a notification for B; that
  // notification must see B once, at its registration.
  static EFI_PEI_PPI_DESCRIPTOR installB = {kPpi | kEnd, &kGuidB, &ppiTwo};
  static EFI_PEI_NOTIFY_DESCRIPTOR onB = {kCallback | kEnd, &kGuidB, Second};
  struct Chain {
    static EFI_STATUS EFIAPI OnA(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* d, void* ppi) {
      calls.push_back({"onA", d, ppi, false});
      (*services)->InstallPpi(const_cast<const EFI_PEI_SERVICES**>(services), &installB);
      (*services)->NotifyPpi(const_cast<const EFI_PEI_SERVICES**>(services), &onB);
      return EFI_SUCCESS;
    }
  };
  EFI_PEI_NOTIFY_DESCRIPTOR onA = {kCallback | kEnd, &kGuidA, Chain::OnA};
  ASSERT_EQ(table().NotifyPpi(ps(), &onA), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR installA = {kPpi | kEnd, &kGuidA, &ppiOne};
  ASSERT_EQ(table().InstallPpi(ps(), &installA), EFI_SUCCESS);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "onA");
  EXPECT_EQ(calls[1].name, "second");
  EXPECT_EQ(calls[1].ppi, &ppiTwo);
}

TEST_F(PeiServicesTest, NotifyListsNeedNotifyTypeGuidAndFunction) {
  EFI_PEI_NOTIFY_DESCRIPTOR noType[] = {{kPpi | kEnd, &kGuidA, First}};
  EFI_PEI_NOTIFY_DESCRIPTOR noFunction[] = {{kCallback | kEnd, &kGuidA, nullptr}};
  EFI_PEI_NOTIFY_DESCRIPTOR badSecond[] = {{kCallback, &kGuidA, First}, {kCallback | kEnd, nullptr, First}};
  for (auto* list : {static_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(nullptr), noType, noFunction, badSecond}) {
    EXPECT_EQ(table().NotifyPpi(ps(), list), EFI_INVALID_PARAMETER);
  }
  EFI_PEI_PPI_DESCRIPTOR installA = {kPpi | kEnd, &kGuidA, &ppiOne};
  ASSERT_EQ(table().InstallPpi(ps(), &installA), EFI_SUCCESS);
  EXPECT_TRUE(calls.empty());  // none of the refused lists was registered in part
}

TEST_F(PeiServicesTest, BootModeLivesInTheHandoffTable) {
  EFI_BOOT_MODE mode = 0xFF;
  ASSERT_EQ(table().GetBootMode(ps(), &mode), EFI_SUCCESS);
  EXPECT_EQ(mode, BOOT_WITH_FULL_CONFIGURATION);
  ASSERT_EQ(table().SetBootMode(ps(), 0x11), EFI_SUCCESS);
  ASSERT_EQ(table().GetBootMode(ps(), &mode), EFI_SUCCESS);
  EXPECT_EQ(mode, 0x11u);
  void* hobs = nullptr;
  ASSERT_EQ(table().GetHobList(ps(), &hobs), EFI_SUCCESS);
  EXPECT_EQ(hobs, tp->Pei().HobList());
  EXPECT_EQ(static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(hobs)->BootMode, 0x11u);
  EXPECT_EQ(table().GetBootMode(ps(), nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PeiServicesTest, CreateHobAppendsBeforeTheEndUntilTheAreaIsFull) {
  void* start = tp->Pei().HobList();
  std::size_t before = WalkHobs(start, PeiServices::kHobAreaSize).size();

  void* hob = nullptr;
  ASSERT_EQ(table().CreateHob(ps(), EFI_HOB_TYPE_GUID_EXTENSION, 29, &hob), EFI_SUCCESS);
  auto* header = static_cast<EFI_HOB_GENERIC_HEADER*>(hob);
  EXPECT_EQ(header->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(header->HobLength, 32);  // rounded up to 8
  std::memset(header + 1, 0xA5, 24);  // the caller fills the whole HOB
  auto hobs = WalkHobs(start, PeiServices::kHobAreaSize);
  ASSERT_EQ(hobs.size(), before + 1);
  EXPECT_EQ(hobs[hobs.size() - 2], header);

  for (UINT16 length : {UINT16{0}, UINT16{7}, UINT16{0xFFF9}}) {
    EXPECT_EQ(table().CreateHob(ps(), EFI_HOB_TYPE_GUID_EXTENSION, length, &hob), EFI_INVALID_PARAMETER) << length;
  }
  EXPECT_EQ(table().CreateHob(ps(), EFI_HOB_TYPE_GUID_EXTENSION, 16, nullptr), EFI_INVALID_PARAMETER);

  auto* handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(start);
  std::uint64_t free = handoff->EfiFreeMemoryTop - handoff->EfiFreeMemoryBottom;
  EFI_STATUS status = EFI_SUCCESS;
  std::uint64_t created = 0;
  while ((status = table().CreateHob(ps(), EFI_HOB_TYPE_GUID_EXTENSION, 0x1000, &hob)) == EFI_SUCCESS) ++created;
  EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(created, free / 0x1000);
  hobs = WalkHobs(start, PeiServices::kHobAreaSize);
  EXPECT_EQ(hobs.size(), before + 1 + created);
  EXPECT_EQ(hobs.back()->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F(PeiServicesTest, PoolBuffersLiveInsideMemoryPoolHobs) {
  void* start = tp->Pei().HobList();
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(table().AllocatePool(ps(), 13, &a), EFI_SUCCESS);
  ASSERT_EQ(table().AllocatePool(ps(), 64, &b), EFI_SUCCESS);
  std::memset(a, 0xEE, 13);
  std::memset(b, 0xEE, 64);  // filling the buffers must not damage the list

  auto hobs = WalkHobs(start, PeiServices::kHobAreaSize);
  ASSERT_GE(hobs.size(), 3u);
  auto* poolA = hobs[hobs.size() - 3];
  auto* poolB = hobs[hobs.size() - 2];
  EXPECT_EQ(poolA->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(poolB->HobType, EFI_HOB_TYPE_MEMORY_POOL);
  EXPECT_EQ(a, poolA + 1);
  EXPECT_EQ(b, poolB + 1);
  EXPECT_GE(poolA->HobLength, 8 + 13);
  EXPECT_EQ(poolB->HobLength, 8 + 64);

  EXPECT_EQ(table().AllocatePool(ps(), 0x10000, &a), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(table().AllocatePool(ps(), 8, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(PeiServicesTest, PagesAreDescribedByAllocationHobsUntilFreed) {
  EFI_PHYSICAL_ADDRESS memory = 0;
  EXPECT_EQ(table().AllocatePages(ps(), EfiConventionalMemory, 1, &memory), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table().AllocatePages(ps(), EfiMemoryMappedIO, 1, &memory), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table().AllocatePages(ps(), EfiBootServicesData, 1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table().FreePages(ps(), 0x1001, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(table().FreePages(ps(), 0x100000, 1), EFI_NOT_FOUND);

  EFI_PHYSICAL_ADDRESS probe = 0;
  if (tp->Mem().AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &probe) == EFI_UNSUPPORTED) {
    GTEST_SKIP() << "the memory services do not allocate pages yet";
  }
  ASSERT_EQ(table().AllocatePages(ps(), EfiRuntimeServicesData, 4, &memory), EFI_SUCCESS);
  EXPECT_EQ(memory % EFI_PAGE_SIZE, 0u);
  auto hobs = WalkHobs(tp->Pei().HobList(), PeiServices::kHobAreaSize);
  auto* hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(hobs[hobs.size() - 2]);
  ASSERT_EQ(hob->Header.HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(hob->AllocDescriptor.MemoryBaseAddress, memory);
  EXPECT_EQ(hob->AllocDescriptor.MemoryLength, 4u * EFI_PAGE_SIZE);
  EXPECT_EQ(hob->AllocDescriptor.MemoryType, EfiRuntimeServicesData);

  // Freeing the second page leaves the first in this HOB and the last two
  // in a new one.
  EXPECT_EQ(table().FreePages(ps(), memory + EFI_PAGE_SIZE, 4), EFI_NOT_FOUND);  // runs past the allocation
  ASSERT_EQ(table().FreePages(ps(), memory + EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  EXPECT_EQ(hob->AllocDescriptor.MemoryLength, 1u * EFI_PAGE_SIZE);
  hobs = WalkHobs(tp->Pei().HobList(), PeiServices::kHobAreaSize);
  auto* tail = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(hobs[hobs.size() - 2]);
  ASSERT_EQ(tail->Header.HobType, EFI_HOB_TYPE_MEMORY_ALLOCATION);
  EXPECT_EQ(tail->AllocDescriptor.MemoryBaseAddress, memory + 2 * EFI_PAGE_SIZE);
  EXPECT_EQ(tail->AllocDescriptor.MemoryLength, 2u * EFI_PAGE_SIZE);
  EXPECT_EQ(tail->AllocDescriptor.MemoryType, EfiRuntimeServicesData);
  EXPECT_EQ(table().FreePages(ps(), memory + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);  // already free

  ASSERT_EQ(table().FreePages(ps(), memory, 1), EFI_SUCCESS);
  EXPECT_EQ(hob->Header.HobType, EFI_HOB_TYPE_UNUSED);
}

TEST_F(PeiServicesTest, NoFirmwareVolumesAreFound) {
  EFI_PEI_FV_HANDLE volume = nullptr;
  EFI_PEI_FILE_HANDLE file = nullptr;
  void* data = nullptr;
  EXPECT_EQ(table().FfsFindNextVolume(ps(), 0, &volume), EFI_NOT_FOUND);
  EXPECT_EQ(table().FfsFindNextFile(ps(), 0, volume, &file), EFI_NOT_FOUND);
  EXPECT_EQ(table().FfsFindSectionData(ps(), 0, file, &data), EFI_NOT_FOUND);
  EXPECT_EQ(table().FfsFindFileByName(&kGuidA, volume, &file), EFI_NOT_FOUND);
}

TEST_F(PeiServicesTest, ResetServicesEndTheBoot) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string type;
  } cases[] = {
      {"ResetSystem", [&] { table().ResetSystem(ps()); }, "cold"},
      {"ResetSystem2 warm", [&] { table().ResetSystem2(EfiResetWarm, EFI_SUCCESS, 0, nullptr); }, "warm"},
      {"ResetSystem2 shutdown", [&] { table().ResetSystem2(EfiResetShutdown, EFI_ABORTED, 0, nullptr); }, "shutdown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "returned";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.kind, EndKind::Reset);
      EXPECT_EQ(end.resetType, c.type);
      EXPECT_EQ(end.requester, "platform");  // called from the test, not from an image
    }
  }
  auto requests = tp->Tracer().Find("reset", "request");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]->U("status"), EFI_ABORTED);
}

}  // namespace
}  // namespace vboard
