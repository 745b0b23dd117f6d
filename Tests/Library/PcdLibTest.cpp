// The DXE PCD library: both protocols located by the constructor, getters
// and setters forwarded with their token numbers, sizes and token spaces,
// and a missing PI protocol reported as a fatal assertion.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <Library/PcdLib.h>
#include <Guid/StandardGuids.h>

#include <map>
#include <vector>

#include "Core/BootEnd.h"
#include "FakeUefi.h"
#include "PcdFake.h"
#include "PlatformDebugPort.h"

namespace {

using testing::MatchesRegex;

TEST(DxePcdLib, GettersAndSettersReachTheDatabase) {
  kp::test::FakeUefi uefi;
  kp::test::PcdFake pcd;
  uefi.AddProtocol(gPcdProtocolGuid, pcd.TokenInterface());
  uefi.AddProtocol(gEfiPcdProtocolGuid, pcd.TokenSpaceInterface());
  ASSERT_EQ(DxePcdLibConstructor(nullptr, uefi.st()), EFI_SUCCESS);
  kp::test::CheckPcdAccessors(pcd);
}

TEST(DxePcdLib, MissingPiProtocolIsAFatalStatusAssertion) {
  kp::test::PlatformDebugPort port("PcdUser");
  kp::test::FakeUefi uefi;
  kp::test::PcdFake pcd;
  uefi.AddProtocol(gPcdProtocolGuid, pcd.TokenInterface());
  try {
    DxePcdLibConstructor(nullptr, uefi.st());
    FAIL() << "the constructor returned without the PI PCD protocol";
  } catch (const vboard::BootEnded& end) {
    EXPECT_EQ(end.kind, vboard::EndKind::Halt);
    EXPECT_THAT(end.text, MatchesRegex("ASSERT DxePcdLib\\.cpp\\([1-9][0-9]*\\): !EFI_ERROR \\(Status\\)"));
    EXPECT_EQ(port.Text(), "\nASSERT_EFI_ERROR (Status = Not Found)\n" + end.text + "\n");
  }
}

}  // namespace
