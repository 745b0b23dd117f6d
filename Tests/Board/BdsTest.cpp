// The boot manager's step between connecting the controllers and
// ready-to-boot: the all-drivers-connected protocol, and the board's choice
// of installing it already before the DXE images start, or never.
#include <gtest/gtest.h>
#include <Platform/AllDriversConnected.h>

#include <Guid/StandardGuids.h>

#include "Board/Board.h"
#include "Core/Events.h"
#include "Core/Platform.h"
#include "Core/Trace.h"
#include "Support/BoardRig.h"
#include "Core/GuidText.h"

namespace vboard {
namespace {

EFI_GUID gAllDriversConnected = ALL_DRIVERS_CONNECTED_PROTOCOL_GUID;
EFI_GUID gReadyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT;

std::vector<std::string>* gOrder = nullptr;
VOID EFIAPI AllDriversConnectedNotify(EFI_EVENT, VOID*) { gOrder->push_back("all-drivers-connected"); }
VOID EFIAPI ReadyToBootNotify(EFI_EVENT, VOID*) { gOrder->push_back("ready-to-boot"); }

// The first event of this source and kind (with this group, when given).
std::size_t IndexOf(const Trace& trace, std::string_view src, std::string_view ev, std::string_view group = {}) {
  const auto& events = trace.Events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].src != src || events[i].ev != ev) continue;
    if (group.empty() || (events[i].Has("group") && events[i].S("group") == group)) return i;
  }
  return events.size();
}

TEST(Bds, AllDriversConnectedComesAfterConnectingBeforeReadyToBootOrWhenTheBoardSays) {
  struct Case {
    AllDriversConnected when;
    std::vector<std::string> notified;  // by a driver that registers once DXE dispatch is over
  };
  for (const auto& c : std::vector<Case>{
           {AllDriversConnected::AfterConnect, {"all-drivers-connected", "ready-to-boot"}},
           {AllDriversConnected::BeforeDxe, {"ready-to-boot"}},
           {AllDriversConnected::Never, {"ready-to-boot"}},
       }) {
    SCOPED_TRACE(static_cast<int>(c.when));
    BoardConfig config = test::StockWith({"SpiNvStore"});
    config.bds.allDriversConnected = c.when;
    test::BoardRig rig(config);
    auto* bs = rig.platform().BootServices();
    std::vector<std::string> order;
    gOrder = &order;
    EFI_EVENT connected = nullptr, ready = nullptr;
    void* registration = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, AllDriversConnectedNotify, nullptr, &connected), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&gAllDriversConnected, connected, &registration), EFI_SUCCESS);
    ASSERT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ReadyToBootNotify, nullptr, &gReadyToBoot, &ready),
              EFI_SUCCESS);
    rig.board().RunBds();
    EXPECT_EQ(order, c.notified);
    gOrder = nullptr;

    // Installed on a handle of its own without an interface, or not at all.
    void* interface = reinterpret_cast<void*>(1);
    EFI_STATUS located = bs->LocateProtocol(&gAllDriversConnected, nullptr, &interface);
    const auto& trace = rig.board().Tracer();
    auto installed = IndexOf(trace, "board", "all-drivers-connected");
    if (c.when == AllDriversConnected::Never) {
      EXPECT_EQ(located, EFI_NOT_FOUND);
      EXPECT_EQ(installed, trace.Events().size());
      continue;
    }
    EXPECT_EQ(located, EFI_SUCCESS);
    EXPECT_EQ(interface, nullptr);
    auto firstImage = IndexOf(trace, "loader", "load");
    auto readyToBoot = IndexOf(trace, "event", "signal-group", GuidToString(gReadyToBoot));
    if (c.when == AllDriversConnected::BeforeDxe) {
      EXPECT_LT(installed, firstImage);
    } else {
      EXPECT_GT(installed, firstImage);
      EXPECT_LT(installed, readyToBoot);
    }
  }
}

}  // namespace
}  // namespace vboard
