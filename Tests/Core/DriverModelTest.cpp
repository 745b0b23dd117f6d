// ConnectController and DisconnectController with small drivers written here:
// a driver binding whose Supported() opens the protocol it drives BY_DRIVER,
// whose Start() may install a protocol on the controller, make children (a bus
// driver) or make an unrelated handle, and whose Stop() undoes that or fails.
// Also the driver side of OpenProtocol EXCLUSIVE, uninstall and reinstall, and
// ConnectAll.
#include <gtest/gtest.h>

#include <Uefi/Protocol/DriverBinding.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/Protocols.h"
#include "ProtocolFixtures.h"
#include "Support/TestPlatform.h"

namespace vboard::test {
namespace {

EFI_GUID kGuidImage = {0x6A0C1E10, 0x2B3D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x10}};
EFI_GUID kGuidSpawned = {0x6A0C1E11, 0x2B3D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x11}};
EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;

int gP = 1, gP2 = 2, gMark = 3;

struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding{};
  EFI_BOOT_SERVICES* bs = nullptr;
  std::string name;
  std::vector<std::string>* log = nullptr;
  EFI_GUID* consumes = nullptr;  // opened BY_DRIVER on the controller
  EFI_GUID* produces = nullptr;  // installed on the controller by Start
  EFI_GUID* spawns = nullptr;    // installed on a new, unrelated handle by Start
  UINT32 childCount = 0;         // a bus driver: children with kGuidR and a device path
  UINT32 childBase = 0;          // controller number of the first child's device path
  EFI_STATUS stopStatus = EFI_SUCCESS;

  EFI_HANDLE image = nullptr;
  void* opened = nullptr;  // what Start opened
  EFI_DEVICE_PATH_PROTOCOL* startRemaining = nullptr;
  std::vector<std::unique_ptr<TestPath>> childPaths;
  std::map<EFI_HANDLE, UINT32> children;
  int childInterface = 0, producedInterface = 0, spawnedInterface = 0;

  EFI_HANDLE Handle() const { return binding.DriverBindingHandle; }
};

std::map<const EFI_DRIVER_BINDING_PROTOCOL*, TestDriver*> gDrivers;
TestDriver& Self(EFI_DRIVER_BINDING_PROTOCOL* This) { return *gDrivers.at(This); }

EFI_STATUS EFIAPI TestSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller,
                                EFI_DEVICE_PATH_PROTOCOL* remaining) {
  auto& d = Self(This);
  void* iface = nullptr;
  EFI_STATUS status = d.bs->OpenProtocol(controller, d.consumes, &iface, This->DriverBindingHandle, controller,
                                         EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (status != EFI_SUCCESS) return status;
  d.bs->CloseProtocol(controller, d.consumes, This->DriverBindingHandle, controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller,
                            EFI_DEVICE_PATH_PROTOCOL* remaining) {
  auto& d = Self(This);
  EFI_HANDLE agent = This->DriverBindingHandle;
  EFI_STATUS status =
      d.bs->OpenProtocol(controller, d.consumes, &d.opened, agent, controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (status != EFI_SUCCESS) return status;
  d.log->push_back(d.name + ".Start");
  d.startRemaining = remaining;
  if (d.produces) d.bs->InstallProtocolInterface(&controller, d.produces, EFI_NATIVE_INTERFACE, &d.producedInterface);
  if (d.spawns) {
    EFI_HANDLE spawned = nullptr;
    d.bs->InstallProtocolInterface(&spawned, d.spawns, EFI_NATIVE_INTERFACE, &d.spawnedInterface);
  }
  for (UINT32 i = 0; i < d.childCount; ++i) {
    // A remaining device path names the one child to make.
    if (remaining && remaining->Type != END_DEVICE_PATH_TYPE &&
        reinterpret_cast<CONTROLLER_DEVICE_PATH*>(remaining)->ControllerNumber != d.childBase + i) {
      continue;
    }
    EFI_HANDLE child = nullptr;
    if (d.bs->InstallMultipleProtocolInterfaces(&child, &kDevicePathGuid, d.childPaths[i]->Path(), &kGuidR,
                                                &d.childInterface, nullptr) != EFI_SUCCESS) {
      return EFI_DEVICE_ERROR;
    }
    void* parent = nullptr;
    d.bs->OpenProtocol(controller, d.consumes, &parent, agent, child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    d.children[child] = i;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, UINTN count,
                           EFI_HANDLE* children) {
  auto& d = Self(This);
  EFI_HANDLE agent = This->DriverBindingHandle;
  d.log->push_back(d.name + ".Stop(" + std::to_string(count) + ")");
  if (d.stopStatus != EFI_SUCCESS) return d.stopStatus;
  for (UINTN i = 0; i < count; ++i) {
    EFI_HANDLE child = children[i];
    UINT32 index = d.children.at(child);
    d.bs->CloseProtocol(controller, d.consumes, agent, child);
    d.bs->UninstallMultipleProtocolInterfaces(child, &kDevicePathGuid, d.childPaths[index]->Path(), &kGuidR,
                                              &d.childInterface, nullptr);
    d.children.erase(child);
  }
  if (count == 0) {
    if (d.produces) d.bs->UninstallProtocolInterface(controller, d.produces, &d.producedInterface);
    d.bs->CloseProtocol(controller, d.consumes, agent, controller);
  }
  return EFI_SUCCESS;
}

// A platform with a controller (protocol P, a device path) and drivers added
// by the test.
struct Rig {
  TestPlatform tp;
  EFI_BOOT_SERVICES* bs = tp.bs();
  std::vector<std::string> log;
  TestPath controllerPath{9};
  EFI_HANDLE controller = nullptr;
  std::vector<std::unique_ptr<TestDriver>> drivers;

  Rig() {
    bs->InstallMultipleProtocolInterfaces(&controller, &kGuidP, &gP, &kDevicePathGuid, controllerPath.Path(),
                                          nullptr);
  }
  ~Rig() {
    for (auto& d : drivers) gDrivers.erase(&d->binding);
  }

  // Each driver has an image handle of its own and its binding on a second
  // handle, so that both ways of naming a driver are exercised.
  TestDriver& Add(const std::string& name, EFI_GUID* consumes, UINT32 version = 0x10) {
    auto d = std::make_unique<TestDriver>();
    d->bs = bs;
    d->name = name;
    d->log = &log;
    d->consumes = consumes;
    d->childBase = 100 * static_cast<UINT32>(drivers.size() + 1);
    for (UINT32 i = 0; i < 4; ++i) d->childPaths.push_back(std::make_unique<TestPath>(TestPath{9, d->childBase + i}));
    d->image = NewHandle(bs, kGuidImage, &gMark);
    d->binding = {TestSupported, TestStart, TestStop, version, d->image, nullptr};
    gDrivers[&d->binding] = d.get();
    EFI_HANDLE handle = nullptr;
    bs->InstallProtocolInterface(&handle, &kDriverBindingGuid, EFI_NATIVE_INTERFACE, &d->binding);
    d->binding.DriverBindingHandle = handle;
    drivers.push_back(std::move(d));
    return *drivers.back();
  }
  bool Has(EFI_HANDLE handle, EFI_GUID& guid) {
    void* iface = nullptr;
    return bs->HandleProtocol(handle, &guid, &iface) == EFI_SUCCESS;
  }
  bool Drives(TestDriver& d) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN count = 0;
    if (bs->OpenProtocolInformation(controller, d.consumes, &entries, &count) != EFI_SUCCESS) return false;
    for (UINTN i = 0; i < count; ++i) {
      if (entries[i].AgentHandle == d.Handle() && entries[i].Attributes == EFI_OPEN_PROTOCOL_BY_DRIVER) return true;
    }
    return false;
  }
  std::vector<std::string> TakeLog() { return std::exchange(log, {}); }
};

using Log = std::vector<std::string>;

TEST(DriverModel, PrecedenceDecidesWhoDrivesTheController) {
  enum class Override { None, LowImage, LowBinding, Unrelated };
  struct Case {
    const char* what;
    Override list;
    const char* starter;
  };
  for (const Case& c : {Case{"highest version first", Override::None, "high"},
                        Case{"listed image first", Override::LowImage, "low"},
                        Case{"listed binding handle first", Override::LowBinding, "low"},
                        Case{"a list without drivers changes nothing", Override::Unrelated, "high"}}) {
    SCOPED_TRACE(c.what);
    Rig rig;
    auto& low = rig.Add("low", &kGuidP, 0x10);
    rig.Add("high", &kGuidP, 0x20);
    EFI_HANDLE list[2] = {nullptr, nullptr};
    if (c.list == Override::LowImage) list[0] = low.image;
    if (c.list == Override::LowBinding) list[0] = low.Handle();
    if (c.list == Override::Unrelated) list[0] = rig.controller;
    EXPECT_EQ(rig.bs->ConnectController(rig.controller, c.list == Override::None ? nullptr : list, nullptr, FALSE),
              EFI_SUCCESS);
    // The other driver was offered the controller too, and refused it.
    EXPECT_EQ(rig.log, (Log{std::string(c.starter) + ".Start"}));
  }
}

TEST(DriverModel, ConnectResults) {
  {
    Rig rig;  // no driver binding at all
    EXPECT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  }
  Rig rig;
  auto& dev = rig.Add("dev", &kGuidQ);
  TestPath end{};
  EXPECT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // Asking for no child is met by starting nothing.
  EXPECT_EQ(rig.bs->ConnectController(rig.controller, nullptr, end.Path(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(rig.bs->ConnectController(nullptr, nullptr, nullptr, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.bs->ConnectController(reinterpret_cast<EFI_HANDLE>(&gP), nullptr, nullptr, FALSE),
            EFI_INVALID_PARAMETER);

  dev.consumes = &kGuidP;
  EXPECT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);  // already driven
  EXPECT_EQ(rig.log, (Log{"dev.Start"}));
}

TEST(DriverModel, ARecursiveConnectBuildsTheWholeTree) {
  for (BOOLEAN recursive : {FALSE, TRUE}) {
    SCOPED_TRACE(recursive ? "recursive" : "one level");
    Rig rig;
    rig.Add("bus", &kGuidP).childCount = 2;
    rig.Add("dev", &kGuidR).produces = &kGuidQ;
    EXPECT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, recursive), EFI_SUCCESS);
    auto& children = rig.drivers[0]->children;
    ASSERT_EQ(children.size(), 2u);
    for (auto& [child, index] : children) EXPECT_EQ(rig.Has(child, kGuidQ), recursive == TRUE);
    EXPECT_EQ(rig.log, recursive ? (Log{"bus.Start", "dev.Start", "dev.Start"}) : (Log{"bus.Start"}));
  }
}

TEST(DriverModel, ARemainingDevicePathNamesTheOneChild) {
  Rig rig;
  auto& bus = rig.Add("bus", &kGuidP);
  bus.childCount = 3;
  TestPath second{bus.childBase + 1};
  ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, second.Path(), FALSE), EFI_SUCCESS);
  EXPECT_EQ(bus.startRemaining, second.Path());  // passed on unchanged
  ASSERT_EQ(bus.children.size(), 1u);
  EXPECT_EQ(bus.children.begin()->second, 1u);
}

TEST(DriverModel, DisconnectStopsChildrenFirst) {
  Rig rig;
  auto& bus = rig.Add("bus", &kGuidP);
  bus.childCount = 2;
  rig.Add("dev", &kGuidR).produces = &kGuidQ;
  ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  auto children = bus.children;
  rig.TakeLog();

  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.log, (Log{"dev.Stop(0)", "dev.Stop(0)", "bus.Stop(2)", "bus.Stop(0)"}));
  for (auto& [child, index] : children) EXPECT_FALSE(rig.tp->Protocols().IsHandle(child));
  EXPECT_FALSE(rig.Drives(bus));
  // Nothing left to stop.
  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.log.size(), 4u);
}

TEST(DriverModel, DisconnectOneChildAtATime) {
  Rig rig;
  auto& bus = rig.Add("bus", &kGuidP);
  bus.childCount = 2;
  rig.Add("dev", &kGuidR);
  ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EFI_HANDLE first = nullptr, second = nullptr;
  for (auto& [child, index] : bus.children) (index == 0 ? first : second) = child;
  rig.TakeLog();

  // Not a child of anything: nothing happens.
  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, bus.image), EFI_SUCCESS);
  EXPECT_TRUE(rig.log.empty());

  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, first), EFI_SUCCESS);
  EXPECT_EQ(rig.TakeLog(), (Log{"dev.Stop(0)", "bus.Stop(1)"}));
  EXPECT_FALSE(rig.tp->Protocols().IsHandle(first));
  EXPECT_TRUE(rig.tp->Protocols().IsHandle(second));
  EXPECT_TRUE(rig.Drives(bus));

  // The last child takes the bus driver with it.
  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, second), EFI_SUCCESS);
  EXPECT_EQ(rig.TakeLog(), (Log{"dev.Stop(0)", "bus.Stop(1)", "bus.Stop(0)"}));
  EXPECT_FALSE(rig.Drives(bus));
}

TEST(DriverModel, DisconnectReportsAStopThatFails) {
  {
    SCOPED_TRACE("device driver");
    Rig rig;
    auto& dev = rig.Add("dev", &kGuidP);
    dev.produces = &kGuidQ;
    dev.stopStatus = EFI_DEVICE_ERROR;
    ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, nullptr), EFI_DEVICE_ERROR);
    EXPECT_TRUE(rig.Drives(dev));
    EXPECT_TRUE(rig.Has(rig.controller, kGuidQ));
  }
  {
    SCOPED_TRACE("a child's driver keeps the bus driver running");
    Rig rig;
    auto& bus = rig.Add("bus", &kGuidP);
    bus.childCount = 2;
    rig.Add("dev", &kGuidR).stopStatus = EFI_DEVICE_ERROR;
    ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
    rig.TakeLog();
    EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, nullptr), EFI_DEVICE_ERROR);
    EXPECT_EQ(rig.log, (Log{"dev.Stop(0)", "dev.Stop(0)"}));
    EXPECT_EQ(bus.children.size(), 2u);
    EXPECT_TRUE(rig.Drives(bus));
  }
}

TEST(DriverModel, DisconnectChoosesTheDriver) {
  // Two drivers on one controller: `a` drives P and produces Q, `b` drives Q.
  // `b` comes first but can start only once `a` has: the search for drivers
  // starts over after every start.
  Rig rig;
  auto& a = rig.Add("a", &kGuidP, 0x10);
  a.produces = &kGuidQ;
  auto& b = rig.Add("b", &kGuidQ, 0x20);
  auto& idle = rig.Add("idle", &kGuidR);
  ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(rig.TakeLog(), (Log{"a.Start", "b.Start"}));

  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, idle.image, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, b.image, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.TakeLog(), (Log{"b.Stop(0)"}));
  EXPECT_TRUE(rig.Drives(a));

  // Stopping `a` uninstalls Q, which stops `b` on the way; `b` is not stopped
  // a second time.
  ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  rig.TakeLog();
  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(rig.log, (Log{"a.Stop(0)", "b.Stop(0)"}));

  EFI_HANDLE stale = NewHandle(rig.bs, kGuidR, &gMark);
  rig.bs->UninstallProtocolInterface(stale, &kGuidR, &gMark);
  EXPECT_EQ(rig.bs->DisconnectController(stale, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, stale, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.bs->DisconnectController(rig.controller, nullptr, stale), EFI_INVALID_PARAMETER);
}

TEST(DriverModel, UninstallAndReinstallMoveTheDriver) {
  Rig rig;
  auto& dev = rig.Add("dev", &kGuidP);
  ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  rig.TakeLog();

  ASSERT_EQ(rig.bs->ReinstallProtocolInterface(rig.controller, &kGuidP, &gP, &gP2), EFI_SUCCESS);
  EXPECT_EQ(rig.TakeLog(), (Log{"dev.Stop(0)", "dev.Start"}));
  EXPECT_EQ(dev.opened, &gP2);

  // A holder that cannot be closed: the driver is put back.
  EFI_HANDLE other = NewHandle(rig.bs, kGuidR, &gMark);
  void* iface = nullptr;
  ASSERT_EQ(rig.bs->OpenProtocol(rig.controller, &kGuidP, &iface, other, other, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  EXPECT_EQ(rig.bs->UninstallProtocolInterface(rig.controller, &kGuidP, &gP2), EFI_ACCESS_DENIED);
  EXPECT_EQ(rig.TakeLog(), (Log{"dev.Stop(0)", "dev.Start"}));
  ASSERT_EQ(rig.bs->CloseProtocol(rig.controller, &kGuidP, other, other), EFI_SUCCESS);

  // A driver that will not stop keeps the interface.
  dev.stopStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(rig.bs->UninstallProtocolInterface(rig.controller, &kGuidP, &gP2), EFI_ACCESS_DENIED);
  EXPECT_EQ(rig.bs->ReinstallProtocolInterface(rig.controller, &kGuidP, &gP2, &gP), EFI_ACCESS_DENIED);
  EXPECT_TRUE(rig.Has(rig.controller, kGuidP));
  EXPECT_EQ(dev.opened, &gP2);

  dev.stopStatus = EFI_SUCCESS;
  rig.TakeLog();
  EXPECT_EQ(rig.bs->UninstallProtocolInterface(rig.controller, &kGuidP, &gP2), EFI_SUCCESS);
  EXPECT_EQ(rig.log, (Log{"dev.Stop(0)"}));
  EXPECT_FALSE(rig.Has(rig.controller, kGuidP));
}

TEST(DriverModel, AnExclusiveOpenStopsTheDrivers) {
  for (EFI_STATUS stop : {EFI_SUCCESS, EFI_DEVICE_ERROR}) {
    SCOPED_TRACE(stop == EFI_SUCCESS ? "driver stops" : "driver refuses to stop");
    Rig rig;
    auto& dev = rig.Add("dev", &kGuidP);
    dev.stopStatus = stop;
    ASSERT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    rig.TakeLog();
    EFI_HANDLE app = NewHandle(rig.bs, kGuidR, &gMark);
    void* iface = nullptr;
    EXPECT_EQ(rig.bs->OpenProtocol(rig.controller, &kGuidP, &iface, app, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
              stop == EFI_SUCCESS ? EFI_SUCCESS : EFI_ACCESS_DENIED);
    EXPECT_EQ(rig.TakeLog(), (Log{"dev.Stop(0)"}));
    EXPECT_EQ(rig.Drives(dev), stop != EFI_SUCCESS);
    if (stop != EFI_SUCCESS) continue;

    // While the application holds it no driver gets it back.
    EXPECT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
    ASSERT_EQ(rig.bs->CloseProtocol(rig.controller, &kGuidP, app, nullptr), EFI_SUCCESS);
    EXPECT_EQ(rig.bs->ConnectController(rig.controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    EXPECT_EQ(rig.log, (Log{"dev.Start"}));
  }
}

TEST(DriverModel, ConnectAllFollowsNewHandles) {
  {
    // `maker` makes an unrelated handle (no child) that only `user` drives:
    // one pass over the handles does not reach it, a second does.
    Rig rig;
    rig.Add("maker", &kGuidP).spawns = &kGuidSpawned;
    rig.Add("user", &kGuidSpawned);
    rig.tp->Protocols().ConnectAll();
    EXPECT_EQ(rig.log, (Log{"maker.Start", "user.Start"}));
    EXPECT_TRUE(rig.tp->FaultReports().empty());
  }
  {
    // A driver that makes a new handle for itself on every start would never
    // let the boot go on: ConnectAll gives up and says so.
    Rig rig;
    rig.Add("breeder", &kGuidP).spawns = &kGuidP;
    rig.tp->Protocols().ConnectAll();
    EXPECT_GT(rig.log.size(), 10u);
    ASSERT_EQ(rig.tp->FaultReports().size(), 1u);
    EXPECT_NE(rig.tp->FaultReports()[0].what.find("ConnectAll"), std::string::npos);
  }
}

}  // namespace
}  // namespace vboard::test
