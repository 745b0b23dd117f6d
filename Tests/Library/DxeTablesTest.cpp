// The DXE table libraries: gDS from the configuration tables, and its
// absence reported as a failed status assertion that halts the boot.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <Library/DxeServicesTableLib.h>
#include <Guid/StandardGuids.h>

#include "Core/BootEnd.h"
#include "FakeUefi.h"
#include "PlatformDebugPort.h"

namespace {

using testing::MatchesRegex;

TEST(DxeServicesTableLib, FindsTheTableAmongTheConfigurationTables) {
  kp::test::FakeUefi uefi;
  EFI_DXE_SERVICES services{};
  int other = 0;
  uefi.AddTable(gEfiHobListGuid, &other);
  uefi.AddTable(gEfiDxeServicesTableGuid, &services);
  EXPECT_EQ(DxeServicesTableLibConstructor(nullptr, uefi.st()), EFI_SUCCESS);
  EXPECT_EQ(gDS, &services);
}

TEST(DxeServicesTableLib, MissingTableIsAFatalStatusAssertion) {
  kp::test::PlatformDebugPort port("DxeServicesUser");
  kp::test::FakeUefi uefi;
  int other = 0;
  uefi.AddTable(gEfiHobListGuid, &other);
  try {
    DxeServicesTableLibConstructor(nullptr, uefi.st());
    FAIL() << "the constructor returned without the table";
  } catch (const vboard::BootEnded& end) {
    EXPECT_EQ(end.kind, vboard::EndKind::Halt);
    EXPECT_THAT(end.text, MatchesRegex("ASSERT DxeServicesTableLib\\.cpp\\([1-9][0-9]*\\): !EFI_ERROR \\(Status\\)"));
    EXPECT_EQ(port.Text(), "\nASSERT_EFI_ERROR (Status = Not Found)\n" + end.text + "\n");
  }
}

}  // namespace
