// File-system volumes backed by host folders, driven through the protocol
// tables as firmware drives them: finding the volumes, opening files by
// path, the size query then the data, bounded reads, write protection,
// paths that try to leave the folder, and the handles' device paths.
#include <gtest/gtest.h>

#include <Uefi/DevicePath.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

#include <cstring>
#include <numeric>

#include "Board/Services/HostVolumes.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Support/ScratchDir.h"
#include "Support/TestPlatform.h"

namespace vboard {
namespace {

using test::ScratchDir;
using test::TestPlatform;

EFI_GUID gSfs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID gDevicePath = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID gFileInfo = EFI_FILE_INFO_ID;
EFI_GUID gFileSystemInfo = EFI_FILE_SYSTEM_INFO_ID;

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

struct Volumes {
  TestPlatform platform;
  ScratchDir dir;
  HostVolumes volumes{*platform};

  EFI_HANDLE Add(VolumeConfig config) {
    auto root = dir / config.folder;
    std::filesystem::create_directories(root);
    return volumes.Install(config, root);
  }
  EFI_FILE_PROTOCOL* Root(std::size_t index = 0) {
    EFI_FILE_PROTOCOL* root = nullptr;
    EXPECT_EQ(volumes.Volumes()[index].protocol->OpenVolume(volumes.Volumes()[index].protocol, &root), EFI_SUCCESS);
    return root;
  }
  static EFI_STATUS Open(EFI_FILE_PROTOCOL* from, const std::u16string& path, UINT64 mode, EFI_FILE_PROTOCOL** out,
                         UINT64 attributes = 0) {
    std::u16string name = path;
    return from->Open(from, out, name.data(), mode, attributes);
  }
  static std::vector<std::uint8_t> Info(EFI_FILE_PROTOCOL* file, EFI_GUID& type = gFileInfo) {
    UINTN size = 0;
    EXPECT_EQ(file->GetInfo(file, &type, &size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(file->GetInfo(file, &type, &size, bytes.data()), EFI_SUCCESS);
    EXPECT_EQ(size, bytes.size());
    return bytes;
  }
  static std::u16string NameIn(const std::vector<std::uint8_t>& info) {
    std::u16string name;
    for (std::size_t at = SIZE_OF_EFI_FILE_INFO; at + 1 < info.size(); at += 2) {
      char16_t c = static_cast<char16_t>(info[at] | info[at + 1] << 8);
      if (!c) break;
      name.push_back(c);
    }
    return name;
  }
};

TEST(HostVolumes, AFileIsFoundByItsInformationThenReadWithinTheCallersBuffer) {
  Volumes v;
  auto content = Pattern(5000);
  v.dir.Put("esp/KP630X.CAP", content);
  v.Add({"esp"});

  // As the capsule search does: the handles, the interface, the root.
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  ASSERT_EQ(v.platform.bs()->LocateHandleBuffer(ByProtocol, &gSfs, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* sfs = nullptr;
  ASSERT_EQ(v.platform.bs()->HandleProtocol(handles[0], &gSfs, reinterpret_cast<void**>(&sfs)), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* root = nullptr;
  ASSERT_EQ(sfs->OpenVolume(sfs, &root), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* file = nullptr;
  ASSERT_EQ(Volumes::Open(root, u"\\kp630x.cap", kReadWrite, &file), EFI_SUCCESS);  // FAT ignores letter case

  // The size query gives the size the record needs; a buffer one byte short
  // is refused untouched.
  UINTN size = 0;
  ASSERT_EQ(file->GetInfo(file, &gFileInfo, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, SIZE_OF_EFI_FILE_INFO + sizeof(u"KP630X.CAP"));
  std::vector<std::uint8_t> shortBuffer(size - 1, 0xEE);
  UINTN shortSize = shortBuffer.size();
  EXPECT_EQ(file->GetInfo(file, &gFileInfo, &shortSize, shortBuffer.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(shortSize, size);
  EXPECT_EQ(std::count(shortBuffer.begin(), shortBuffer.end(), 0xEE), static_cast<long>(shortBuffer.size()));
  auto info = Volumes::Info(file);
  EFI_FILE_INFO header;
  std::memcpy(&header, info.data(), SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(header.Size, info.size());
  EXPECT_EQ(header.FileSize, 5000u);
  EXPECT_EQ(header.Attribute & EFI_FILE_DIRECTORY, 0u);
  EXPECT_EQ(Volumes::NameIn(info), u"KP630X.CAP");  // the name as the medium holds it

  // Reads never write past the length the caller gives.
  std::vector<std::uint8_t> buffer(5000 + 64, 0xEE);
  UINTN length = 5000;
  ASSERT_EQ(file->Read(file, &length, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(length, 5000u);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
  EXPECT_EQ(buffer[5000], 0xEE);
  length = 64;
  EXPECT_EQ(file->Read(file, &length, buffer.data()), EFI_SUCCESS);  // at the end: nothing
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(file->SetPosition(file, 4990), EFI_SUCCESS);
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  length = 64;
  ASSERT_EQ(file->Read(file, &length, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(length, 10u);
  EXPECT_TRUE(std::equal(content.begin() + 4990, content.end(), buffer.begin()));
  EXPECT_EQ(buffer[10], 0xEE);
  UINT64 position = 0;
  EXPECT_EQ(file->GetPosition(file, &position), EFI_SUCCESS);
  EXPECT_EQ(position, 5000u);
  ASSERT_EQ(file->SetPosition(file, 6000), EFI_SUCCESS);  // past the end: reading is an error
  length = 1;
  EXPECT_EQ(file->Read(file, &length, buffer.data()), EFI_DEVICE_ERROR);

  EXPECT_EQ(file->Close(file), EFI_SUCCESS);
  EXPECT_EQ(v.volumes.OpenHandles(), 1u);  // the root is still open
  EXPECT_TRUE(v.platform->FaultReports().empty());
  EXPECT_EQ(file->Read(file, &length, buffer.data()), EFI_INVALID_PARAMETER);  // a closed handle
  EXPECT_EQ(v.platform->FaultReports().size(), 1u);

  auto reads = v.platform->Tracer().Find("volume", "read");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0]->S("path"), "\\KP630X.CAP");
  EXPECT_EQ(reads[0]->U("returned"), 5000u);
}

TEST(HostVolumes, PathsFollowDirectoriesButNeverLeaveTheFolder) {
  Volumes v;
  v.dir.Put("esp/EFI/BOOT/BOOTIA32.EFI", "loader");
  v.dir.Put("esp/top.txt", "top");
  v.dir.Put("secret.txt", "outside the volume");
  std::filesystem::create_symlink("../secret.txt", v.dir / "esp/link.txt");
  std::filesystem::create_symlink("..", v.dir / "esp/up");
  v.Add({"esp"});
  auto* root = v.Root();

  struct Case {
    const char16_t* path;
    UINT64 mode;
    EFI_STATUS status;
  };
  for (const auto& c : std::vector<Case>{
           {u"\\EFI\\BOOT\\bootia32.efi", kRead, EFI_SUCCESS},
           {u"EFI\\..\\top.txt", kRead, EFI_SUCCESS},
           {u"\\\\EFI\\.\\BOOT\\\\BOOTIA32.EFI", kRead, EFI_SUCCESS},
           {u"\\..\\secret.txt", kRead, EFI_NOT_FOUND},
           {u"..\\secret.txt", kRead, EFI_NOT_FOUND},
           {u"\\EFI\\..\\..\\secret.txt", kRead, EFI_NOT_FOUND},
           {u"\\link.txt", kRead, EFI_NOT_FOUND},  // host links are not on the medium
           {u"\\up\\secret.txt", kRead, EFI_NOT_FOUND},
           {u"\\..\\secret.txt", kCreate, EFI_NOT_FOUND},
           {u"\\EFI/BOOT", kRead, EFI_INVALID_PARAMETER},
           {u"\\top.txt\\inner", kRead, EFI_NOT_FOUND},
           {u"\\missing.txt", kReadWrite, EFI_NOT_FOUND},
           {u"\\top.txt", EFI_FILE_MODE_WRITE, EFI_INVALID_PARAMETER},
           {u"\\top.txt", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, EFI_INVALID_PARAMETER},
       }) {
    SCOPED_TRACE(std::string(std::filesystem::path(std::u16string(c.path)).string()));
    EFI_FILE_PROTOCOL* file = nullptr;
    EXPECT_EQ(Volumes::Open(root, c.path, c.mode, &file), c.status);
    if (file) file->Close(file);
  }
  EXPECT_FALSE(v.dir.Has("esp/secret.txt"));

  // A relative path starts at the directory the handle stands for; a file
  // handle is no directory to start from.
  EFI_FILE_PROTOCOL* efi = nullptr;
  ASSERT_EQ(Volumes::Open(root, u"\\EFI", kRead, &efi), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* loader = nullptr;
  ASSERT_EQ(Volumes::Open(efi, u"BOOT\\BOOTIA32.EFI", kRead, &loader), EFI_SUCCESS);
  EFI_FILE_PROTOCOL* other = nullptr;
  EXPECT_EQ(Volumes::Open(loader, u"x", kRead, &other), EFI_NOT_FOUND);
  EXPECT_EQ(Volumes::Open(loader, u"\\top.txt", kRead, &other), EFI_SUCCESS);
}

TEST(HostVolumes, AWriteProtectedVolumeAndAReadHandleRefuseChanges) {
  Volumes v;
  v.dir.Put("ro/KP630X.CAP", "capsule");
  v.dir.Put("rw/data.bin", "data");
  VolumeConfig ro{"ro"};
  ro.readOnly = true;
  ro.label = "CARD";
  v.Add(ro);
  v.Add({"rw"});

  auto* root = v.Root(0);
  EFI_FILE_PROTOCOL* file = nullptr;
  EXPECT_EQ(Volumes::Open(root, u"\\KP630X.CAP", kReadWrite, &file), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Volumes::Open(root, u"\\NEW.TXT", kCreate, &file), EFI_WRITE_PROTECTED);
  ASSERT_EQ(Volumes::Open(root, u"\\KP630X.CAP", kRead, &file), EFI_SUCCESS);
  UINTN size = 1;
  std::uint8_t byte = 'x';
  EXPECT_EQ(file->Write(file, &size, &byte), EFI_WRITE_PROTECTED);
  EXPECT_EQ(file->Flush(file), EFI_WRITE_PROTECTED);
  EXPECT_EQ(file->Delete(file), EFI_WARN_DELETE_FAILURE);  // closes the handle all the same
  EXPECT_TRUE(v.dir.Has("ro/KP630X.CAP"));
  EXPECT_EQ(file->Close(file), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(v.dir.Has("ro/NEW.TXT"));

  auto fsInfo = Volumes::Info(root, gFileSystemInfo);
  EXPECT_EQ(fsInfo[8], TRUE);  // ReadOnly follows the 64-bit Size
  EXPECT_NE(std::search(fsInfo.begin(), fsInfo.end(), std::begin("C\0A\0R\0D\0\0"), std::end("C\0A\0R\0D\0\0") - 1),
            fsInfo.end());

  auto* rw = v.Root(1);
  ASSERT_EQ(Volumes::Open(rw, u"\\data.bin", kRead, &file), EFI_SUCCESS);
  EXPECT_EQ(file->Write(file, &size, &byte), EFI_ACCESS_DENIED);
  EXPECT_EQ(file->Delete(file), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(v.dir.Get("rw/data.bin"), (std::vector<std::uint8_t>{'d', 'a', 't', 'a'}));
}

TEST(HostVolumes, FilesAreCreatedWrittenResizedListedAndDeleted) {
  Volumes v;
  v.dir.Put("esp/b.txt", "b");
  v.Add({"esp"});
  auto* root = v.Root();

  EFI_FILE_PROTOCOL* dir = nullptr;
  ASSERT_EQ(Volumes::Open(root, u"\\Updates", kCreate, &dir, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(v.dir / "esp/Updates"));
  EFI_FILE_PROTOCOL* file = nullptr;
  ASSERT_EQ(Volumes::Open(dir, u"new.bin", kCreate, &file), EFI_SUCCESS);
  std::vector<std::uint8_t> head = {1, 2, 3}, tail = {9, 9};
  UINTN size = head.size();
  ASSERT_EQ(file->Write(file, &size, head.data()), EFI_SUCCESS);
  ASSERT_EQ(file->SetPosition(file, 6), EFI_SUCCESS);
  size = tail.size();
  ASSERT_EQ(file->Write(file, &size, tail.data()), EFI_SUCCESS);  // the gap reads as zeros
  EXPECT_EQ(v.dir.Get("esp/Updates/new.bin"), (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 0, 9, 9}));
  ASSERT_EQ(file->SetPosition(file, ~0ull), EFI_SUCCESS);
  UINT64 position = 0;
  file->GetPosition(file, &position);
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(file->Flush(file), EFI_SUCCESS);

  // SetInfo takes a new size; not a new name.
  auto info = Volumes::Info(file);
  EFI_FILE_INFO header;
  std::memcpy(&header, info.data(), SIZE_OF_EFI_FILE_INFO);
  header.FileSize = 2;
  std::memcpy(info.data(), &header, SIZE_OF_EFI_FILE_INFO);
  ASSERT_EQ(file->SetInfo(file, &gFileInfo, info.size(), info.data()), EFI_SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(v.dir / "esp/Updates/new.bin"), 2u);
  info[SIZE_OF_EFI_FILE_INFO] = 'X';
  EXPECT_EQ(file->SetInfo(file, &gFileInfo, info.size(), info.data()), EFI_UNSUPPORTED);
  EXPECT_EQ(file->SetInfo(file, &gFileInfo, SIZE_OF_EFI_FILE_INFO, info.data()), EFI_BAD_BUFFER_SIZE);

  // The root lists its entries one record per Read, in name order, then 0.
  std::vector<std::u16string> names;
  for (;;) {
    UINTN need = 0;
    EFI_STATUS status = root->Read(root, &need, nullptr);
    if (status == EFI_SUCCESS && need == 0) break;
    ASSERT_EQ(status, EFI_BUFFER_TOO_SMALL);
    std::vector<std::uint8_t> entry(need);
    ASSERT_EQ(root->Read(root, &need, entry.data()), EFI_SUCCESS);
    names.push_back(Volumes::NameIn(entry));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Updates", u"b.txt"}));
  EXPECT_EQ(root->SetPosition(root, 0), EFI_SUCCESS);  // a directory starts over
  EXPECT_EQ(root->SetPosition(root, 1), EFI_UNSUPPORTED);

  EXPECT_EQ(dir->Delete(dir), EFI_WARN_DELETE_FAILURE);  // not empty
  EXPECT_EQ(file->Delete(file), EFI_SUCCESS);
  EXPECT_FALSE(v.dir.Has("esp/Updates/new.bin"));
  EXPECT_EQ(root->Delete(root), EFI_WARN_DELETE_FAILURE);  // the root stays
  EXPECT_TRUE(v.platform->FaultReports().empty());
}

TEST(HostVolumes, VolumesComeInTheirOrderEachOnItsHandleWithOrWithoutADevicePath) {
  Volumes v;
  VolumeConfig sd{"sd"};
  sd.removable = true;
  VolumeConfig bare{"bare"};
  bare.devicePath = false;
  EFI_HANDLE handles[] = {v.Add(sd), v.Add({"esp"}), v.Add(bare)};

  UINTN count = 0;
  EFI_HANDLE* found = nullptr;
  ASSERT_EQ(v.platform.bs()->LocateHandleBuffer(ByProtocol, &gSfs, nullptr, &count, &found), EFI_SUCCESS);
  ASSERT_EQ(count, 3u);
  EFI_GUID controllers[2];
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i], handles[i]);
    const std::uint8_t* path = nullptr;
    EFI_STATUS status = v.platform.bs()->HandleProtocol(found[i], &gDevicePath, (void**)&path);
    if (i == 2) {
      EXPECT_EQ(status, EFI_UNSUPPORTED);
      continue;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    // A vendor hardware node (the controller), a hard-drive node, the end.
    EXPECT_EQ(path[0], HARDWARE_DEVICE_PATH);
    EXPECT_EQ(path[1], HW_VENDOR_DP);
    ASSERT_EQ(path[2], 20);
    std::memcpy(&controllers[i], path + 4, sizeof(EFI_GUID));
    EXPECT_EQ(path[20], MEDIA_DEVICE_PATH);
    EXPECT_EQ(path[21], MEDIA_HARDDRIVE_DP);
    ASSERT_EQ(path[22], 42);
    EXPECT_EQ(path[24], i + 1);  // partition number
    EXPECT_EQ(path[62], END_DEVICE_PATH_TYPE);
    EXPECT_EQ(path[63], END_ENTIRE_DEVICE_PATH_SUBTYPE);
  }
  EXPECT_NE(std::memcmp(&controllers[0], &controllers[1], sizeof(EFI_GUID)), 0);  // SD card, eMMC
}

}  // namespace
}  // namespace vboard
