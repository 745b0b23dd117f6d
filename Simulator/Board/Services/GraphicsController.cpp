/*
 * Puts a simulated PCI graphics function in front of a UEFI graphics driver. Install builds the
 * device path, the PCI I/O table and the policy table, enters this controller in the registry and
 * then publishes the protocols. A driver's call lands in a free-function thunk, which looks the
 * controller up in the registry, by table pointer for PCI I/O or by current platform for the
 * policy, and forwards to the matching method. Register accesses end as reads and writes on the
 * platform's bus. attributes_ is the shared state: SetAttributes changes it, and MemAccess and
 * IoAccess report a fault when the decode they need is off in it.
 */
#include "Board/Services/GraphicsController.h"

#include <cstring>
#include <stdexcept>

#include "Board/Storage/Vbt.h"
#include "Core/Hex.h"
#include "Core/InterfaceRegistry.h"
#include "Core/IoBus.h"
#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Devices/PciExpress.h"

#include <Platform/GfxDevice.h>
#include <Uefi/Protocol/GraphicsOutput.h>
#include <Platform/Vbt.h>
#include <Uefi/DevicePath.h>

namespace vboard {

namespace {
// Named objects rather than macros at the point of use, because InstallProtocolInterface takes the
// address of a GUID.
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
const EFI_GUID kPolicyGuid = GOP_POLICY_PROTOCOL_GUID;
// The PCI root bridge's ACPI node: EISA ID PNP0A03, UID 0.
constexpr UINT32 kPciRootHid = 0x0A0341D0;
constexpr std::uint64_t kConfigSpaceSize = 4096;
constexpr std::uint16_t kCommandRegister = 0x04;
constexpr std::uint16_t kCommandIo = 0x1, kCommandMemory = 0x2, kCommandBusMaster = 0x4;

#pragma pack(push, 1)
// A device path is walked by adding each node's Length to its address, so the three nodes must
// touch with no padding between them.
struct GraphicsDevicePath {
  ACPI_HID_DEVICE_PATH root;
  PCI_DEVICE_PATH pci;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

// The length is stored as two bytes, low byte first: a 12-byte node gives 0x0C, 0x00. It counts
// the whole node, header included.
void SetLength(EFI_DEVICE_PATH_PROTOCOL& node, std::size_t length) {
  node.Length[0] = static_cast<UINT8>(length & 0xFF);
  node.Length[1] = static_cast<UINT8>(length >> 8);
}

// 0 marks a width that is not served. The FIFO and fill variants of the enumeration end there too,
// and the access methods turn it into EFI_INVALID_PARAMETER.
unsigned WidthBytes(EFI_PCI_IO_PROTOCOL_WIDTH width) {
  switch (width) {
    case EfiPciIoWidthUint8: return 1;
    case EfiPciIoWidthUint16: return 2;
    case EfiPciIoWidthUint32: return 4;
    case EfiPciIoWidthUint64: return 8;
    default: return 0;
  }
}

// Finds the controller behind a protocol pointer. An unknown pointer is reported as a fault and
// gives null, so a thunk must test the result before using it. A known one counts as progress on
// the bus, even if the call is refused later.
GraphicsController* FromPciIo(EFI_PCI_IO_PROTOCOL* self) {
  auto* c = InterfaceRegistry<GraphicsController>::Find(self);
  if (!c) {
    Platform::Current().ReportFault(VBOARD_CALLER(), "PCI I/O call on a pointer that is no PCI I/O protocol");
  } else {
    Platform::Current().Bus().NoteProgress();
  }
  return c;
}

// The policy's members take no This: the controller of the calling platform serves them.
GraphicsController* Current() { return InterfaceRegistry<GraphicsController>::Find(&Platform::Current()); }

// The caller is captured here, in the function the driver calls, and handed down as who, so that
// bus accesses and faults carry the driver's name and not the controller's. The other access
// thunks do the same.
EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                          void* buffer) {
  auto* c = FromPciIo(self);
  return c ? c->ConfigAccess(false, width, offset, count, buffer, VBOARD_CALLER()) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI PciWrite(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                           void* buffer) {
  auto* c = FromPciIo(self);
  return c ? c->ConfigAccess(true, width, offset, count, buffer, VBOARD_CALLER()) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI MemRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                          UINTN count, void* buffer) {
  auto* c = FromPciIo(self);
  return c ? c->MemAccess(false, width, bar, offset, count, buffer, VBOARD_CALLER()) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI MemWrite(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                           UINTN count, void* buffer) {
  auto* c = FromPciIo(self);
  return c ? c->MemAccess(true, width, bar, offset, count, buffer, VBOARD_CALLER()) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI IoRead(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                         UINTN count, void* buffer) {
  auto* c = FromPciIo(self);
  return c ? c->IoAccess(false, width, bar, offset, count, buffer, VBOARD_CALLER()) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI IoWrite(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                          UINTN count, void* buffer) {
  auto* c = FromPciIo(self);
  return c ? c->IoAccess(true, width, bar, offset, count, buffer, VBOARD_CALLER()) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI AttributesThunk(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                             UINT64 attributes, UINT64* result) {
  auto* c = FromPciIo(self);
  return c ? c->SetAttributes(operation, attributes, result, VBOARD_CALLER()) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) {
  // FromPciIo is tested first, so a bad protocol pointer is reported even when an output pointer
  // is null as well. Nothing is written unless all four outputs are present.
  if (!FromPciIo(self) || !segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
  *segment = 0;
  *bus = GFX_PCI_BUS;
  *device = GFX_PCI_DEVICE;
  *function = GFX_PCI_FUNCTION;
  return EFI_SUCCESS;
}
// This and the other Unsupported functions fill the table members the model does not serve, so
// that a driver calling one gets a status instead of jumping through a null pointer.
EFI_STATUS EFIAPI PollUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                                  UINT64*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI CopyUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI MapUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_PCI_IO_PROTOCOL_OPERATION, void*, UINTN*,
                                 EFI_PHYSICAL_ADDRESS*, void**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI UnmapUnsupported(EFI_PCI_IO_PROTOCOL*, void*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocateUnsupported(EFI_PCI_IO_PROTOCOL*, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, void**, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeUnsupported(EFI_PCI_IO_PROTOCOL*, UINTN, void*) { return EFI_UNSUPPORTED; }
// Accesses go to the bus as they are made and nothing is queued, so only the protocol pointer is
// checked.
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL* self) { return FromPciIo(self) ? EFI_SUCCESS : EFI_INVALID_PARAMETER; }
EFI_STATUS EFIAPI GetBarUnsupported(EFI_PCI_IO_PROTOCOL*, UINT8, UINT64*, void**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetBarUnsupported(EFI_PCI_IO_PROTOCOL*, UINT64, UINT8, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }

// EFI_NOT_READY is the answer when no controller is registered for the current platform, which is
// the case before Install and after the destructor. The other two policy thunks answer alike.
EFI_STATUS EFIAPI PolicyGetLidStatus(UINT32* status) {
  auto* c = Current();
  return c ? c->GetLidStatus(status) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PolicyGetVbt(EFI_PHYSICAL_ADDRESS* address, UINT32* size) {
  auto* c = Current();
  return c ? c->GetVbt(address, size) : EFI_NOT_READY;
}
EFI_STATUS EFIAPI PolicyGetExternalStatus(UINT32* status) {
  auto* c = Current();
  return c ? c->GetExternalStatus(status) : EFI_NOT_READY;
}
}  // namespace

// The brace depth decides the JSON's shape. A list of pairs that each start with a string becomes
// an object, so "panel" is an object, while the extra braces around "outputs" make it an array
// holding one object. "combinations" is an array of three-number rows: panel alone, external
// alone, then both, with unused places 0.
nlohmann::json DisplaySettings::StockVbt() {
  return {
      {"panel", {{"device_type", VBT_DEVICE_TYPE_MIPI_PANEL}, {"interface", 4}, {"width", 1366}, {"height", 768},
                 {"own_edid", false}, {"bpp24", true}, {"pwm_hz", 200}, {"level", 200}}},
      {"outputs", {{{"handle", VBT_HANDLE_PORT0}, {"device_type", VBT_DEVICE_TYPE_HDMI}, {"port", VBT_PORT_EXTERNAL_A}}}},
      {"combinations",
       {{VBT_DISPLAY_BIT_PANEL, 0, 0}, {VBT_DISPLAY_BIT_EXTERNAL0, 0, 0}, {VBT_DISPLAY_BIT_PANEL, VBT_DISPLAY_BIT_EXTERNAL0, 0}}},
  };
}

// The whole range must lie inside one region. A region ending exactly where the stolen memory ends
// is enough, but a range split over two adjoining regions does not count.
bool GraphicsStolenMemoryInRam(const std::vector<RamRegion>& ram) {
  for (const auto& region : ram) {
    if (region.base <= GFX_STOLEN_MEMORY_BASE && GFX_STOLEN_MEMORY_BASE + GFX_STOLEN_MEMORY_SIZE <= region.base + region.size) {
      return true;
    }
  }
  return false;
}

// Serves both as the answer to the Supported operation and as the mask of what may be changed.
// Only I/O, memory and bus master reach the command register; the others are merely remembered in
// attributes_.
std::uint64_t GraphicsController::SupportedAttributes() {
  return EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER |
         EFI_PCI_IO_ATTRIBUTE_VGA_IO | EFI_PCI_IO_ATTRIBUTE_VGA_MEMORY | EFI_PCI_IO_ATTRIBUTE_VGA_PALETTE_IO |
         EFI_PCI_IO_ATTRIBUTE_EMBEDDED_DEVICE;
}

GraphicsController::GraphicsController(Platform& platform, PciExpress& pcie, const DisplaySettings& settings)
    : platform_(platform), pcie_(pcie), settings_(settings) {
  // A null description leaves vbt_ empty. Install then places no copy in memory, and GetVbt
  // answers EFI_NOT_FOUND.
  if (!settings_.vbt.is_null()) vbt_ = BuildVbt(settings_.vbt);
}

GraphicsController::~GraphicsController() {
  if (pciIo_) InterfaceRegistry<GraphicsController>::Remove(pciIo_);
  // The platform's entry is removed only if it still points here, so that destroying this
  // controller cannot unregister another one entered for the same platform.
  if (InterfaceRegistry<GraphicsController>::Find(&platform_) == this) InterfaceRegistry<GraphicsController>::Remove(&platform_);
}

void GraphicsController::Install() {
  // pciIo_ doubles as the installed mark: a second call would otherwise build new tables and
  // publish them on the same handles.
  if (pciIo_) return;
  auto* path = static_cast<GraphicsDevicePath*>(platform_.AllocateStatic(sizeof(GraphicsDevicePath)));
  path->root.Header.Type = ACPI_DEVICE_PATH;
  path->root.Header.SubType = ACPI_DP;
  SetLength(path->root.Header, sizeof(ACPI_HID_DEVICE_PATH));
  path->root.HID = kPciRootHid;
  path->root.UID = 0;
  path->pci.Header.Type = HARDWARE_DEVICE_PATH;
  path->pci.Header.SubType = HW_PCI_DP;
  SetLength(path->pci.Header, sizeof(PCI_DEVICE_PATH));
  path->pci.Device = GFX_PCI_DEVICE;
  path->pci.Function = GFX_PCI_FUNCTION;
  path->end.Type = END_DEVICE_PATH_TYPE;
  path->end.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetLength(path->end, sizeof(EFI_DEVICE_PATH_PROTOCOL));

  pciIo_ = platform_.New<EFI_PCI_IO_PROTOCOL>();
  // Members not assigned below, such as the option ROM's size and image, must read as zero.
  std::memset(pciIo_, 0, sizeof *pciIo_);
  pciIo_->PollMem = PollUnsupported;
  pciIo_->PollIo = PollUnsupported;
  pciIo_->Mem = {MemRead, MemWrite};
  pciIo_->Io = {IoRead, IoWrite};
  pciIo_->Pci = {PciRead, PciWrite};
  pciIo_->CopyMem = CopyUnsupported;
  pciIo_->Map = MapUnsupported;
  pciIo_->Unmap = UnmapUnsupported;
  pciIo_->AllocateBuffer = AllocateUnsupported;
  pciIo_->FreeBuffer = FreeUnsupported;
  pciIo_->Flush = Flush;
  pciIo_->GetLocation = GetLocation;
  pciIo_->Attributes = AttributesThunk;
  pciIo_->GetBarAttributes = GetBarUnsupported;
  pciIo_->SetBarAttributes = SetBarUnsupported;
  // Registration comes before the protocols are published, because installing one can signal a
  // waiting driver, whose first call must already find the controller.
  InterfaceRegistry<GraphicsController>::Add(pciIo_, this);

  policy_ = platform_.New<GOP_POLICY_PROTOCOL>();
  policy_->Revision = settings_.policyRevision;
  policy_->GetLidStatus = PolicyGetLidStatus;
  policy_->GetVbt = PolicyGetVbt;
  policy_->GetExternalStatus = PolicyGetExternalStatus;
  InterfaceRegistry<GraphicsController>::Add(&platform_, this);

  if (!vbt_.empty()) {
    // The driver receives a physical address, so the table has to be in simulated RAM; vbt_ itself
    // lives in the host's memory.
    void* copy = platform_.AllocateStatic(vbt_.size(), EfiBootServicesData);
    std::memcpy(copy, vbt_.data(), vbt_.size());
    vbtAddress_ = platform_.Memory().PhysicalOfPointer(copy).value_or(0);
  }

  auto& protocols = platform_.Protocols();
  // The installs are booked under "board" and the former caller is put back before the status is
  // tested, so the throw below does not leave the wrong name in place.
  std::string previous = protocols.ExchangeCaller("board");
  // handle_ starts out null, so this call creates the handle and the next adds PCI I/O to it. The
  // device path goes first so that whoever is woken by PCI I/O finds the path already there.
  // policyHandle_ is null too, which gives the policy a separate handle.
  EFI_STATUS status = protocols.InstallProtocolInterface(&handle_, &kDevicePathGuid, path);
  if (status == EFI_SUCCESS) status = protocols.InstallProtocolInterface(&handle_, &kPciIoGuid, pciIo_);
  if (status == EFI_SUCCESS) status = protocols.InstallProtocolInterface(&policyHandle_, &kPolicyGuid, policy_);
  protocols.ExchangeCaller(previous);
  if (status != EFI_SUCCESS) throw std::logic_error("the graphics controller's handle could not be installed");
  platform_.Tracer().Emit("display", "controller",
                          {{"vbt_address", vbtAddress_}, {"vbt_size", vbt_.size()}, {"policy_revision", settings_.policyRevision}});
}

void GraphicsController::ReportOutput() {
  const EFI_GUID gopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  const EFI_GUID childGuid = GFX_CHILD_PRIVATE_GUID;
  auto& protocols = platform_.Protocols();
  UINTN children = 0;
  UINTN size = 0;
  // Asking with a size of 0 and no buffer yields only the size needed: 16 bytes with 8-byte
  // handles means two children. Another status, such as none found, leaves the count at 0.
  if (protocols.LocateHandle(ByProtocol, &childGuid, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL) {
    children = size / sizeof(EFI_HANDLE);
  }
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(protocols.Find(gopGuid));
  Json fields = {{"children", children}, {"present", gop != nullptr}};
  // An output may be installed without a mode set yet; it is then traced as present but without a
  // resolution.
  if (gop && gop->Mode && gop->Mode->Info) {
    fields["width"] = gop->Mode->Info->HorizontalResolution;
    fields["height"] = gop->Mode->Info->VerticalResolution;
  }
  platform_.Tracer().Emit("bds", "graphics-output", std::move(fields));
}

EFI_STATUS GraphicsController::ConfigAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count,
                                            void* buffer, const std::string& who) {
  unsigned bytes = WidthBytes(width);
  if (!buffer || bytes == 0 || bytes > 4) return EFI_INVALID_PARAMETER;
  // count is bounded before it is multiplied, since a huge one could wrap the product to a small
  // number. The sum is taken in 64 bits because offset has only 32. With 4-byte units at offset
  // 0xFFC, a count of 1 ends at 0x1000 and passes, while 2 is refused.
  if (offset % bytes || count > kConfigSpaceSize || offset + std::uint64_t{count} * bytes > kConfigSpaceSize) {
    return EFI_UNSUPPORTED;
  }
  auto* data = static_cast<std::uint8_t*>(buffer);
  // The PCI Express memory-mapped layout: 1 MiB for a bus, 32 KiB for a device, 4 KiB for a
  // function. Device number 2, for example, adds 0x10000.
  std::uint64_t base = PCIE_CONFIG_BASE + (std::uint64_t{GFX_PCI_BUS} << 20) + (GFX_PCI_DEVICE << 15) + (GFX_PCI_FUNCTION << 12);
  for (UINTN i = 0; i < count; ++i) {
    std::uint64_t address = base + offset + i * bytes;
    if (write) {
      // Starts at zero because memcpy fills only the low bytes; the rest of the value must not
      // carry leftovers.
      std::uint64_t value = 0;
      std::memcpy(&value, data + i * bytes, bytes);
      platform_.Bus().Write(who, address, bytes, value);
    } else {
      std::uint64_t value = platform_.Bus().Read(who, address, bytes);
      std::memcpy(data + i * bytes, &value, bytes);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsController::MemAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                                         UINTN count, void* buffer, const std::string& who) {
  unsigned bytes = WidthBytes(width);
  if (!buffer || bytes == 0 || bytes > 4) return EFI_INVALID_PARAMETER;
  std::uint64_t base = 0, limit = ~std::uint64_t{0};
  if (bar == 0) {
    // BAR 0 is read at each access, so the window follows the driver when it moves the BAR. The
    // low four bits are flags and not address: 0x90000004 gives 0x90000000.
    base = pcie_.ConfigRead32(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, GFX_PCI_BAR0_OFFSET) & ~0xFull;
    limit = GFX_REGISTER_SIZE;
  } else if (bar != EFI_PCI_IO_PASS_THROUGH_BAR) {
    return EFI_UNSUPPORTED;
  }
  // offset is compared with limit before the subtraction, which would otherwise wrap to a huge
  // remainder and let an access beyond BAR 0 through.
  if (count > limit || offset > limit || std::uint64_t{count} * bytes > limit - offset) return EFI_UNSUPPORTED;
  // The test goes by attributes_, which starts at 0, so a driver has to enable memory through
  // Attributes first. Setting the command register directly with Pci.Write does not satisfy it.
  // The fault does not change the status: if ReportFault returns, the access is still made.
  if (!(attributes_ & EFI_PCI_IO_ATTRIBUTE_MEMORY)) {
    platform_.ReportFault(who, "graphics memory access at BAR " + std::to_string(bar) + " offset " + Hex(offset) +
                                   " while the function's memory decode is off");
  }
  auto* data = static_cast<std::uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    std::uint64_t address = base + offset + i * bytes;
    if (write) {
      std::uint64_t value = 0;
      std::memcpy(&value, data + i * bytes, bytes);
      platform_.Bus().Write(who, address, bytes, value);
    } else {
      std::uint64_t value = platform_.Bus().Read(who, address, bytes);
      std::memcpy(data + i * bytes, &value, bytes);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsController::IoAccess(bool write, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar, UINT64 offset,
                                        UINTN count, void* buffer, const std::string& who) {
  unsigned bytes = WidthBytes(width);
  if (!buffer || bytes == 0 || bytes > 4) return EFI_INVALID_PARAMETER;
  // The function has no I/O BAR: only the pass-through decode of the VGA ports.
  if (bar != EFI_PCI_IO_PASS_THROUGH_BAR) return EFI_UNSUPPORTED;
  if (count > 0x10000 || offset + std::uint64_t{count} * bytes > 0x10000) return EFI_UNSUPPORTED;
  if (!(attributes_ & EFI_PCI_IO_ATTRIBUTE_IO)) {
    platform_.ReportFault(who, "graphics I/O access at port " + Hex(offset) + " while the function's I/O decode is off");
  }
  auto* data = static_cast<std::uint8_t*>(buffer);
  for (UINTN i = 0; i < count; ++i) {
    auto port = static_cast<std::uint16_t>(offset + i * bytes);
    if (write) {
      std::uint32_t value = 0;
      std::memcpy(&value, data + i * bytes, bytes);
      platform_.Bus().PortWrite(who, port, bytes, value);
    } else {
      std::uint32_t value = platform_.Bus().PortRead(who, port, bytes);
      std::memcpy(data + i * bytes, &value, bytes);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsController::SetAttributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes,
                                             UINT64* result, const std::string& who) {
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      if (!result) return EFI_INVALID_PARAMETER;
      *result = operation == EfiPciIoAttributeOperationGet ? attributes_ : SupportedAttributes();
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  // One unsupported bit refuses the whole request, before attributes_ or the register has changed.
  if (attributes & ~SupportedAttributes()) return EFI_UNSUPPORTED;
  if (operation == EfiPciIoAttributeOperationSet) attributes_ = attributes;
  if (operation == EfiPciIoAttributeOperationEnable) attributes_ |= attributes;
  if (operation == EfiPciIoAttributeOperationDisable) attributes_ &= ~attributes;
  // The decodes are the command register's.
  std::uint16_t command = static_cast<std::uint16_t>(
      pcie_.ConfigRead32(GFX_PCI_BUS, GFX_PCI_DEVICE, GFX_PCI_FUNCTION, kCommandRegister) &
      ~(kCommandIo | kCommandMemory | kCommandBusMaster));
  // The three decode bits are rebuilt from attributes_ and the register's other bits kept.
  // Enabling memory and bus master from a state of 0 gives 0x2 | 0x4 = 0x6 in these bits.
  if (attributes_ & EFI_PCI_IO_ATTRIBUTE_IO) command |= kCommandIo;
  if (attributes_ & EFI_PCI_IO_ATTRIBUTE_MEMORY) command |= kCommandMemory;
  if (attributes_ & EFI_PCI_IO_ATTRIBUTE_BUS_MASTER) command |= kCommandBusMaster;
  UINT16 value = command;
  // Written as 16 bits on purpose: the upper half of this dword is the status register, where
  // writing ones clears error bits. Going through ConfigAccess makes it a bus write under the
  // driver's name.
  ConfigAccess(true, EfiPciIoWidthUint16, kCommandRegister, 1, &value, who);
  platform_.Tracer().Emit("display", "attributes", {{"operation", operation}, {"attributes", attributes_}, {"who", who}});
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsController::GetLidStatus(UINT32* status) {
  // Recorded before any check, so PolicyCalls also lists calls that fail. The other policy members
  // keep to this order.
  calls_.push_back("GetLidStatus");
  if (!status) return EFI_INVALID_PARAMETER;
  if (settings_.lidFails) return EFI_DEVICE_ERROR;
  *status = settings_.lidStatus;
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsController::GetVbt(EFI_PHYSICAL_ADDRESS* address, UINT32* size) {
  calls_.push_back("GetVbt");
  if (!address || !size) return EFI_INVALID_PARAMETER;
  // Both outputs stay untouched when there is no table.
  if (vbt_.empty()) return EFI_NOT_FOUND;
  *address = vbtAddress_;
  *size = static_cast<UINT32>(vbt_.size());
  return EFI_SUCCESS;
}

EFI_STATUS GraphicsController::GetExternalStatus(UINT32* status) {
  calls_.push_back("GetExternalStatus");
  if (!status) return EFI_INVALID_PARAMETER;
  if (settings_.externalFails) return EFI_DEVICE_ERROR;
  *status = settings_.externalStatus;
  return EFI_SUCCESS;
}

}  // namespace vboard
