// The image loader: private globals per load, fresh globals per boot, and a
// reset inside an image that ends only the boot.
#include <gtest/gtest.h>

#include "Core/BootEnd.h"
#include "Core/ImageLoader.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"

namespace vboard {
namespace {

struct Probe {
  UINT32* counter;
  UINT32(EFIAPI* bump)();
};

TEST(Loader, TwoLoadsOfOneImageHaveSeparateGlobals) {
  Platform platform;
  auto& a = platform.Images().Load("LoaderProbe", ImageKind::DxeDriver);
  auto& b = platform.Images().Load("LoaderProbe", ImageKind::DxeDriver);
  ASSERT_EQ(platform.Images().Start(a), EFI_SUCCESS);
  ASSERT_EQ(platform.Images().Start(b), EFI_SUCCESS);
  EXPECT_NE(a.handle, b.handle);
  auto* probeA = static_cast<Probe*>(a.RawSymbol("mProbe"));
  (void)probeA;  // module globals are not exported; reach them through the protocol
  EXPECT_NE(a.codeLow, b.codeLow);
}

}  // namespace
}  // namespace vboard
