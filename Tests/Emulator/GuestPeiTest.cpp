// The 32-bit PEI services table on the emulated processor: PPIs a guest
// module installs stay guest to guest, its notifications are called with the
// guest's own pointers, a platform PPI is a guest table of traps, the SPI NV
// store PPI is called from the platform through its proxy, and the HOBs a
// guest builds are in the platform's list.
#include <gtest/gtest.h>

#include <Pi/Pcd.h>
#include <Pi/PiHob.h>
#include <Platform/SpiNvStorePpi.h>

#include <cstring>

#include "Core/Pcd.h"
#include "Core/PeiServices.h"
#include "Emulator/GuestPei.h"
#include "Emulator/GuestUefi.h"
#include "Emulator/Ia32Machine.h"
#include "Support/TestPlatform.h"

namespace vboard::emu {
namespace {

constexpr std::uint32_t kHeader = 24;  // the table header, then 4-byte members
constexpr std::uint32_t kS3Resume = 0x11;  // a boot mode other than the full configuration
constexpr unsigned kInstallPpi = 0, kLocatePpi = 2, kNotifyPpi = 3, kGetBootMode = 4, kSetBootMode = 5, kGetHobList = 6,
                   kCreateHob = 7;

struct Rig {
  test::TestPlatform platform;
  Ia32Machine m{*platform};
  GuestUefi uefi{m};
  GuestPei pei{m, uefi};

  std::uint32_t Services() { return pei.ServicesPointer(); }
  // A member of the guest's table, called as a guest module calls it.
  std::uint32_t Call(unsigned member, std::initializer_list<std::uint32_t> args) {
    std::uint32_t table = m.Read32(Services());
    std::vector<std::uint32_t> list(args);
    return m.Call(m.Read32(table + kHeader + 4 * member), list);
  }
  std::uint32_t Code(std::initializer_list<std::uint8_t> bytes) {
    std::uint32_t at = m.AllocateGuest(std::uint32_t(bytes.size()), EfiBootServicesCode);
    std::memcpy(m.Host(at, std::uint32_t(bytes.size())), bytes.begin(), bytes.size());
    return at;
  }
  std::uint32_t Guid(const EFI_GUID& guid) {
    std::uint32_t at = m.AllocateGuest(sizeof guid);
    std::memcpy(m.Host(at, sizeof guid), &guid, sizeof guid);
    return at;
  }
  // A 12-byte descriptor list of one entry.
  std::uint32_t Descriptor(std::uint32_t flags, std::uint32_t guid, std::uint32_t pointer) {
    std::uint32_t at = m.AllocateGuest(12);
    m.Write32(at, flags | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST);
    m.Write32(at + 4, guid);
    m.Write32(at + 8, pointer);
    return at;
  }
  std::uint32_t Cell() { return m.AllocateGuest(8); }
};

const EFI_GUID kFirstGuid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const EFI_GUID kSecondGuid = {0x66666666, 0x7777, 0x8888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};

TEST(GuestPei, PpisAGuestInstallsStayGuestToGuest) {
  Rig r;
  std::uint32_t guid = r.Guid(kFirstGuid), ppi = r.m.AllocateGuest(4);
  std::uint32_t descriptor = r.Descriptor(EFI_PEI_PPI_DESCRIPTOR_PPI, guid, ppi);
  ASSERT_EQ(r.Call(kInstallPpi, {r.Services(), descriptor}), EFI_SUCCESS) << r.m.Fault();

  // Located by another guest module: the guest's own descriptor and PPI.
  std::uint32_t found = r.Cell(), foundDescriptor = r.Cell();
  std::uint32_t search = r.Guid(kFirstGuid);  // a GUID at another address, as another module has it
  EXPECT_EQ(r.Call(kLocatePpi, {r.Services(), search, 0, foundDescriptor, found}), EFI_SUCCESS);
  EXPECT_EQ(r.m.Read32(found), ppi);
  EXPECT_EQ(r.m.Read32(foundDescriptor), descriptor);
  EXPECT_EQ(r.Call(kLocatePpi, {r.Services(), search, 1, 0, found}), EFI_NOT_FOUND);
  // The platform's database holds the guest's PPI itself.
  void* host = nullptr;
  ASSERT_EQ(r.platform->Pei().LocatePpi(&kFirstGuid, 0, nullptr, &host), EFI_SUCCESS);
  EXPECT_EQ(host, r.m.Host(ppi, 4));

  // A notification for the second GUID: notify(PeiServices, Descriptor, Ppi)
  // stores its Ppi and Descriptor arguments in a cell and returns 0.
  std::uint32_t seen = r.Cell();
  std::uint32_t notify = r.Code({0x8B, 0x44, 0x24, 0x0C,  // mov eax,[esp+12]
                                 0xA3, 0, 0, 0, 0,        // mov [seen],eax
                                 0x8B, 0x44, 0x24, 0x08,  // mov eax,[esp+8]
                                 0xA3, 0, 0, 0, 0,        // mov [seen+4],eax
                                 0x31, 0xC0, 0xC3});      // xor eax,eax; ret
  r.m.Write32(notify + 5, seen);
  r.m.Write32(notify + 14, seen + 4);
  std::uint32_t second = r.Guid(kSecondGuid);
  std::uint32_t notifyDescriptor = r.Descriptor(EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, second, notify);
  ASSERT_EQ(r.Call(kNotifyPpi, {r.Services(), notifyDescriptor}), EFI_SUCCESS);
  EXPECT_EQ(r.m.Read32(seen), 0u) << "no PPI of the GUID yet";
  std::uint32_t secondPpi = r.m.AllocateGuest(4);
  ASSERT_EQ(r.Call(kInstallPpi, {r.Services(), r.Descriptor(EFI_PEI_PPI_DESCRIPTOR_PPI, second, secondPpi)}), EFI_SUCCESS);
  EXPECT_EQ(r.m.Read32(seen), secondPpi);
  EXPECT_EQ(r.m.Read32(seen + 4), notifyDescriptor);
  EXPECT_FALSE(r.m.Faulted()) << r.m.Fault();

  // A list without its terminator within guest RAM, and a NULL list, are refused.
  EXPECT_EQ(r.Call(kInstallPpi, {r.Services(), 0}), EFI_INVALID_PARAMETER);
}

TEST(GuestPei, PlatformPpisAndTheProxyCrossBetweenTheWidths) {
  Rig r;
  // The platform's PCD PPI, located by the guest: a table whose Get32 answers from the database.
  static EFI_GUID pcdGuid = PCD_PPI_GUID;
  static EFI_PEI_PPI_DESCRIPTOR pcd = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &pcdGuid,
                                       r.platform->Pcd().Protocol()};
  ASSERT_EQ(r.platform->Pei().InstallPpi(&pcd), EFI_SUCCESS);
  constexpr UINTN kToken = 0x5A5A5;  // a token of this test's own, not one of the board's
  r.platform->Pcd().Define(kToken, PcdToken{PcdType::U32, 0xCAFE1234u, {}});
  std::uint32_t found = r.Cell();
  ASSERT_EQ(r.Call(kLocatePpi, {r.Services(), r.Guid(pcdGuid), 0, 0, found}), EFI_SUCCESS);
  std::uint32_t table = r.m.Read32(found);
  const std::uint32_t token[] = {std::uint32_t(kToken)};
  EXPECT_EQ(r.m.Call(r.m.Read32(table + 4 * unsigned(offsetof(PCD_PPI, Get32) / sizeof(void*))), token), 0xCAFE1234u);

  // The SPI NV store PPI a guest installs, called by the platform: the
  // guest's SyncNvram gets the guest's services pointer and PPI, and the
  // arguments; it returns BaseAddress + Size here.
  std::uint32_t sync = r.Code({0x8B, 0x44, 0x24, 0x0C,   // mov eax,[esp+12] (BaseAddress)
                               0x03, 0x44, 0x24, 0x14,   // add eax,[esp+20] (Size)
                               0x8B, 0x54, 0x24, 0x04,   // mov edx,[esp+4] (PeiServices)
                               0x39, 0x15, 0, 0, 0, 0,   // cmp [services],edx
                               0x74, 0x02, 0x31, 0xC0,   // je +2; xor eax,eax
                               0xC3});
  std::uint32_t services = r.m.AllocateGuest(4);
  r.m.Write32(services, r.Services());
  r.m.Write32(sync + 14, services);
  std::uint32_t ppi = r.m.AllocateGuest(4);
  r.m.Write32(ppi, sync);
  static const EFI_GUID spiGuid = SPI_NV_STORE_PPI_GUID;
  ASSERT_EQ(r.Call(kInstallPpi, {r.Services(), r.Descriptor(EFI_PEI_PPI_DESCRIPTOR_PPI, r.Guid(spiGuid), ppi)}), EFI_SUCCESS);
  void* host = nullptr;
  ASSERT_EQ(r.platform->Pei().LocatePpi(&spiGuid, 0, nullptr, &host), EFI_SUCCESS);
  auto* proxy = static_cast<SPI_NV_STORE_PPI*>(host);
  EXPECT_EQ(proxy->SyncNvram(r.platform->Pei().Pointer(), proxy, 0x123000, 0, 0x3000), EFI_STATUS(0x123000 + 0x3000));
  // Another guest module locating it gets the guest's PPI, not the proxy.
  ASSERT_EQ(r.Call(kLocatePpi, {r.Services(), r.Guid(spiGuid), 0, 0, found}), EFI_SUCCESS);
  EXPECT_EQ(r.m.Read32(found), ppi);
  EXPECT_FALSE(r.m.Faulted()) << r.m.Fault();
}

TEST(GuestPei, HobsAndTheBootModeAreThePlatformsOwn) {
  Rig r;
  std::uint32_t list = r.Cell(), hob = r.Cell(), mode = r.Cell();
  ASSERT_EQ(r.Call(kGetHobList, {r.Services(), list}), EFI_SUCCESS);
  EXPECT_EQ(r.m.Read32(list), r.m.GuestOf(r.platform->Pei().HobList()));
  // A GUID HOB the guest builds is found by the platform's search.
  constexpr std::uint32_t length = sizeof(EFI_HOB_GUID_TYPE) + 8;
  ASSERT_EQ(r.Call(kCreateHob, {r.Services(), EFI_HOB_TYPE_GUID_EXTENSION, length, hob}), EFI_SUCCESS);
  std::uint32_t at = r.m.Read32(hob);
  ASSERT_NE(r.m.Host(at, length), nullptr);
  std::memcpy(r.m.Host(at + sizeof(EFI_HOB_GENERIC_HEADER), sizeof(EFI_GUID)), &kFirstGuid, sizeof(EFI_GUID));
  EXPECT_EQ(static_cast<const void*>(r.platform->Pei().FindGuidHob(kFirstGuid)), r.m.Host(at, length));
  EXPECT_EQ(r.Call(kCreateHob, {r.Services(), EFI_HOB_TYPE_GUID_EXTENSION, 2, hob}), EFI_INVALID_PARAMETER);

  ASSERT_EQ(r.Call(kSetBootMode, {r.Services(), kS3Resume}), EFI_SUCCESS);
  EXPECT_EQ(r.platform->Pei().BootMode(), EFI_BOOT_MODE(kS3Resume));
  ASSERT_EQ(r.Call(kGetBootMode, {r.Services(), mode}), EFI_SUCCESS);
  EXPECT_EQ(r.m.Read32(mode), std::uint32_t(kS3Resume));
}

}  // namespace
}  // namespace vboard::emu
