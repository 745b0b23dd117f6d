// The SoC's graphics function as the platform presents it to the graphics
// driver, installed at the start of DXE (after the security engine's
// controller, so drivers that take the first controller they are offered
// keep theirs):
//
//  - a controller handle with the function's device path (the PCI root
//    bridge's ACPI node, then PCI device 2 function 0) and its PCI I/O
//    protocol: configuration reads and writes go to the PCI Express model,
//    memory reads and writes of BAR 0 to the display engine, I/O reads and
//    writes through the pass-through BAR to the VGA ports, and Attributes
//    keeps the function's I/O, memory and bus-master decode in its command
//    register. A memory or I/O access while that decode is off is a fault.
//  - the platform's graphics policy protocol (GOP_POLICY_PROTOCOL) on a
//    handle of its own: revision, lid status, the VBT (built from the board
//    file's description and placed in boot-services memory), external
//    status.
#pragma once

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/PciIo.h>
#include <Platform/GfxOutput.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/AddressSpace.h"

namespace vboard {

class Platform;
class PciExpress;

// What the board says about its graphics (board-file key "display").
struct DisplaySettings {
  // The VBT's description (Board/Storage/Vbt.h); null: the policy has no VBT.
  nlohmann::json vbt = StockVbt();
  std::uint32_t policyRevision = GOP_POLICY_REVISION_EXTERNAL_STATUS;
  std::uint32_t lidStatus = 1;  // 1: open
  std::uint32_t externalStatus = 0;
  bool lidFails = false;        // GetLidStatus answers EFI_DEVICE_ERROR
  bool externalFails = false;   // GetExternalStatus answers EFI_DEVICE_ERROR

  // The stock tablet's table: its MIPI panel (interface 4, 1366x768, its
  // timing in the VBT, no EDID of its own) and the HDMI port.
  static nlohmann::json StockVbt();
};

// Whether the board's RAM holds the graphics function's stolen memory. A
// board whose RAM ends below it has no graphics controller.
bool GraphicsStolenMemoryInRam(const std::vector<RamRegion>& ram);

class GraphicsController {
 public:
  GraphicsController(Platform& platform, PciExpress& pcie, const DisplaySettings& settings);
  ~GraphicsController();
  GraphicsController(const GraphicsController&) = delete;
  GraphicsController& operator=(const GraphicsController&) = delete;

  // Install the controller handle and the policy.
  void Install();

  EFI_HANDLE Handle() const { return handle_; }
  EFI_PCI_IO_PROTOCOL* PciIo() const { return pciIo_; }
  GOP_POLICY_PROTOCOL* Policy() const { return policy_; }
  std::uint64_t Attributes() const { return attributes_; }
  const std::vector<std::uint8_t>& Vbt() const { return vbt_; }
  std::uint64_t VbtAddress() const { return vbtAddress_; }
  // After BDS has connected the controllers: trace the graphics output the
  // console would take (none, or its resolution and the children made).
  void ReportOutput();

  // Calls of the policy's members, by name, in order.
  const std::vector<std::string>& PolicyCalls() const { return calls_; }

  // ---- the services (the thunks forward here) ----
  EFI_STATUS ConfigAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, void* buffer,
                          const std::string& who);
  EFI_STATUS MemAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINTN count, void* buffer,
                       const std::string& who);
  EFI_STATUS IoAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset, UINTN count, void* buffer,
                      const std::string& who);
  EFI_STATUS SetAttributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes, UINT64* result,
                           const std::string& who);
  EFI_STATUS GetLidStatus(UINT32* status);
  EFI_STATUS GetVbt(EFI_PHYSICAL_ADDRESS* address, UINT32* size);
  EFI_STATUS GetExternalStatus(UINT32* status);

  static std::uint64_t SupportedAttributes();

 private:
  Platform& platform_;
  PciExpress& pcie_;
  DisplaySettings settings_;
  std::vector<std::uint8_t> vbt_;
  std::uint64_t vbtAddress_ = 0;
  EFI_HANDLE handle_ = nullptr;
  EFI_HANDLE policyHandle_ = nullptr;
  EFI_PCI_IO_PROTOCOL* pciIo_ = nullptr;
  GOP_POLICY_PROTOCOL* policy_ = nullptr;
  std::uint64_t attributes_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace vboard
