// What the platform offers the device updaters: firmware volumes of raw files
// behind EFI_FIRMWARE_VOLUME2_PROTOCOL, the progress-text protocol, the
// update-start protocol in BDS, and the setup variables they write.
#include <gtest/gtest.h>
#include <Platform/ProgressText.h>
#include <Platform/SetupUpdateFlags.h>
#include <Platform/UpdateStart.h>
#include <Uefi/Protocol/FirmwareVolume2.h>

#include <Guid/StandardGuids.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Core/GuidText.h"
#include "Core/Platform.h"
#include "Core/Trace.h"
#include "Core/Variables.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

namespace fs = std::filesystem;

const EFI_GUID kFv2 = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
const EFI_GUID kProgressText = PROGRESS_TEXT_PROTOCOL_GUID;
const EFI_GUID kUpdateStart = UPDATE_START_PROTOCOL_GUID;
const EFI_GUID kReadyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT;
const EFI_GUID kFileA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const EFI_GUID kFileB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

FirmwareFile Bytes(const EFI_GUID& name, std::vector<std::uint8_t> bytes) { return {name, {}, std::move(bytes)}; }

std::vector<EFI_FIRMWARE_VOLUME2_PROTOCOL*> VolumesInOrder(Platform& p) {
  auto* bs = p.BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  std::vector<EFI_FIRMWARE_VOLUME2_PROTOCOL*> volumes;
  if (bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&kFv2), nullptr, &count, &handles) != EFI_SUCCESS) {
    return volumes;
  }
  for (UINTN i = 0; i < count; ++i) {
    void* fv = nullptr;
    bs->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&kFv2), &fv);
    volumes.push_back(static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL*>(fv));
  }
  bs->FreePool(handles);
  return volumes;
}

TEST(UpdaterPlatform, FirmwareVolumesServeRawFilesInBoardOrder) {
  BoardConfig config = test::StockWith({});
  FirmwareVolumeConfig first, second;
  first.files = {Bytes(kFileA, {1, 2, 3})};
  second.files = {Bytes(kFileA, {9}), Bytes(kFileB, std::vector<std::uint8_t>(300, 0x5A))};
  config.firmwareVolumes = {first, second};
  test::BoardRig rig(config);
  auto& p = rig.platform();
  auto volumes = VolumesInOrder(p);
  ASSERT_EQ(volumes.size(), 2u);

  // The volume allocates when the buffer pointer is null; the caller owns it.
  VOID* buffer = nullptr;
  UINTN size = 0;
  UINT32 auth = 0xFFFFFFFF;
  ASSERT_EQ(volumes[0]->ReadSection(volumes[0], &kFileA, EFI_SECTION_RAW, 0, &buffer, &size, &auth), EFI_SUCCESS);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(auth, 0u);
  EXPECT_EQ(static_cast<std::uint8_t*>(buffer)[2], 3);
  EXPECT_TRUE(p.Memory().PhysicalOfPointer(buffer).has_value());
  EXPECT_EQ(p.BootServices()->FreePool(buffer), EFI_SUCCESS);

  // A caller's short buffer gets what fits and a warning.
  std::uint8_t* mine = nullptr;
  ASSERT_EQ(p.BootServices()->AllocatePool(EfiBootServicesData, 16, reinterpret_cast<void**>(&mine)), EFI_SUCCESS);
  buffer = mine;
  size = 16;
  EXPECT_EQ(volumes[1]->ReadSection(volumes[1], &kFileB, EFI_SECTION_RAW, 0, &buffer, &size, &auth),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(buffer, mine);
  EXPECT_EQ(mine[15], 0x5A);

  struct Refusal {
    const char* what;
    int volume;
    const EFI_GUID* name;
    EFI_SECTION_TYPE type;
    UINTN instance;
    EFI_STATUS status;
  };
  for (const auto& r : {Refusal{"not in this volume", 0, &kFileB, EFI_SECTION_RAW, 0, EFI_NOT_FOUND},
                        Refusal{"another section type", 1, &kFileA, 0x10, 0, EFI_NOT_FOUND},
                        Refusal{"a second instance", 1, &kFileA, EFI_SECTION_RAW, 1, EFI_NOT_FOUND},
                        Refusal{"no name", 1, nullptr, EFI_SECTION_RAW, 0, EFI_INVALID_PARAMETER}}) {
    SCOPED_TRACE(r.what);
    buffer = nullptr;
    EXPECT_EQ(volumes[r.volume]->ReadSection(volumes[r.volume], r.name, r.type, r.instance, &buffer, &size, &auth),
              r.status);
    EXPECT_EQ(buffer, nullptr);
  }
  EFI_FV_ATTRIBUTES attributes = 0;
  EXPECT_EQ(volumes[0]->GetVolumeAttributes(volumes[0], &attributes), EFI_UNSUPPORTED);
  EXPECT_EQ(volumes[0]->ReadFile(volumes[0], &kFileA, &buffer, &size, nullptr, nullptr, &auth), EFI_UNSUPPORTED);
  EXPECT_EQ(rig.board().Tracer().Count("fv", "read-section"), 6u);
  EXPECT_TRUE(p.FaultReports().empty());
}

TEST(UpdaterPlatform, BoardFileVolumesReadHostFilesAtEachBoot) {
  fs::path dir = fs::temp_directory_path() / ("vboard-fv-" + std::to_string(getpid()));
  fs::create_directories(dir / "touch");
  std::ofstream(dir / "touch" / "fw.bin", std::ios::binary) << "ABCD";
  std::string text = R"({"firmware_volumes": [{"files": {")" + GuidToString(kFileA) +
                     R"(": "touch/fw.bin"}}, {"files": {")" + GuidToString(kFileB) + R"(": {"hex": "0102"}}}]})";
  BoardConfig config = ParseBoardFile(text, "board.json", dir);
  ASSERT_EQ(config.firmwareVolumes.size(), 2u);
  EXPECT_TRUE(config.firmwareVolumes[0].files[0].path.is_absolute());

  // A newer file in the directory is what the next boot serves.
  std::ofstream(dir / "touch" / "fw.bin", std::ios::binary) << "ABCDE";
  config.dxeImages.clear();
  config.peiImages.clear();
  test::BoardRig rig(config);
  const auto& volumes = rig.board().FirmwareVolumeSet()->Volumes();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].files.at(GuidToString(kFileA)), std::vector<std::uint8_t>({'A', 'B', 'C', 'D', 'E'}));
  EXPECT_EQ(volumes[1].files.at(GuidToString(kFileB)), std::vector<std::uint8_t>({1, 2}));

  for (const auto& [bad, problem] : std::vector<std::pair<std::string, std::string>>{
           {R"({"firmware_volumes": [{"files": {")" + GuidToString(kFileA) + R"(": "touch/none.bin"}}]})",
            "cannot read the firmware-volume file"},
           {R"({"firmware_volumes": [{"files": {"not-a-guid": "touch/fw.bin"}}]})", "GUID"},
           {R"({"firmware_volumes": [{"files": {")" + GuidToString(kFileA) + R"(": {"hex": "0"}}}]})", "hex"}}) {
    SCOPED_TRACE(bad);
    try {
      ParseBoardFile(bad, "board.json", dir);
      ADD_FAILURE() << "accepted";
    } catch (const BoardFileError& e) {
      EXPECT_NE(std::string(e.what()).find(problem), std::string::npos) << e.what();
      EXPECT_EQ(e.Key().rfind("firmware_volumes[0].files", 0), 0u) << e.Key();
    }
  }
  fs::remove_all(dir);
}

std::vector<std::string>* gOrder = nullptr;
VOID EFIAPI UpdateStartNotify(EFI_EVENT, VOID*) { gOrder->push_back("update-start"); }
VOID EFIAPI ReadyToBootNotify(EFI_EVENT, VOID*) { gOrder->push_back("ready-to-boot"); }

TEST(UpdaterPlatform, ProgressLinesReachConsoleAndTraceAndUpdateStartPrecedesReadyToBoot) {
  test::BoardRig rig(test::StockWith({}));
  auto& p = rig.platform();
  auto* bs = p.BootServices();
  void* found = nullptr;
  ASSERT_EQ(bs->LocateProtocol(const_cast<EFI_GUID*>(&kProgressText), nullptr, &found), EFI_SUCCESS);
  auto* progress = static_cast<PROGRESS_TEXT_PROTOCOL*>(found);
  EXPECT_EQ(progress->Reserved, nullptr);
  CHAR16* line = nullptr;
  const std::u16string text = u"EC1 version : TBL-EC52K-0031";
  ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, (text.size() + 1) * 2, reinterpret_cast<void**>(&line)), EFI_SUCCESS);
  std::copy(text.begin(), text.end(), line);
  line[text.size()] = 0;
  EXPECT_EQ(progress->ShowText(line), EFI_SUCCESS);
  ASSERT_EQ(rig.board().Tracer().Count("progress", "text"), 1u);
  EXPECT_EQ(rig.board().Tracer().Find("progress", "text")[0]->S("text"), "EC1 version : TBL-EC52K-0031");
  EXPECT_NE(p.Con().Text().find("EC1 version : TBL-EC52K-0031\r\n"), std::string::npos);
  // A string outside RAM is refused and reported, not read.
  EXPECT_EQ(progress->ShowText(reinterpret_cast<CHAR16*>(0x10)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p.FaultReports().size(), 1u);

  std::vector<std::string> order;
  gOrder = &order;
  EFI_EVENT start = nullptr, ready = nullptr;
  void* registration = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, UpdateStartNotify, nullptr, &start), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(const_cast<EFI_GUID*>(&kUpdateStart), start, &registration), EFI_SUCCESS);
  ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBootNotify, nullptr,
                              const_cast<EFI_GUID*>(&kReadyToBoot), &ready),
            EFI_SUCCESS);
  rig.board().RunBds();
  gOrder = nullptr;
  EXPECT_EQ(order, (std::vector<std::string>{"update-start", "ready-to-boot"}));
  EXPECT_EQ(rig.board().Tracer().Count("board", "update-start"), 1u);
}

TEST(UpdaterPlatform, TheStockBoardHasTheSetupVariablesTheUpdatersWrite) {
  test::BoardRig rig(test::StockWith({}));
  auto* rt = rig.platform().RuntimeServicesTable();
  struct Variable {
    const char16_t* name;
    EFI_GUID guid;
    UINTN size;
  };
  for (const auto& v : {Variable{u"ZOLPVESetup", SETUP_ENGINE_VARIABLE_GUID, SETUP_ENGINE_VARIABLE_SIZE},
                        Variable{u"Setup", SETUP_VARIABLE_GUID, SETUP_VARIABLE_SIZE}}) {
    SCOPED_TRACE(ToUtf8(v.name));
    UINTN size = 0;
    UINT32 attributes = 0;
    std::uint8_t byte = 0;
    ASSERT_EQ(rt->GetVariable(const_cast<CHAR16*>(reinterpret_cast<const CHAR16*>(v.name)), const_cast<EFI_GUID*>(&v.guid),
                              &attributes, &size, &byte),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_GE(size, v.size);
  }
}

}  // namespace
}  // namespace vboard
