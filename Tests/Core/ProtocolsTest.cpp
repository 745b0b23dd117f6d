// The handle database through the boot services: installation and removal,
// the all-or-nothing multiple services, look-ups, notifications, device-path
// location and the trace of installations.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Core/DevicePathWalk.h"
#include "Core/Events.h"
#include "Core/Protocols.h"
#include "ProtocolFixtures.h"
#include "Support/TestPlatform.h"
#include "Core/GuidText.h"

namespace vboard::test {
namespace {

int gP = 1, gQ = 2, gR = 3;

bool InRam(TestPlatform& tp, const void* p) { return tp->Memory().PhysicalOfPointer(p).has_value(); }

TEST(Protocols, InstallCreatesOrExtendsAHandle) {
  TestPlatform tp;
  auto* bs = tp.bs();
  EFI_HANDLE h = NewHandle(bs, kGuidP, &gP);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kGuidQ, EFI_NATIVE_INTERFACE, &gQ), EFI_SUCCESS);

  void* iface = nullptr;
  ASSERT_EQ(bs->HandleProtocol(h, &kGuidQ, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &gQ);  // the image's own pointer, never a copy
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidR, &iface), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidP, nullptr), EFI_INVALID_PARAMETER);

  // ProtocolsPerHandle: installation order, from the pool, GUIDs that stay
  // readable after the protocol is gone.
  EFI_GUID** guids = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->ProtocolsPerHandle(h, &guids, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_TRUE(InRam(tp, guids));
  EXPECT_TRUE(InRam(tp, guids[0]));
  EXPECT_TRUE(*guids[0] == kGuidP);
  EXPECT_TRUE(*guids[1] == kGuidQ);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kGuidQ, &gQ), EFI_SUCCESS);
  EXPECT_TRUE(*guids[1] == kGuidQ);

  struct Case {
    const char* what;
    EFI_HANDLE* handle;
    EFI_GUID* guid;
    EFI_INTERFACE_TYPE type;
  };
  EFI_HANDLE fresh = nullptr;
  EFI_HANDLE bogus = reinterpret_cast<EFI_HANDLE>(&gR);
  for (const Case& c : {Case{"already on the handle", &h, &kGuidP, EFI_NATIVE_INTERFACE},
                        Case{"no handle pointer", nullptr, &kGuidP, EFI_NATIVE_INTERFACE},
                        Case{"no protocol", &fresh, nullptr, EFI_NATIVE_INTERFACE},
                        Case{"not a native interface", &fresh, &kGuidR, static_cast<EFI_INTERFACE_TYPE>(1)},
                        Case{"not a handle", &bogus, &kGuidR, EFI_NATIVE_INTERFACE}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bs->InstallProtocolInterface(c.handle, c.guid, c.type, &gR), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(tp->Protocols().Handles().size(), 1u);
}

TEST(Protocols, LastUninstallRemovesTheHandleForGood) {
  TestPlatform tp;
  auto* bs = tp.bs();
  EFI_HANDLE h = NewHandle(bs, kGuidP, &gP);
  ASSERT_EQ(bs->InstallProtocolInterface(&h, &kGuidQ, EFI_NATIVE_INTERFACE, &gQ), EFI_SUCCESS);

  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kGuidP, &gQ), EFI_NOT_FOUND);  // other interface
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kGuidR, &gR), EFI_NOT_FOUND);
  EXPECT_EQ(bs->UninstallProtocolInterface(h, nullptr, &gP), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kGuidP, &gP), EFI_SUCCESS);
  EXPECT_TRUE(tp->Protocols().IsHandle(h));
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kGuidQ, &gQ), EFI_SUCCESS);
  EXPECT_FALSE(tp->Protocols().IsHandle(h));

  // The stale handle is refused everywhere and never handed out again.
  void* iface = nullptr;
  EFI_HANDLE stale = h;
  EXPECT_EQ(bs->HandleProtocol(stale, &kGuidP, &iface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->InstallProtocolInterface(&stale, &kGuidP, EFI_NATIVE_INTERFACE, &gP), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->UninstallProtocolInterface(stale, &kGuidQ, &gQ), EFI_INVALID_PARAMETER);
  for (int i = 0; i < 4; ++i) EXPECT_NE(NewHandle(bs, kGuidP, &gP), stale);
}

TEST(Protocols, LocateHandleAndFriends) {
  TestPlatform tp;
  auto* bs = tp.bs();
  EFI_HANDLE h1 = NewHandle(bs, kGuidP, &gP);
  EFI_HANDLE h2 = NewHandle(bs, kGuidQ, &gQ);
  EFI_HANDLE h3 = NewHandle(bs, kGuidP, &gR);

  EFI_HANDLE buffer[8] = {};
  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidP, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidP, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->LocateHandle(ByProtocol, &kGuidP, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h3);

  size = sizeof buffer;
  ASSERT_EQ(bs->LocateHandle(AllHandles, nullptr, nullptr, &size, buffer), EFI_SUCCESS);
  std::vector<EFI_HANDLE> all(buffer, buffer + size / sizeof(EFI_HANDLE));
  EXPECT_EQ(all, (std::vector<EFI_HANDLE>{h1, h2, h3}));

  size = sizeof buffer;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidR, nullptr, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, nullptr, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, &kGuidP, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(static_cast<EFI_LOCATE_SEARCH_TYPE>(7), &kGuidP, nullptr, &size, buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kGuidP, nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);

  EFI_HANDLE* pool = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidP, nullptr, &count, &pool), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_TRUE(InRam(tp, pool));
  EXPECT_EQ(pool[0], h1);
  EXPECT_EQ(pool[1], h3);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidR, nullptr, &count, &pool), EFI_NOT_FOUND);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kGuidP, nullptr, nullptr, &pool), EFI_INVALID_PARAMETER);

  void* iface = nullptr;
  ASSERT_EQ(bs->LocateProtocol(&kGuidP, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &gP);  // the first instance
  EXPECT_EQ(bs->LocateProtocol(&kGuidR, nullptr, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateProtocol(&kGuidP, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(Protocols, InstallMultipleIsAllOrNothing) {
  TestPlatform tp;
  auto* bs = tp.bs();
  auto& db = tp->Protocols();

  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kGuidP, &gP, &kGuidQ, &gQ, nullptr), EFI_SUCCESS);
  EXPECT_EQ(db.ProtocolsOn(h).size(), 2u);

  // A failure on a new handle leaves no handle behind and *Handle untouched.
  auto before = db.Handles();
  EFI_HANDLE fresh = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&fresh, &kGuidR, &gR, &kGuidR, &gP, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fresh, nullptr);
  EXPECT_EQ(db.Handles(), before);

  // On an existing handle only what this call added is taken back.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kGuidR, &gR, &kGuidP, &gP, nullptr), EFI_INVALID_PARAMETER);
  void* iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidR, &iface), EFI_UNSUPPORTED);
  EXPECT_EQ(bs->HandleProtocol(h, &kGuidP, &iface), EFI_SUCCESS);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(nullptr, &kGuidR, &gR, nullptr), EFI_INVALID_PARAMETER);

  // A device path some handle already has is a device that already exists,
  // wherever the copy lives; a longer path is a different device.
  TestPath path{1, 2}, samePath{1, 2}, longer{1, 2, 3};
  EFI_HANDLE dev = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&dev, &kDevicePathGuid, path.Path(), nullptr), EFI_SUCCESS);
  EFI_HANDLE twin = nullptr;
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&twin, &kGuidP, &gP, &kDevicePathGuid, samePath.Path(), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(twin, nullptr);
  EXPECT_EQ(bs->LocateProtocol(&kGuidP, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(db.Handles().size(), 2u);
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&twin, &kDevicePathGuid, longer.Path(), nullptr), EFI_SUCCESS);
}

TEST(Protocols, UninstallMultipleIsAllOrNothing) {
  TestPlatform tp;
  auto* bs = tp.bs();
  auto& db = tp->Protocols();

  // The failing call puts back what it removed, on the same handle, even
  // when it had removed the handle's last protocol.
  EFI_HANDLE lone = NewHandle(bs, kGuidP, &gP);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(lone, &kGuidP, &gP, &kGuidQ, &gQ, nullptr), EFI_INVALID_PARAMETER);
  void* iface = nullptr;
  ASSERT_EQ(bs->HandleProtocol(lone, &kGuidP, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &gP);

  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kGuidP, &gP, &kGuidQ, &gQ, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kGuidP, &gP, &kGuidQ, &gR, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db.ProtocolsOn(h).size(), 2u);
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kGuidP, &gP, &kGuidQ, &gQ, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(db.IsHandle(h));
  EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kGuidP, &gP, nullptr), EFI_INVALID_PARAMETER);
}

TEST(Protocols, ReinstallReplacesTheInterface) {
  TestPlatform tp;
  auto* bs = tp.bs();
  EFI_HANDLE h = NewHandle(bs, kGuidP, &gP);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kGuidP, &gQ, &gR), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kGuidQ, &gP, &gR), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, nullptr, &gP, &gR), EFI_INVALID_PARAMETER);
  ASSERT_EQ(bs->ReinstallProtocolInterface(h, &kGuidP, &gP, &gR), EFI_SUCCESS);
  void* iface = nullptr;
  ASSERT_EQ(bs->HandleProtocol(h, &kGuidP, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &gR);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kGuidP, &gR), EFI_SUCCESS);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kGuidP, &gR, &gP), EFI_INVALID_PARAMETER);
}

TEST(Protocols, InstallationsAreTraced) {
  TestPlatform tp;
  auto* bs = tp.bs();
  EFI_HANDLE h = NewHandle(bs, kGuidP, &gP);
  ASSERT_EQ(bs->ReinstallProtocolInterface(h, &kGuidP, &gP, &gQ), EFI_SUCCESS);
  ASSERT_EQ(bs->UninstallProtocolInterface(h, &kGuidP, &gQ), EFI_SUCCESS);
  auto& trace = tp->Tracer();
  std::vector<std::string> kinds;
  for (auto* e : trace.Find("protocol")) {
    kinds.push_back(e->ev);
    EXPECT_EQ(e->S("guid"), GuidToString(kGuidP));
    EXPECT_EQ(e->U("handle"), reinterpret_cast<std::uintptr_t>(h));
    EXPECT_EQ(e->S("who"), "platform");  // called from the test, not from an image
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"install", "reinstall", "uninstall"}));
}

// ---------------------------------------------------------------- notifications

struct NotifyLog {
  EFI_BOOT_SERVICES* bs = nullptr;
  void* registration = nullptr;
  int calls = 0;
  std::vector<EFI_HANDLE> seen;
  bool partnerPresent = true;  // kGuidQ was already on every handle the notify saw
};

void EFIAPI RecordInstalls(EFI_EVENT, void* context) {
  auto* log = static_cast<NotifyLog*>(context);
  ++log->calls;
  for (;;) {
    EFI_HANDLE h = nullptr;
    UINTN size = sizeof h;
    if (log->bs->LocateHandle(ByRegisterNotify, nullptr, log->registration, &size, &h) != EFI_SUCCESS) break;
    log->seen.push_back(h);
    void* iface = nullptr;
    if (log->bs->HandleProtocol(h, &kGuidQ, &iface) != EFI_SUCCESS) log->partnerPresent = false;
  }
}

void EFIAPI Ignore(EFI_EVENT, void*) {}

TEST(ProtocolNotify, NotifyRunsOnceTheInstallationIsComplete) {
  // Even a TPL_NOTIFY notify function, which would run at once when
  // signalled from TPL_APPLICATION, sees the whole multiple installation.
  for (EFI_TPL tpl : {TPL_CALLBACK, TPL_NOTIFY}) {
    SCOPED_TRACE(tpl);
    TestPlatform tp;
    auto* bs = tp.bs();
    NotifyLog log{bs};
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, RecordInstalls, &log, &event), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidP, event, &log.registration), EFI_SUCCESS);

    EFI_HANDLE h1 = nullptr, h2 = nullptr;
    ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h1, &kGuidP, &gP, &kGuidQ, &gQ, nullptr), EFI_SUCCESS);
    ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h2, &kGuidQ, &gQ, &kGuidP, &gP, nullptr), EFI_SUCCESS);
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(log.seen, (std::vector<EFI_HANDLE>{h1, h2}));
    EXPECT_TRUE(log.partnerPresent);
    EXPECT_EQ(tp->Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));

    // Other protocols and failed installations signal nothing.
    EFI_HANDLE other = nullptr;
    ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&other, &kGuidR, &gR, nullptr), EFI_SUCCESS);
    EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&other, &kGuidP, &gP, &kGuidR, &gR, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(log.calls, 2);
  }
}

TEST(ProtocolNotify, RegistrationReturnsEachNewInstallationOnceInOrder) {
  TestPlatform tp;
  auto* bs = tp.bs();
  NewHandle(bs, kGuidP, &gP);  // installed before the registration: never returned
  EFI_EVENT event = nullptr;
  void* reg = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidP, event, &reg), EFI_SUCCESS);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidP, event, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidP, nullptr, &reg), EFI_INVALID_PARAMETER);

  EFI_HANDLE a = NewHandle(bs, kGuidP, &gP);
  EFI_HANDLE b = NewHandle(bs, kGuidP, &gQ);
  EFI_HANDLE gone = NewHandle(bs, kGuidP, &gR);
  ASSERT_EQ(bs->UninstallProtocolInterface(gone, &kGuidP, &gR), EFI_SUCCESS);
  EFI_HANDLE c = NewHandle(bs, kGuidP, &gR);
  // Reinstalled before anyone asked: a counts once, as new at its reinstallation.
  ASSERT_EQ(bs->ReinstallProtocolInterface(a, &kGuidP, &gP, &gQ), EFI_SUCCESS);

  auto next = [&]() -> EFI_HANDLE {
    EFI_HANDLE h = nullptr;
    UINTN size = 0;
    // Asking for the size takes nothing off the list.
    if (bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, &h) != EFI_BUFFER_TOO_SMALL) return nullptr;
    EXPECT_EQ(size, sizeof h);
    return bs->LocateHandle(ByRegisterNotify, nullptr, reg, &size, &h) == EFI_SUCCESS ? h : nullptr;
  };
  EXPECT_EQ(next(), b);
  EXPECT_EQ(next(), c);
  EXPECT_EQ(next(), a);
  EXPECT_EQ(next(), nullptr);
  ASSERT_EQ(bs->ReinstallProtocolInterface(b, &kGuidP, &gQ, &gP), EFI_SUCCESS);
  EXPECT_EQ(next(), b);
  EXPECT_EQ(next(), nullptr);

  // LocateProtocol with the registration walks the same list.
  EFI_HANDLE d = NewHandle(bs, kGuidP, &gR);
  ASSERT_NE(d, nullptr);
  void* iface = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kGuidQ, reg, &iface), EFI_NOT_FOUND);  // not what it watches
  ASSERT_EQ(bs->LocateProtocol(&kGuidP, reg, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &gR);
  EXPECT_EQ(bs->LocateProtocol(&kGuidP, reg, &iface), EFI_NOT_FOUND);
  EXPECT_EQ(iface, nullptr);
}

TEST(ProtocolNotify, ClosingTheEventDropsItsRegistrations) {
  TestPlatform tp;
  auto* bs = tp.bs();
  NotifyLog log{bs};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordInstalls, &log, &event), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kGuidP, event, &log.registration), EFI_SUCCESS);
  ASSERT_EQ(bs->CloseEvent(event), EFI_SUCCESS);

  NewHandle(bs, kGuidP, &gP);
  EXPECT_EQ(log.calls, 0);
  EFI_HANDLE h = nullptr;
  UINTN size = sizeof h;
  EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, log.registration, &size, &h), EFI_NOT_FOUND);
  EXPECT_EQ(bs->RegisterProtocolNotify(&kGuidP, event, &log.registration), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(tp->FaultReports().empty());
}

// ---------------------------------------------------------------- device paths

TEST(LocateDevicePath, TheLongestPrefixWithTheProtocolWins) {
  TestPlatform tp;
  auto* bs = tp.bs();
  TestPath root{1}, mid{1, 2}, deep{1, 2, 3}, query{1, 2, 3, 4}, elsewhere{5};
  EFI_HANDLE hRoot = nullptr, hMid = nullptr, hDeep = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&hRoot, &kDevicePathGuid, root.Path(), &kGuidP, &gP, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&hMid, &kDevicePathGuid, mid.Path(), &kGuidP, &gP, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&hDeep, &kDevicePathGuid, deep.Path(), nullptr), EFI_SUCCESS);

  struct Case {
    EFI_GUID* protocol;
    TestPath* path;
    EFI_HANDLE device;
    std::size_t restAt;  // node index *DevicePath is left at
  };
  for (const Case& c : {Case{&kGuidP, &query, hMid, 2}, Case{&kDevicePathGuid, &query, hDeep, 3},
                        Case{&kGuidP, &deep, hMid, 2}, Case{&kGuidP, &root, hRoot, 1}}) {
    EFI_DEVICE_PATH_PROTOCOL* walk = c.path->Path();
    EFI_HANDLE device = nullptr;
    ASSERT_EQ(bs->LocateDevicePath(c.protocol, &walk, &device), EFI_SUCCESS);
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(walk, c.path->Node(c.restAt));
  }

  EFI_DEVICE_PATH_PROTOCOL* walk = elsewhere.Path();
  EFI_HANDLE device = nullptr;
  EXPECT_EQ(bs->LocateDevicePath(&kGuidP, &walk, &device), EFI_NOT_FOUND);
  EXPECT_EQ(walk, elsewhere.Path());
  walk = query.Path();
  EXPECT_EQ(bs->LocateDevicePath(&kGuidQ, &walk, &device), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateDevicePath(&kGuidP, &walk, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateDevicePath(nullptr, &walk, &device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->LocateDevicePath(&kGuidP, nullptr, &device), EFI_INVALID_PARAMETER);
}

TEST(LocateDevicePath, MalformedPathsAreNotWalkedPastTheirBuffer) {
  TestPlatform tp;
  auto* bs = tp.bs();
  // Each buffer is exactly as long as the bytes it holds, so the sanitizer
  // build catches any read beyond.
  std::vector<std::uint8_t> shortNode{HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 2, 0};
  std::vector<std::uint8_t> endless(kMaxDevicePathBytes);
  for (std::size_t i = 0; i < endless.size(); i += 4) {
    endless[i] = HARDWARE_DEVICE_PATH;
    endless[i + 1] = HW_VENDOR_DP;
    endless[i + 2] = 4;
  }
  auto asPath = [](std::vector<std::uint8_t>& v) { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(v.data()); };

  // As the query: refused.
  for (auto* bytes : {&shortNode, &endless}) {
    EFI_DEVICE_PATH_PROTOCOL* walk = asPath(*bytes);
    EFI_HANDLE device = nullptr;
    EXPECT_EQ(bs->LocateDevicePath(&kDevicePathGuid, &walk, &device), EFI_INVALID_PARAMETER);
  }
  // On a handle: that handle never matches, the others still do.
  TestPath good{1}, query{1, 2};
  EFI_HANDLE bad1 = nullptr, bad2 = nullptr, fine = nullptr;
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&bad1, &kDevicePathGuid, asPath(shortNode), nullptr), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&bad2, &kDevicePathGuid, asPath(endless), nullptr), EFI_SUCCESS);
  ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&fine, &kDevicePathGuid, good.Path(), nullptr), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL* walk = query.Path();
  EFI_HANDLE device = nullptr;
  ASSERT_EQ(bs->LocateDevicePath(&kDevicePathGuid, &walk, &device), EFI_SUCCESS);
  EXPECT_EQ(device, fine);
}

}  // namespace
}  // namespace vboard::test
