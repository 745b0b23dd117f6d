// The image-measure service: which images it measures into which PCR with
// which event type, the image load event it builds, and the images it
// leaves alone (TE images, drivers from a firmware volume, the volume
// itself, unreadable headers, no TrEE protocol). A recording TrEE protocol
// stands in for the TPM.
#include <gtest/gtest.h>

#include <Uefi/Protocol/FirmwareVolume2.h>
#include <Uefi/Protocol/Tree.h>

#include <cstring>
#include <utility>

#include "AddonRig.h"
#include "Support/PeImages.h"

namespace vboard {
namespace {

using test::AddonBoard;
using test::AddonRig;
using Bytes = std::vector<std::uint8_t>;

const EFI_GUID kTreeGuid = EFI_TREE_PROTOCOL_GUID;
const EFI_GUID kFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

struct Extend {
  UINT64 flags;
  EFI_PHYSICAL_ADDRESS data;
  UINT64 length;
  Bytes event;
};
std::vector<Extend> gExtends;

EFI_STATUS EFIAPI RecordExtend(EFI_TREE_PROTOCOL*, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                               TREE_EVENT* event) {
  UINT32 size;
  std::memcpy(&size, event, 4);
  auto* bytes = reinterpret_cast<const std::uint8_t*>(event);
  gExtends.push_back({flags, data, length, Bytes(bytes, bytes + size)});
  return EFI_DEVICE_ERROR;  // whatever the TPM says, the service succeeds
}

Bytes Node(UINT8 type, UINT8 subType, Bytes payload) {
  auto length = static_cast<UINT16>(payload.size() + 4);
  Bytes n = {type, subType, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)};
  n.insert(n.end(), payload.begin(), payload.end());
  return n;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const Bytes kEnd = Node(0x7F, 0xFF, {});
const Bytes kFvNode = Node(4, 7, Bytes(16, 0x3C));
const Bytes kFvFile = Cat({kFvNode, Node(4, 6, Bytes(16, 0x5F)), kEnd});
const Bytes kFvItself = Cat({kFvNode, kEnd});
const Bytes kDiskFile = Cat({Node(1, 4, Bytes(16, 0x11)), Node(4, 4, {'\\', 0, 'A', 0, 0, 0}), kEnd});

struct Rig : AddonRig {
  Rig(bool tree) : AddonRig(AddonBoard()) {
    gExtends.clear();
    if (tree) {
      auto* t = static_cast<EFI_TREE_PROTOCOL*>(platform().AllocateStatic(sizeof(EFI_TREE_PROTOCOL)));
      t->HashLogExtendEvent = RecordExtend;
      Install(nullptr, kTreeGuid, t);
    }
    // A firmware volume with its device path.
    EFI_HANDLE fv = nullptr;
    Install(&fv, kDevicePathGuid, InRam(kFvItself));
    Install(&fv, kFv2Guid, platform().AllocateStatic(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL)));
  }
  void Install(EFI_HANDLE* handle, const EFI_GUID& guid, void* interface) {
    EFI_HANDLE local = nullptr;
    ASSERT_EQ(platform().Protocols().InstallProtocolInterface(handle ? handle : &local, &guid, interface), EFI_SUCCESS);
  }
  std::uint8_t* InRam(const Bytes& bytes) {
    auto* p = static_cast<std::uint8_t*>(platform().AllocateStatic(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
  }
  std::uint64_t Phys(const void* p) { return *platform().Memory().PhysicalOfPointer(p); }
  EFI_STATUS Measure(const Bytes* path, const std::uint8_t* image, std::size_t size) {
    auto* service = Protocol<IMAGE_MEASURE_PROTOCOL>(test::kImageMeasureGuid);
    auto* dp = path ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(InRam(*path)) : nullptr;
    return service->MeasureImage(0, dp, const_cast<std::uint8_t*>(image), size);
  }
};

struct Case {
  const char* name;
  Bytes image;
  const Bytes* path;
  UINT32 pcr = 0, type = 0;  // 0: not measured
  UINT64 linkTime = 0;       // the image base it was linked at
  bool tree = true;
  bool nullBuffer = false;
  std::size_t cut = 0;       // bytes of the image passed (0: all)
};

class MeasureImage : public ::testing::TestWithParam<Case> {};

TEST_P(MeasureImage, MeasuresTheImagesItShouldWithTheirLoadEvent) {
  const auto& k = GetParam();
  Rig rig(k.tree);
  std::uint8_t* image = rig.InRam(k.image);
  std::size_t size = k.cut ? k.cut : k.image.size();
  EXPECT_EQ(rig.Measure(k.path, k.nullBuffer ? nullptr : image, size), EFI_SUCCESS);
  if (!k.pcr) {
    EXPECT_TRUE(gExtends.empty());
    return;
  }
  ASSERT_EQ(gExtends.size(), 1u);
  const auto& e = gExtends[0];
  EXPECT_EQ(e.flags, PE_COFF_IMAGE);
  EXPECT_EQ(e.data, rig.Phys(image));
  EXPECT_EQ(e.length, size);

  // Size, the 14-byte header (size, version 1, PCR, type), then the image
  // load event: location (a 64-bit physical address), then length, link-time
  // address and path length (UINTN each), then the path.
  Bytes expected(4 + 14);
  auto put = [&](std::size_t at, std::uint64_t v, std::size_t n) { std::memcpy(expected.data() + at, &v, n); };
  put(4, 14, 4);
  put(8, 1, 2);
  put(10, k.pcr, 4);
  put(14, k.type, 4);
  const std::pair<std::uint64_t, std::size_t> load[4] = {
      {rig.Phys(image), sizeof(EFI_PHYSICAL_ADDRESS)}, {size, sizeof(UINTN)}, {k.linkTime, sizeof(UINTN)}, {k.path->size(), sizeof(UINTN)}};
  for (auto [v, n] : load) {
    Bytes word(n);
    std::memcpy(word.data(), &v, n);
    expected.insert(expected.end(), word.begin(), word.end());
  }
  expected.insert(expected.end(), k.path->begin(), k.path->end());
  put(0, expected.size(), 4);
  EXPECT_EQ(e.event, expected);
}

Bytes Pe(std::uint16_t subsystem, bool plus = false) {
  return test::PeImage({.plus = plus, .subsystem = subsystem, .imageBase = plus ? 0x1234567890ull : 0x00400000});
}

INSTANTIATE_TEST_SUITE_P(
    Images, MeasureImage,
    ::testing::Values(
        Case{"Application", Pe(10), &kDiskFile, 4, 0x80000003, 0x400000},
        Case{"BootDriver", Pe(11, true), &kDiskFile, 2, 0x80000004, 0x1234567890},
        Case{"RuntimeDriver", Pe(12), &kDiskFile, 2, 0x80000005, 0x400000},
        Case{"OtherSubsystem", Pe(13), &kDiskFile},
        Case{"TeImage", test::TeImage(11, 0x400000, 0x200), &kDiskFile},
        Case{"ApplicationFromAVolume", Pe(10), &kFvFile, 4, 0x80000003, 0x400000},
        Case{"DriverFromAVolume", Pe(11), &kFvFile},
        Case{"TheVolumeItself", Pe(10), &kFvItself},
        Case{"NoPath", Pe(10), nullptr},
        Case{"NoBuffer", Pe(10), &kDiskFile, 0, 0, 0, true, true},
        Case{"TruncatedHeaders", Pe(10), &kDiskFile, 0, 0, 0, true, false, 0x100},
        Case{"NoTree", Pe(10), &kDiskFile, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vboard
