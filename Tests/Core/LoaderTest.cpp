// The image loader: private globals per load, fresh globals per boot, a
// reset inside an image that ends only the boot, and image files and
// manifests read again once they change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Core/BootEnd.h"
#include "Core/Events.h"
#include "Core/ImageLoader.h"
#include "Core/ImageManifest.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/Variables.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

// What the LoaderProbe image publishes (Tests/Images/LoaderProbe).
EFI_GUID kLoaderProbeGuid = {0x5C2E6A10, 0x1F3B, 0x4C8E, {0x9D, 0x11, 0x2A, 0x44, 0x6B, 0x70, 0x81, 0x93}};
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
  EXPECT_NE(a.codeLow, b.codeLow);

  // Each load installed its own probe; module globals are not exported, so
  // they are reached through the protocol.
  auto* bs = platform.BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kLoaderProbeGuid, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  Probe* probes[2] = {};
  for (UINTN i = 0; i < 2; ++i) {
    ASSERT_EQ(bs->HandleProtocol(handles[i], &kLoaderProbeGuid, reinterpret_cast<void**>(&probes[i])), EFI_SUCCESS);
  }
  ASSERT_NE(probes[0], probes[1]);
  ASSERT_NE(probes[0]->counter, probes[1]->counter);
  EXPECT_EQ(*probes[0]->counter, 1u);
  EXPECT_EQ(*probes[1]->counter, 1u);
  EXPECT_EQ(probes[0]->bump(), 2u);
  EXPECT_EQ(probes[0]->bump(), 3u);
  EXPECT_EQ(*probes[0]->counter, 3u);
  EXPECT_EQ(*probes[1]->counter, 1u);

  // The installations are traced with the image that made them.
  std::size_t byProbe = 0;
  for (auto* e : platform.Tracer().Find("protocol", "install")) {
    if (e->S("guid") == GuidToString(kLoaderProbeGuid)) {
      EXPECT_EQ(e->S("who"), "LoaderProbe");
      ++byProbe;
    }
  }
  EXPECT_EQ(byProbe, 2u);
}

TEST(Loader, AResetInsideAnImageEndsOnlyTheBootAndTheNextBootStartsFresh) {
  std::vector<std::uint8_t> yes = {1};
  {
    Platform platform;
    ASSERT_EQ(platform.Variables().SetVariable(u"ProbeReset", &kLoaderProbeGuid,
                                               EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, yes.data()),
              EFI_SUCCESS);
    auto& image = platform.Images().Load("LoaderProbe", ImageKind::DxeDriver);
    try {
      platform.Images().Start(image);
      FAIL() << "the image returned from a reset";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.kind, EndKind::Reset);
      EXPECT_EQ(end.resetType, "warm");
      EXPECT_EQ(end.requester, "LoaderProbe");
    }
    EXPECT_FALSE(image.entryStatus.has_value());
  }
  // The process goes on; a new power-on loads the image afresh.
  Platform next;
  ASSERT_EQ(next.Images().LoadAndStart("LoaderProbe", ImageKind::DxeDriver), EFI_SUCCESS);
  Probe* probe = nullptr;
  ASSERT_EQ(next.BootServices()->LocateProtocol(&kLoaderProbeGuid, nullptr, reinterpret_cast<void**>(&probe)),
            EFI_SUCCESS);
  EXPECT_EQ(*probe->counter, 1u);
}

// An object kept from an earlier platform serves the next load of the same
// image with the globals of a new load, however the earlier one changed
// them; two loads at once still get two objects.
TEST(Loader, AnObjectKeptFromAnEarlierBootStartsWithFreshGlobals) {
  std::uintptr_t earlier = 0;
  bool kept = false;
  {
    Platform platform;
    auto& image = platform.Images().Load("LoaderProbe", ImageKind::DxeDriver);
    ASSERT_EQ(platform.Images().Start(image), EFI_SUCCESS);
    Probe* probe = nullptr;
    ASSERT_EQ(platform.BootServices()->LocateProtocol(&kLoaderProbeGuid, nullptr, reinterpret_cast<void**>(&probe)),
              EFI_SUCCESS);
    for (int i = 0; i < 5; ++i) probe->bump();
    EXPECT_EQ(*probe->counter, 6u);
    earlier = image.codeLow;
    kept = image.fresh != nullptr;  // sanitizer and coverage images are never kept
  }
  Platform next;
  auto& a = next.Images().Load("LoaderProbe", ImageKind::DxeDriver);
  auto& b = next.Images().Load("LoaderProbe", ImageKind::DxeDriver);
  if (kept) {
    EXPECT_EQ(a.codeLow, earlier) << "the kept object did not serve the load";
  }
  EXPECT_NE(a.codeLow, b.codeLow);
  ASSERT_EQ(next.Images().Start(a), EFI_SUCCESS);
  ASSERT_EQ(next.Images().Start(b), EFI_SUCCESS);
  auto* bs = next.BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kLoaderProbeGuid, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  for (UINTN i = 0; i < count; ++i) {
    Probe* probe = nullptr;
    ASSERT_EQ(bs->HandleProtocol(handles[i], &kLoaderProbeGuid, reinterpret_cast<void**>(&probe)), EFI_SUCCESS);
    EXPECT_EQ(*probe->counter, 1u) << i;
  }
  bs->FreePool(handles);
}

// The loader and the manifest reader keep what they read of a file for the
// next boot of the process, but only while the file stays as it was: a file
// put in its place is read anew, and one that is no longer a file refused.
TEST(Loader, AnImageOrManifestPutInPlaceOfAnotherIsReadAnew) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("vboard-loader-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto image = dir / "LoaderProbe.so";
  const auto manifest = dir / "LoaderProbe.json";
  auto put = [&](const fs::path& to, const std::string& text) {
    auto temp = dir / "new";
    std::ofstream(temp, std::ios::binary) << text;
    fs::rename(temp, to);
  };
  auto load = [&] {
    Platform platform;
    return platform.Images().LoadAndStart("LoaderProbe", ImageKind::DxeDriver, image.string());
  };
  fs::copy_file(ImageLoader::PathOf("LoaderProbe"), image);
  fs::copy_file(ManifestPathOf("LoaderProbe"), manifest);
  EXPECT_EQ(load(), EFI_SUCCESS);
  EXPECT_EQ(ReadImageManifest("LoaderProbe", dir.string()).kind, ImageKind::DxeDriver);

  put(image, "not an image");
  EXPECT_THROW(load(), std::runtime_error);
  fs::remove(image);
  ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
  try {
    load();
    FAIL() << "a FIFO was loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("it is a FIFO, not a file"), std::string::npos) << e.what();
  }
  fs::remove(image);
  fs::copy_file(ImageLoader::PathOf("LoaderProbe"), image);
  EXPECT_EQ(load(), EFI_SUCCESS);

  auto text = std::string(std::istreambuf_iterator<char>(std::ifstream(manifest).rdbuf()), {});
  auto at = text.find("DXE_DRIVER");
  ASSERT_NE(at, std::string::npos);
  put(manifest, text.substr(0, at) + "UEFI_DRIVER" + text.substr(at + 10));
  EXPECT_EQ(ReadImageManifest("LoaderProbe", dir.string()).kind, ImageKind::UefiDriver);
  put(manifest, "{");
  EXPECT_THROW(ReadImageManifest("LoaderProbe", dir.string()), ImageManifestError);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vboard
