// A board stopped after DXE dispatch with the board configuration driver
// (after the SPI variable store and, unless a test leaves it out, the setup
// policy driver), and the boot manager's announcements, which a test makes
// itself: all drivers connected, ready-to-boot.
#pragma once

#include <Platform/AllDriversConnected.h>
#include <Platform/ImageMeasure.h>
#include <Platform/IpcMailboxProtocol.h>
#include <Platform/PlatformPolicy.h>

#include <optional>
#include <string>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/Console.h"
#include "Core/DebugConsole.h"
#include "Core/Events.h"
#include "Core/Protocols.h"
#include "Core/Variables.h"
#include "Support/BoardRig.h"
#include "Support/SetupStore.h"

namespace vboard::test {

inline const EFI_GUID kPlatformPolicyGuid = PLATFORM_POLICY_PROTOCOL_GUID;
inline const EFI_GUID kIpcMailboxGuid = IPC_MAILBOX_PROTOCOL_GUID;
inline const EFI_GUID kImageMeasureGuid = IMAGE_MEASURE_PROTOCOL_GUID;
inline const EFI_GUID kAllDriversConnectedGuid = ALL_DRIVERS_CONNECTED_PROTOCOL_GUID;

inline BoardConfig AddonBoard(std::optional<SetupStore> store = SetupStore{}, bool setupPolicy = true) {
  std::vector<std::string> dxe = {"SpiNvStore"};
  if (setupPolicy) dxe.push_back("RpmbDataDxe");
  dxe.push_back("BoardAddonDxe");
  BoardConfig c = StockWith(dxe);
  c.spiFlash.nvramStore = store ? store->Json() : nlohmann::json::object();
  return c;
}

struct AddonRig : BoardRig {
  explicit AddonRig(BoardConfig config) : BoardRig(std::move(config)) {}

  std::vector<std::uint8_t> PolicyBytes() {
    auto* p = Protocol<std::uint8_t>(kPlatformPolicyGuid);
    return p ? std::vector<std::uint8_t>(p, p + sizeof(PLATFORM_POLICY)) : std::vector<std::uint8_t>{};
  }
  IPC_MAILBOX_PROTOCOL* Mailbox() { return Protocol<IPC_MAILBOX_PROTOCOL>(kIpcMailboxGuid); }

  // The boot manager installs the all-drivers-connected protocol (or the
  // ready-to-boot group is signalled); how the boot ended, if it did.
  std::optional<BootEnded> AllDriversConnected() {
    return Ending([this] {
      EFI_HANDLE handle = nullptr;
      platform().Protocols().InstallProtocolInterface(&handle, &kAllDriversConnectedGuid, nullptr);
    });
  }
  std::optional<BootEnded> ReadyToBoot() {
    return Ending([this] { platform().Events().SignalGroup(kReadyToBootGroup); });
  }
  template <typename F> std::optional<BootEnded> Ending(F f) {
    try {
      f();
    } catch (const BootEnded& end) {
      return end;
    }
    return std::nullopt;
  }

  // Debug lines of one image, in order.
  std::vector<std::string> DebugOf(const std::string& image) {
    std::vector<std::string> out;
    platform().Debug().Flush();
    for (const auto& line : platform().Debug().Lines()) {
      if (line.image == image) out.push_back(line.text);
    }
    return out;
  }
  std::vector<DebugLine> DebugLinesOf(const std::string& image) {
    std::vector<DebugLine> out;
    platform().Debug().Flush();
    for (const auto& line : platform().Debug().Lines()) {
      if (line.image == image) out.push_back(line);
    }
    return out;
  }
  const Variable* Find(const char16_t* name, const EFI_GUID& guid) { return platform().Variables().Find(name, guid); }
};

}  // namespace vboard::test
