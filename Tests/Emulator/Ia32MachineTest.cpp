// The IA32 emulator: trapped calls served by the platform, guest code called
// back from inside a served call, guest faults, and the target build's
// HashServiceDxe.efi run from its entry point to its return.
#include <gtest/gtest.h>

#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/Hash.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "Core/DebugConsole.h"
#include "Core/Pcd.h"
#include "Core/Protocols.h"
#include "Emulator/GuestUefi.h"
#include "Emulator/Ia32Machine.h"
#include "Emulator/Pe32Image.h"
#include "Support/TestPlatform.h"

namespace vboard::emu {
namespace {

// Hand-assembled guest code in its own RAM block.
struct GuestCode {
  GuestCode(Ia32Machine& m, std::initializer_list<std::uint8_t> bytes) {
    at = m.AllocateGuest(std::uint32_t(bytes.size()), EfiBootServicesCode);
    std::memcpy(m.Host(at, std::uint32_t(bytes.size())), bytes.begin(), bytes.size());
  }
  std::uint32_t at = 0;
};

void Put32(Ia32Machine& m, std::uint32_t at, std::uint32_t value) { std::memcpy(m.Host(at, 4), &value, 4); }

TEST(Ia32Machine, ServesTrapsAndCallsGuestCodeFromInsideThem) {
  test::TestPlatform platform;
  Ia32Machine m(*platform);
  // add(a, b): mov eax,[esp+4]; add eax,[esp+8]; ret
  GuestCode add(m, {0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC3});
  // A service that calls add(first argument, 1000) and returns twice that.
  std::uint32_t service = m.AddTrap("double-plus", [&](Ia32Machine& mm) -> std::uint64_t {
    const std::uint32_t args[] = {mm.Arg(0), 1000};
    return 2ull * mm.Call(add.at, args);
  });
  std::uint32_t slot = m.AllocateGuest(4);
  Put32(m, slot, service);
  // caller(x): push [esp+4]; call [slot]; add esp,4; inc eax; ret
  GuestCode caller(m, {0xFF, 0x74, 0x24, 0x04, 0xFF, 0x15, 0, 0, 0, 0, 0x83, 0xC4, 0x04, 0x40, 0xC3});
  Put32(m, caller.at + 6, slot);

  const std::uint32_t args[] = {7};
  EXPECT_EQ(m.Call(caller.at, args), 2u * (7 + 1000) + 1) << m.Fault();
  EXPECT_FALSE(m.Faulted());
  EXPECT_EQ(m.DeepestNesting(), 2);
  EXPECT_EQ(m.Depth(), 0);
  EXPECT_EQ(m.TrapCount(), 1u);
  // The machine goes on after a nested call: a second, outer call.
  const std::uint32_t again[] = {1};
  EXPECT_EQ(m.Call(caller.at, again), 2u * 1001 + 1);
}

TEST(Ia32Machine, GuestFaultEndsTheCallWithWhereItHappened) {
  struct Case {
    const char* what;
    std::initializer_list<std::uint8_t> code;
    const char* message;
    const char* where;  // the image and offset the fault names; "" when it names none
  };
  const Case cases[] = {
      // nop; mov eax,[0x90000000]; ret
      {"read outside RAM", {0x90, 0xA1, 0x00, 0x00, 0x00, 0x90, 0xC3}, "guest read of 4 bytes at 0x90000000",
       "in Code+0x1 "},
      // mov eax,0x90000000; jmp eax
      {"jump outside RAM", {0xB8, 0x00, 0x00, 0x00, 0x90, 0xFF, 0xE0}, "guest fetch", ""},
      // call 0x7FFF0FF0 (a trap address that serves nothing): mov eax,imm; call eax
      {"unserved trap", {0xB8, 0xF0, 0x0F, 0xFF, 0x7F, 0xFF, 0xD0, 0xC3}, "serves nothing", ""},
      // nop; ud2
      {"invalid instruction", {0x90, 0x0F, 0x0B}, "guest stopped", "in Code+0x1 "},
      // xor ecx,ecx; div ecx: no interrupt table, so a triple fault on the board
      {"divide error", {0x31, 0xC9, 0xF7, 0xF1}, "guest exception #DE divide error (vector 0)", "in Code+0x2 "},
      // int3
      {"breakpoint", {0xCC, 0xC3}, "guest exception #BP breakpoint (vector 3)", "in Code+0x1 "},
  };
  for (const auto& c : cases) {
    test::TestPlatform platform;
    Ia32Machine m(*platform);
    GuestCode code(m, c.code);
    m.AddImage("Code", code.at, std::uint32_t(c.code.size()));
    EXPECT_EQ(m.Call(code.at, {}), EFI_DEVICE_ERROR) << c.what;
    EXPECT_TRUE(m.Faulted()) << c.what;
    EXPECT_NE(m.Fault().find(c.message), std::string::npos) << c.what << ": " << m.Fault();
    EXPECT_NE(m.Fault().find(c.where), std::string::npos) << c.what << ": " << m.Fault();
    if (*c.where) {
      EXPECT_EQ(m.FaultImage(), "Code") << c.what;
    }
  }
}

std::vector<std::uint8_t> TargetImage(const char* name) {
  std::ifstream in(std::string(KP_TARGET_IMAGE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Pe32Image, RelocatesEveryAbsoluteAddressByTheMove) {
  auto file = TargetImage("HashServiceDxe.efi");
  if (file.empty()) GTEST_SKIP() << "no target build in " KP_TARGET_IMAGE_DIR;
  Pe32Layout layout;
  ASSERT_EQ(ReadPe32Layout(file, layout), "");
  std::vector<std::uint8_t> a(layout.imageSize), b(layout.imageSize);
  ASSERT_EQ(LoadPe32(file, layout, 0x00100000, a), "");
  // A move whose low byte is not zero changes the first byte of every
  // relocated word, so each difference marks the start of one.
  constexpr std::uint32_t kMove = 0x12345679;
  ASSERT_EQ(LoadPe32(file, layout, 0x00100000 + kMove, b), "");
  unsigned moved = 0;
  for (std::size_t i = 0; i < a.size();) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    ASSERT_LE(i + 4, a.size());
    std::uint32_t x, y;
    std::memcpy(&x, &a[i], 4);
    std::memcpy(&y, &b[i], 4);
    ASSERT_EQ(y - x, kMove) << "at RVA " << i;
    ++moved, i += 4;
  }
  EXPECT_GT(moved, 0u);
}

TEST(Pe32Image, RefusesBrokenFiles) {
  auto file = TargetImage("HashServiceDxe.efi");
  if (file.empty()) GTEST_SKIP() << "no target build in " KP_TARGET_IMAGE_DIR;
  std::uint32_t pe;
  std::memcpy(&pe, &file[0x3C], 4);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    const char* error;
  };
  const Case cases[] = {
      {"truncated", [](auto& f) { f.resize(0x40); }, "not a PE/COFF image"},
      {"x64 machine", [pe](auto& f) { f[pe + 4] = 0x64; f[pe + 5] = 0x86; }, "not an IA32 image"},
      {"entry past the image", [pe](auto& f) { std::memset(&f[pe + 24 + 16], 0xFF, 4); }, "disagree"},
      {"section past the file", [](auto& f) { f.resize(f.size() / 2); }, "past the end of the file"},
  };
  for (const auto& c : cases) {
    auto damaged = file;
    c.damage(damaged);
    Pe32Layout layout;
    std::string error = ReadPe32Layout(damaged, layout);
    if (error.empty()) {
      std::vector<std::uint8_t> target(layout.imageSize);
      error = LoadPe32(damaged, layout, 0x00100000, target);
    }
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

// The driver-binding protocol in its IA32 layout: three services, the
// version, the image handle, the binding handle.
constexpr std::uint32_t kBindingSupported = 0;

TEST(GuestUefi, HashServiceEntryPointRunsToItsReturn) {
  auto file = TargetImage("HashServiceDxe.efi");
  if (file.empty()) GTEST_SKIP() << "no target build in " KP_TARGET_IMAGE_DIR;
  test::TestPlatform platform;
  platform->Pcd().InstallProtocols();
  Ia32Machine m(*platform);
  GuestUefi uefi(m);
  GuestImage image;
  ASSERT_EQ(uefi.Load("HashServiceDxe", file, image), "");
  m.SetAccessor("HashServiceDxe");
  EXPECT_EQ(uefi.Start(image), EFI_SUCCESS) << m.Fault();
  platform->Debug().Flush();
  EXPECT_EQ(platform->Debug().TextOf("HashServiceDxe"), "");
  EXPECT_FALSE(m.Faulted()) << m.Fault();
  // The guest's driver binding is on its image handle in the platform's
  // database as a platform-side binding with the image handle the entry
  // point set; its Supported runs the guest's (a controller without the
  // engine's status page set up is supported when no service binding exists).
  EFI_GUID binding = EFI_DRIVER_BINDING_PROTOCOL_GUID;
  void* interface = nullptr;
  ASSERT_EQ(platform->Protocols().HandleProtocol(image.handle, &binding, &interface), EFI_SUCCESS);
  auto* hostBinding = static_cast<EFI_DRIVER_BINDING_PROTOCOL*>(interface);
  EXPECT_EQ(hostBinding->ImageHandle, image.handle);
  EXPECT_EQ(m.GuestOf(interface) - image.base < image.size, false);  // not the guest's own structure
  EXPECT_EQ(platform->Protocols().ProtocolsOn(image.handle).size(), 4u);  // loaded image + 3
  EXPECT_EQ(m.Served().at("LocateProtocol"), 2u);  // the two PCD protocols
  EXPECT_EQ(m.Served().at("AllocatePool"), 1u);    // the engine's shared buffer
  EXPECT_TRUE(uefi.Unserved().empty()) << uefi.Unserved().front();
  EXPECT_EQ(m.Served().count("PCD Get64"), 0u);
  EXPECT_EQ(hostBinding->Supported(hostBinding, image.handle, nullptr), EFI_SUCCESS) << m.Fault();
  EXPECT_EQ(m.Served().at("PCD Get64"), 1u);  // the guest's Supported read its PCD
}

TEST(GuestUefi, PlatformCallsGuestSupportedWhileServingItsInstall) {
  auto file = TargetImage("HashServiceDxe.efi");
  if (file.empty()) GTEST_SKIP() << "no target build in " KP_TARGET_IMAGE_DIR;
  for (bool serviceAlreadyThere : {false, true}) {
    SCOPED_TRACE(serviceAlreadyThere ? "service binding installed" : "no service binding");
    test::TestPlatform platform;
    EFI_GUID serviceBinding = EFI_HASH_SERVICE_BINDING_PROTOCOL_GUID;
    EFI_GUID controllerGuid = {0x0E5D0A71, 0x33C2, 0x4B4E, {0x8F, 0x10, 0x6A, 0x21, 0x9C, 0x55, 0x02, 0x7D}};
    EFI_HANDLE controller = nullptr;
    ASSERT_EQ(platform->Protocols().InstallProtocolInterface(&controller, &controllerGuid, nullptr), EFI_SUCCESS);
    if (serviceAlreadyThere) {
      EFI_HANDLE other = nullptr;
      static int marker;
      ASSERT_EQ(platform->Protocols().InstallProtocolInterface(&other, &serviceBinding, &marker), EFI_SUCCESS);
    }
    platform->Pcd().InstallProtocols();
    Ia32Machine m(*platform);
    GuestUefi uefi(m);
    // As a dispatcher does on a new driver binding: ask it at once whether
    // it supports the controller, from inside the guest's install call.
    EFI_GUID binding = EFI_DRIVER_BINDING_PROTOCOL_GUID;
    std::vector<std::uint32_t> answers;
    int depthInside = 0;
    uefi.onInstall = [&](const EFI_GUID& protocol, std::uint32_t, std::uint32_t interface) {
      if (std::memcmp(&protocol, &binding, sizeof binding) != 0) return;
      depthInside = m.Depth();
      const std::uint32_t args[] = {interface, m.GuestHandle(controller), 0};
      answers.push_back(m.Call(m.Read32(interface + kBindingSupported), args));
    };
    GuestImage image;
    ASSERT_EQ(uefi.Load("HashServiceDxe", file, image), "");
    EXPECT_EQ(uefi.Start(image), EFI_SUCCESS) << m.Fault();
    EXPECT_EQ(depthInside, 1);  // the entry point's install was being served
    EXPECT_EQ(m.DeepestNesting(), 2);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], serviceAlreadyThere ? EFI_ALREADY_STARTED : EFI_SUCCESS);
    // Supported read its PCD and located the service binding: trapped calls
    // served inside the nested call.
    EXPECT_EQ(m.Served().at("PCD Get64"), 1u);
    EXPECT_EQ(m.Served().at("LocateProtocol"), 3u);
    EXPECT_FALSE(m.Faulted()) << m.Fault();
  }
}

}  // namespace
}  // namespace vboard::emu
