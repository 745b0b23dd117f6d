// The HOB library: walks by type and by GUID over a small list built in a
// buffer, the DXE constructor finding the list among the configuration
// tables, and walks that end safely on malformed lists.
#include <gtest/gtest.h>

#include <Library/HobLib.h>
#include <Guid/StandardGuids.h>

#include <cstring>
#include <vector>

#include "FakeUefi.h"
#include "HobListBuilder.h"
#include "PlatformDebugPort.h"
#include "Core/BootEnd.h"

namespace {

using kp::test::HobListBuilder;

const EFI_GUID kGuidA = {0xA1A1A1A1, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kGuidB = {0xB2B2B2B2, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

HobListBuilder SampleList() {
  HobListBuilder list;
  list.Add(EFI_HOB_TYPE_HANDOFF, std::vector<UINT8>(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) - 8))  // 0
      .Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<UINT8>(40))                           // 1
      .Guid(kGuidA, {0xAA, 0xBB, 0xCC, 0xDD})                                                  // 2
      .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, std::vector<UINT8>(40))                             // 3
      .Guid(kGuidB, {1, 2, 3, 4, 5, 6, 7, 8})                                                  // 4
      .Guid(kGuidA, {0x11})                                                                    // 5
      .Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, std::vector<UINT8>(40))                           // 6
      .End();                                                                                  // 7
  return list;
}

TEST(HobLib, WalksByTypeAndByGuid) {
  auto list = SampleList();
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, list.Data()), list.At(1));
  // The walk starts at HobStart itself; the caller steps past a found HOB.
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, list.At(1)), list.At(1));
  void* afterFirst = list.At(2);
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, afterFirst), list.At(6));
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_CPU, list.Data()), nullptr);
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_HANDOFF, nullptr), nullptr);

  void* a = GetNextGuidHob(&kGuidA, list.Data());
  ASSERT_EQ(a, list.At(2));
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(a), 8u);  // 4 bytes of data, padded to the HOB's 8-byte length
  EXPECT_EQ(*static_cast<UINT8*>(GET_GUID_HOB_DATA(a)), 0xAA);
  EXPECT_EQ(GetNextGuidHob(&kGuidA, GET_NEXT_HOB(a)), list.At(5));
  EXPECT_EQ(GetNextGuidHob(&kGuidB, list.Data()), list.At(4));
  const EFI_GUID unknown = {0xCCCCCCCC, 0, 0, {}};
  EXPECT_EQ(GetNextGuidHob(&unknown, list.Data()), nullptr);
}

TEST(HobLib, DxeConstructorFindsTheListAmongTheConfigurationTables) {
  auto list = SampleList();
  kp::test::FakeUefi uefi;
  {
    // Without the list a DXE image stops at its start-up.
    kp::test::PlatformDebugPort port("HobUser");
    EXPECT_THROW(DxeHobLibConstructor(nullptr, uefi.st()), vboard::BootEnded);
    EXPECT_NE(port.Text().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
    EXPECT_EQ(GetHobList(), nullptr);
  }

  int other = 0;
  uefi.AddTable(gEfiDxeServicesTableGuid, &other);
  uefi.AddTable(gEfiHobListGuid, list.Data());
  EXPECT_EQ(DxeHobLibConstructor(nullptr, uefi.st()), EFI_SUCCESS);
  EXPECT_EQ(GetHobList(), list.Data());
  EXPECT_EQ(GetFirstHob(EFI_HOB_TYPE_MEMORY_ALLOCATION), list.At(3));
  EXPECT_EQ(GetFirstGuidHob(&kGuidB), list.At(4));
}

TEST(HobLib, MalformedListsEndTheWalk) {
  // A HOB of length 0 would never advance: the list ends there.
  HobListBuilder stuck;
  stuck.Add(EFI_HOB_TYPE_HANDOFF, std::vector<UINT8>(8)).Add(EFI_HOB_TYPE_CPU, std::vector<UINT8>(8), 0)
      .Add(EFI_HOB_TYPE_FV, std::vector<UINT8>(16)).End();
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_FV, stuck.Data()), nullptr);
  EXPECT_EQ(GetNextGuidHob(&kGuidA, stuck.Data()), nullptr);

  // A GUID HOB too short for its GUID, at the end of an exactly sized
  // buffer. Its "GUID" would be the end HOB's header and then the bytes past
  // the list; the GUID sought starts like that header, so a comparison
  // would run on past the end.
  HobListBuilder shortGuid;
  shortGuid.Add(EFI_HOB_TYPE_GUID_EXTENSION, {}).End();
  const EFI_GUID endHeaderLike = {0x0008FFFF, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(GetNextGuidHob(&endHeaderLike, shortGuid.Data()), nullptr);
}

}  // namespace
