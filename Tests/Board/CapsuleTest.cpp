// Capsules across boots: the board's test capsule format, a capsule the
// firmware loads from a volume and submits in one boot, consumed at the next
// power-on (the attempted version in the NVRAM store of the flash, the file
// gone), and the capsules the updater refuses or never sees.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include <Uefi/Protocol/SimpleFileSystem.h>

#include <cstring>

#include "Board/Board.h"
#include "Board/Services/CapsuleUpdater.h"
#include "Board/Storage/NvramImage.h"
#include "Board/Files/Presets.h"
#include "Board/Storage/TestCapsule.h"
#include "Core/Events.h"
#include "Core/Platform.h"
#include "Core/RuntimeServices.h"
#include "Core/Variables.h"
#include "Support/BoardRig.h"
#include "Support/ScratchDir.h"

namespace vboard {
namespace {

using test::ScratchDir;

EFI_GUID gSfs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gFileInfo = EFI_FILE_INFO_ID;

std::vector<std::uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// What the firmware's capsule search does: the first volume that opens
// \KP630X.CAP for reading and writing gives the capsule; it is read whole
// into pool and handed to UpdateCapsule.
EFI_STATUS SubmitFromVolumes(Platform& p) {
  auto* bs = p.BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(bs->LocateHandleBuffer(ByProtocol, &gSfs, nullptr, &count, &handles))) return EFI_NOT_FOUND;
  for (UINTN i = 0; i < count; ++i) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* sfs = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr, *file = nullptr;
    bs->HandleProtocol(handles[i], &gSfs, reinterpret_cast<void**>(&sfs));
    if (EFI_ERROR(sfs->OpenVolume(sfs, &root))) continue;
    std::u16string name = u"\\KP630X.CAP";
    if (EFI_ERROR(root->Open(root, &file, name.data(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) continue;
    UINTN size = 0;
    file->GetInfo(file, &gFileInfo, &size, nullptr);
    void* info = nullptr;
    bs->AllocatePool(EfiBootServicesData, size, &info);
    file->GetInfo(file, &gFileInfo, &size, info);
    UINTN length = static_cast<UINTN>(static_cast<EFI_FILE_INFO*>(info)->FileSize);
    void* buffer = nullptr;
    bs->AllocatePool(EfiBootServicesData, length, &buffer);
    file->Read(file, &length, buffer);
    auto* header = static_cast<EFI_CAPSULE_HEADER*>(buffer);
    return p.RuntimeServicesTable()->UpdateCapsule(&header, 1, 0);
  }
  return EFI_NOT_FOUND;
}

BoardConfig BoardIn(const ScratchDir& dir, std::vector<VolumeConfig> volumes) {
  BoardConfig config = test::StockWith({});
  config.directory = dir.path().string();
  config.volumes = std::move(volumes);
  return config;
}

VolumeConfig EspWith(std::vector<std::uint8_t> capsule, bool readOnly = false) {
  VolumeConfig esp{"esp"};
  esp.readOnly = readOnly;
  esp.files["KP630X.CAP"] = std::move(capsule);
  return esp;
}

// The valid copies of a variable in the flash's NVRAM store.
std::vector<Variable> StoredCopies(Board& board, const std::u16string& name) {
  auto parsed = nvram::Parse(board.Flash().Bytes().subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize));
  std::vector<Variable> copies;
  for (const auto& e : parsed.entries) {
    if (!e.defaults() && e.state == nvram::kStateValid && e.variable.name == name) copies.push_back(e.variable);
  }
  return copies;
}

std::vector<std::uint8_t> Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

TEST(TestCapsule, CarriesItsVersionAndEveryDamageIsFound) {
  auto good = capsule::Build({0x00020003, Text("firmware")});
  auto reading = capsule::Read(good);
  EXPECT_TRUE(reading.valid()) << reading.problem;
  EXPECT_EQ(reading.version, 0x00020003u);
  EFI_CAPSULE_HEADER header;
  std::memcpy(&header, good.data(), sizeof header);
  EXPECT_EQ(header.HeaderSize, 0x1Cu);
  EXPECT_EQ(header.CapsuleImageSize, good.size());
  EXPECT_EQ(header.Flags, static_cast<UINT32>(CAPSULE_FLAGS_PERSIST_ACROSS_RESET));

  struct Case {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>&);
  };
  for (const auto& c : std::vector<Case>{
           {"another GUID", [](std::vector<std::uint8_t>& b) { b[0] ^= 1; }},
           {"one byte short", [](std::vector<std::uint8_t>& b) { b.pop_back(); }},
           {"shorter than a capsule header", [](std::vector<std::uint8_t>& b) { b.resize(20); }},
           {"header size past the end", [](std::vector<std::uint8_t>& b) { b[0x10] = 0xF0; }},
           {"no firmware signature", [](std::vector<std::uint8_t>& b) { b[0x1C] = 'X'; }},
           {"payload size wrong", [](std::vector<std::uint8_t>& b) { b[0x28] += 1; }},
           {"payload changed", [](std::vector<std::uint8_t>& b) { b.back() ^= 0x20; }},
       }) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.damage(bytes);
    EXPECT_FALSE(capsule::Read(bytes).valid());
  }
}

TEST(CapsuleUpdate, ASubmittedCapsuleIsConsumedAtTheNextPowerOnEvenByALaterRun) {
  ScratchDir dir;
  auto first = capsule::Build({0x00010002, Text("version 1.2")});
  BoardConfig config = BoardIn(dir, {EspWith(first)});
  {
    Board board(config);
    board.PowerOn();
    board.RunPei();
    board.RunDxe();
    ASSERT_EQ(SubmitFromVolumes(*board.LastPlatform()), EFI_SUCCESS);
    board.EndOfBoot();  // the firmware resets here
    EXPECT_EQ(board.PendingCapsules().size(), 1u);
    EXPECT_TRUE(dir.Has("capsules/001.cap"));  // kept in the board directory
    EXPECT_TRUE(dir.Has("esp/KP630X.CAP"));    // the firmware leaves its file
  }

  // A later run of the same board powers on with the capsule pending.
  Board board(config);
  board.Boot();
  ASSERT_EQ(board.CapsuleResults().size(), 1u);
  const auto& result = board.CapsuleResults()[0];
  EXPECT_TRUE(result.valid) << result.problem;
  EXPECT_EQ(result.recorded, 0x00010002u);
  EXPECT_EQ(result.removedFrom, std::vector<std::string>{"esp"});
  EXPECT_FALSE(dir.Has("esp/KP630X.CAP"));
  EXPECT_FALSE(dir.Has("capsules/001.cap"));
  // DXE read it from the store like any variable.
  const auto* attempt = board.LastPlatform()->Variables().Find(kLastAttemptName, kLastAttemptGuid);
  ASSERT_NE(attempt, nullptr);
  EXPECT_EQ(attempt->data, Le32(0x00010002));
  EXPECT_EQ(attempt->attributes, 7u);
  EXPECT_EQ(board.Tracer().Count("capsule", "store-rewrite"), 0u);  // appended in the free space
  EXPECT_TRUE(board.LastPlatform()->FaultReports().empty());

  // A second update replaces the recorded version: one valid copy in flash.
  board.PowerOn();
  board.RunPei();
  board.RunDxe();
  auto second = capsule::Build({0x00010003, Text("version 1.3")});
  auto* bs = board.LastPlatform()->BootServices();
  void* buffer = nullptr;
  bs->AllocatePool(EfiBootServicesData, second.size(), &buffer);
  std::memcpy(buffer, second.data(), second.size());
  auto* header = static_cast<EFI_CAPSULE_HEADER*>(buffer);
  ASSERT_EQ(board.LastPlatform()->RuntimeServicesTable()->UpdateCapsule(&header, 1, 0), EFI_SUCCESS);
  board.EndOfBoot();
  board.Boot();
  auto copies = StoredCopies(board, kLastAttemptName);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].data, Le32(0x00010003));
  EXPECT_TRUE(board.LastPlatform()->FaultReports().empty());  // nothing programmed over unerased bits
}

// The updater removes the capsule's file from the volumes that hold it; a
// file of that name is read as every host file is, at most the capsule's
// size: a larger one is another file, left where it is with the reason.
TEST(CapsuleUpdate, OnlyTheCapsulesOwnFileIsRemoved) {
  ScratchDir dir;
  auto capsule = capsule::Build({0x00010002, Text("version 1.2")});
  auto longer = capsule;
  longer.push_back(0);
  auto other = capsule;
  other.back() ^= 1;
  VolumeConfig data{"data"}, copy{"copy"};
  data.files["KP630X.CAP"] = longer;
  copy.files["kp630x.cap"] = other;
  Board board(BoardIn(dir, {EspWith(capsule), data, copy}));
  board.PowerOn();
  board.RunPei();
  board.RunDxe();
  ASSERT_EQ(SubmitFromVolumes(*board.LastPlatform()), EFI_SUCCESS);
  board.EndOfBoot();
  board.Boot();
  ASSERT_EQ(board.CapsuleResults().size(), 1u);
  EXPECT_EQ(board.CapsuleResults()[0].removedFrom, std::vector<std::string>{"esp"});
  EXPECT_FALSE(dir.Has("esp/KP630X.CAP"));
  EXPECT_TRUE(dir.Has("data/KP630X.CAP"));
  EXPECT_TRUE(dir.Has("copy/kp630x.cap"));
  std::vector<std::string> kept;
  for (const auto& e : board.Tracer().Events()) {
    if (e.src == "capsule" && e.ev == "remove-file" && !e.fields.at("removed").get<bool>()) {
      kept.push_back(e.S("volume") + ": " + e.S("reason"));
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind("data: it is larger than " + std::to_string(capsule.size()) + " bytes", 0), 0u) << kept[0];
}

TEST(CapsuleUpdate, WhatTheUpdaterRefusesIsAFailedAttemptAndWhatIsNotKeptNeverArrives) {
  auto valid = capsule::Build({0x00010002, Text("payload")});
  auto damaged = valid;
  damaged.back() ^= 1;
  auto foreign = valid;
  foreign[3] ^= 0xFF;
  auto volatileOnly = capsule::Build({0x00010002, Text("payload"), 0});

  struct Case {
    const char* name;
    std::vector<std::uint8_t> capsule;
    std::optional<std::uint32_t> recorded;  // nullopt: nothing processed
    bool fileStays;
  };
  for (const auto& c : std::vector<Case>{
           {"damaged payload", damaged, kFailedAttempt, false},
           {"another GUID", foreign, kFailedAttempt, false},
           {"not persistent across reset", volatileOnly, std::nullopt, true},
       }) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Board board(BoardIn(dir, {EspWith(c.capsule)}));
    board.PowerOn();
    board.RunPei();
    board.RunDxe();
    ASSERT_EQ(SubmitFromVolumes(*board.LastPlatform()), EFI_SUCCESS);
    board.EndOfBoot();
    board.Boot();
    const auto* attempt = board.LastPlatform()->Variables().Find(kLastAttemptName, kLastAttemptGuid);
    if (c.recorded) {
      ASSERT_EQ(board.CapsuleResults().size(), 1u);
      EXPECT_FALSE(board.CapsuleResults()[0].valid);
      ASSERT_NE(attempt, nullptr);
      EXPECT_EQ(attempt->data, Le32(*c.recorded));
    } else {
      EXPECT_TRUE(board.CapsuleResults().empty());
      EXPECT_EQ(attempt, nullptr);
      EXPECT_EQ(board.Tracer().Count("capsule", "dropped"), 1u);
    }
    EXPECT_EQ(dir.Has("esp/KP630X.CAP"), c.fileStays);
  }

  // The updater cannot remove the file from a write-protected medium (the
  // capsule came another way: the firmware, which opens the file for
  // writing, never loads it from there).
  ScratchDir dir;
  Board board(BoardIn(dir, {EspWith(valid, true)}));
  board.PowerOn();
  board.RunPei();
  board.RunDxe();
  EXPECT_EQ(SubmitFromVolumes(*board.LastPlatform()), EFI_NOT_FOUND);
  auto* bs = board.LastPlatform()->BootServices();
  void* buffer = nullptr;
  bs->AllocatePool(EfiBootServicesData, valid.size(), &buffer);
  std::memcpy(buffer, valid.data(), valid.size());
  auto* header = static_cast<EFI_CAPSULE_HEADER*>(buffer);
  ASSERT_EQ(board.LastPlatform()->RuntimeServicesTable()->UpdateCapsule(&header, 1, 0), EFI_SUCCESS);
  board.EndOfBoot();
  board.Boot();
  ASSERT_EQ(board.CapsuleResults().size(), 1u);
  EXPECT_TRUE(board.CapsuleResults()[0].valid);
  EXPECT_TRUE(board.CapsuleResults()[0].removedFrom.empty());
  EXPECT_TRUE(dir.Has("esp/KP630X.CAP"));
}

TEST(CapsuleUpdate, AFullStoreIsPackedBeforeTheVersionIsRecorded) {
  // Sixteen variables of an old flat store leave less free space than the
  // new entry needs; deleted ones make room only once the store is packed.
  // Packed, the variables after the first ("Va", which stays in block 0)
  // must fit one bank, or the store would have no spare half: 7 of them do.
  struct Case {
    int deleted;  // "Vb" on
    bool stored;
  } cases[] = {{8, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted);
    std::vector<Variable> variables;
    for (int i = 0; i < 16; ++i) {
      char16_t name[] = {u'V', static_cast<char16_t>(u'a' + i), 0};
      variables.push_back({name, kLastAttemptGuid, 7, std::vector<std::uint8_t>(7879, static_cast<std::uint8_t>(i))});
    }
    auto image = nvram::Build(std::vector<std::uint8_t>(nvram::kSetupSize, 0), variables);
    ScratchDir dir;
    Board board(BoardIn(dir, {EspWith(capsule::Build({7, {}}))}));
    auto region = board.Flash().Bytes().subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize);
    std::copy(image.begin(), image.end(), region.begin());
    auto parsed = nvram::Parse(region);
    ASSERT_EQ(parsed.entries.size(), 17u);
    ASSERT_LT(nvram::kStoreSize - parsed.freeOffset,
              nvram::EncodeEntry({kLastAttemptName, kLastAttemptGuid, 7, Le32(7)}).size());
    for (int i = 0; i < c.deleted; ++i) region[parsed.entries[2 + i].offset + 6] = nvram::kStateDeleted;
    std::vector<std::uint8_t> before(region.begin(), region.end());

    board.PowerOn();
    board.RunPei();
    board.RunDxe();
    ASSERT_EQ(SubmitFromVolumes(*board.LastPlatform()), EFI_SUCCESS);
    board.EndOfBoot();
    board.Boot();
    EXPECT_EQ(board.CapsuleResults().at(0).stored, c.stored);
    EXPECT_EQ(board.Tracer().Count("capsule", "store-rewrite"), c.stored ? 1u : 0u);
    EXPECT_EQ(board.Tracer().Count("capsule", "store-full"), c.stored ? 0u : 1u);
    auto store = board.Flash().Bytes().subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize);
    if (!c.stored) {
      EXPECT_TRUE(std::equal(store.begin(), store.end(), before.begin()));  // left as it was
      continue;
    }
    auto after = nvram::Parse(store);
    EXPECT_TRUE(after.problems.empty());
    EXPECT_NE(after.bankStart, 0u);
    EXPECT_TRUE(after.markedBanked);
    std::vector<std::u16string> names;
    for (const auto& v : after.Variables()) names.push_back(v.name);
    ASSERT_EQ(names.size(), 16u - c.deleted + 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), u"Vb"), 0);
    EXPECT_EQ(names.back(), kLastAttemptName);
    EXPECT_EQ(after.SetupDefaults().value_or(std::vector<std::uint8_t>{}).size(), nvram::kSetupSize);
  }
}

// A capsule file the capsule service cannot take does not reset the board:
// the stock board logs one failure and hands off, at the first boot and at
// every later one, and the file stays where it is.
TEST(CapsuleUpdate, AFileThatCannotBeSubmittedIsLoggedOnceAndTheBoardHandsOff) {
  auto good = capsule::Build({0x00010002, Text("payload")});
  auto truncated = good;
  truncated.pop_back();
  auto longer = good;
  longer.push_back(0);
  auto badHeader = good;
  badHeader[0x10] = 4;  // header size below a capsule header's

  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const char* failure;  // the start of the logged line
  };
  for (const auto& c : std::vector<Case>{
           {"zero length", {}, "FOTA: UpdateCapsule failed: Invalid Parameter"},
           {"one byte short", truncated, "FOTA: capsule of 0x"},
           {"one byte past the capsule", longer, "FOTA: capsule of 0x"},
           {"header size too small", badHeader, "FOTA: UpdateCapsule failed: Invalid Parameter"},
           {"garbage", Text("this is not a capsule at all, only text"), "FOTA: capsule of 0x"},
       }) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    BoardConfig config = PresetBoard(*FindPreset("capsule-on-esp"));
    config.directory = dir.path().string();
    config.volumes.at(0).files["KP630X.CAP"] = c.file;
    for (unsigned run = 0; run < 2; ++run) {
      Board board(config);
      auto boots = board.Run(5);
      ASSERT_EQ(boots.size(), 1u);
      EXPECT_EQ(boots[0].end, EndKind::Handoff) << boots[0].text;
      std::vector<std::string> failures;
      for (const auto& line : boots[0].debug) {
        if (line.image == "BoardAddonDxe" && line.text.rfind("FOTA: ", 0) == 0 && line.text != "FOTA: OpenFile failed") {
          failures.push_back(line.text);
          EXPECT_EQ(line.level, kDebugError);
        }
      }
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0].rfind(c.failure, 0), 0u) << failures[0];
      EXPECT_TRUE(board.LastPlatform()->Runtime().Capsules().empty());
      EXPECT_TRUE(board.PendingCapsules().empty());
      EXPECT_TRUE(dir.Has("esp/KP630X.CAP"));
    }
  }
}

// The capsules a board keeps for its next power-on are its own files: a
// symlink planted among them is neither read as a capsule nor written through.
TEST(CapsuleUpdate, PendingCapsulesNeverFollowAPlantedSymlink) {
  namespace fs = std::filesystem;
  ScratchDir dir, outside;
  const fs::path target = outside.path() / "secret";
  const std::vector<std::uint8_t> secret = {'k', 'e', 'e', 'p'};
  { std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(secret.data()), 4); }
  fs::create_directories(dir.path() / "capsules");
  fs::create_symlink(target, dir.path() / "capsules" / "001.cap");
  EXPECT_TRUE(CapsuleUpdater::LoadPending(dir.path()).empty());

  fs::create_symlink(target, dir.path() / "capsules" / "002.cap");
  CapsuleUpdater::SavePending(dir.path(), {{1, 2, 3}, {4, 5, 6, 7, 8}});
  EXPECT_FALSE(fs::is_symlink(dir.path() / "capsules" / "002.cap"));
  auto kept = CapsuleUpdater::LoadPending(dir.path());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1], (std::vector<std::uint8_t>{4, 5, 6, 7, 8}));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), secret);
}

}  // namespace
}  // namespace vboard
