// The board's devices behind the platform protocols a target-mode guest
// calls: each served member translates the 32-bit arguments and calls the
// board's service under the calling image's name, as the host thunks name it.
#include "Board/TargetMode.h"

#if VBOARD_HAVE_TARGET_MODE
#include <cstddef>

#include "Board/Services/FirmwareVolumes.h"
#include "Board/Services/GraphicsController.h"

namespace vboard {
namespace {
const EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
const EFI_GUID kGopPolicyGuid = GOP_POLICY_PROTOCOL_GUID;

const EFI_GUID kFv2Guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

// A member's index in 4-byte slots, from its offset in the platform's
// layout, for the protocols whose members before it are all pointers.
constexpr unsigned Member(std::size_t hostOffset) {
  return unsigned(hostOffset / sizeof(void*));
}

// Bytes a PCI I/O transfer of Count units of Width reads or writes in the
// caller's buffer (a fill uses one unit); 0 for a width that is none.
std::uint32_t PciIoBufferBytes(std::uint32_t width, std::uint32_t count) {
  if (width >= EfiPciIoWidthMaximum) return 0;
  std::uint32_t unit = 1u << (width & 3);
  if (width >= EfiPciIoWidthFillUint8) return unit;
  return count > 0xFFFFFFFFu / unit ? 0 : unit * count;
}
}  // namespace

void Board::TargetMode::ServeGraphics(Board& board) {
  auto controller = [&board](emu::Ia32Machine& m, emu::GuestUefi& uefi) -> GraphicsController* {
    GraphicsController* c = board.graphics_.get();
    return c && m.Arg(0) == uefi.GuestInterface(c->PciIo(), &kPciIoGuid) ? c : nullptr;
  };
  auto access = [this, controller](bool write, bool config, bool io) {
    return [this, controller, write, config, io](emu::Ia32Machine& m) -> std::uint64_t {
      // Pci: (This, Width, UINT32 Offset, Count, Buffer); Mem and Io:
      // (This, Width, UINT8 Bar, UINT64 Offset in two slots, Count, Buffer).
      GraphicsController* c = controller(m, uefi);
      unsigned countAt = config ? 3 : 5;
      std::uint32_t width = m.Arg(1), count = m.Arg(countAt), bytes = PciIoBufferBytes(width, count);
      void* buffer = bytes ? m.Host(m.Arg(countAt + 1), bytes) : nullptr;
      if (!c || !buffer) return EFI_INVALID_PARAMETER;
      auto w = EFI_PCI_IO_PROTOCOL_WIDTH(width);
      if (config) return c->ConfigAccess(write, w, m.Arg(2), count, buffer, m.CallerImage());
      if (io) return c->IoAccess(write, w, UINT8(m.Arg(2)), m.Arg64(3), count, buffer, m.CallerImage());
      return c->MemAccess(write, w, UINT8(m.Arg(2)), m.Arg64(3), count, buffer, m.CallerImage());
    };
  };
  constexpr std::size_t kMem = offsetof(EFI_PCI_IO_PROTOCOL, Mem), kIo = offsetof(EFI_PCI_IO_PROTOCOL, Io),
                        kPci = offsetof(EFI_PCI_IO_PROTOCOL, Pci);
  uefi.ServeMember(kPciIoGuid, Member(kMem), "PCI I/O Mem.Read", access(false, false, false));
  uefi.ServeMember(kPciIoGuid, Member(kMem) + 1, "PCI I/O Mem.Write", access(true, false, false));
  uefi.ServeMember(kPciIoGuid, Member(kIo), "PCI I/O Io.Read", access(false, false, true));
  uefi.ServeMember(kPciIoGuid, Member(kIo) + 1, "PCI I/O Io.Write", access(true, false, true));
  uefi.ServeMember(kPciIoGuid, Member(kPci), "PCI I/O Pci.Read", access(false, true, false));
  uefi.ServeMember(kPciIoGuid, Member(kPci) + 1, "PCI I/O Pci.Write", access(true, true, false));
  uefi.ServeMember(kPciIoGuid, Member(offsetof(EFI_PCI_IO_PROTOCOL, Attributes)),
                   "PCI I/O Attributes", [this, controller](emu::Ia32Machine& m) -> std::uint64_t {
    // (This, Operation, UINT64 Attributes in two slots, UINT64* Result OPTIONAL)
    GraphicsController* c = controller(m, uefi);
    std::uint32_t resultAt = m.Arg(4);
    auto* result = resultAt ? reinterpret_cast<UINT64*>(m.Host(resultAt, 8)) : nullptr;
    if (!c || (resultAt && !result)) return EFI_INVALID_PARAMETER;
    return c->SetAttributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION(m.Arg(1)), m.Arg64(2), result, m.CallerImage());
  });
  // The policy: Revision (a UINT32), then GetLidStatus, GetVbt and
  // GetExternalStatus, which take no This.
  uefi.ServeField(kGopPolicyGuid, 0, [](const void* host) {
    return static_cast<const GOP_POLICY_PROTOCOL*>(host)->Revision;
  });
  auto status = [&board](EFI_STATUS (GraphicsController::*get)(UINT32*)) {
    return [&board, get](emu::Ia32Machine& m) -> std::uint64_t {
      auto* out = reinterpret_cast<UINT32*>(m.Host(m.Arg(0), 4));
      if (!board.graphics_ || !out) return EFI_INVALID_PARAMETER;
      return (board.graphics_.get()->*get)(out);
    };
  };
  uefi.ServeMember(kGopPolicyGuid, 1, "GetLidStatus", status(&GraphicsController::GetLidStatus));
  uefi.ServeMember(kGopPolicyGuid, 3, "GetExternalStatus", status(&GraphicsController::GetExternalStatus));
  uefi.ServeMember(kGopPolicyGuid, 2, "GetVbt", [&board](emu::Ia32Machine& m) -> std::uint64_t {
    // (EFI_PHYSICAL_ADDRESS* Address, UINT32* Size): the address is 64 bits in both widths.
    auto* address = reinterpret_cast<EFI_PHYSICAL_ADDRESS*>(m.Host(m.Arg(0), 8));
    auto* size = reinterpret_cast<UINT32*>(m.Host(m.Arg(1), 4));
    if (!board.graphics_ || !address || !size) return EFI_INVALID_PARAMETER;
    return board.graphics_->GetVbt(address, size);
  });
}

void Board::TargetMode::ServeFirmwareVolumes(Board& board) {
  // The volume a guest's This is, by the guest table each volume's interface got.
  auto volume = [this, &board](emu::Ia32Machine& m) -> std::ptrdiff_t {
    if (!board.firmwareVolumes_) return -1;
    const auto& volumes = board.firmwareVolumes_->Volumes();
    for (std::size_t i = 0; i < volumes.size(); ++i)
      if (m.Arg(0) && m.Arg(0) == uefi.GuestInterface(volumes[i].protocol, &kFv2Guid)) return std::ptrdiff_t(i);
    return -1;
  };
  constexpr unsigned kReadSection = Member(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection));
  uefi.ServeMember(kFv2Guid, kReadSection, "ReadSection", [&board, volume](emu::Ia32Machine& m) -> std::uint64_t {
    // (This, NameGuid, UINT8 SectionType, SectionInstance, VOID** Buffer, UINTN* BufferSize, UINT32* Authentication):
    // the buffer pointer and its size are 32 bits in the guest.
    std::ptrdiff_t index = volume(m);
    const auto* name = reinterpret_cast<const EFI_GUID*>(m.Host(m.Arg(1), sizeof(EFI_GUID)));
    std::uint32_t bufferAt = m.Arg(4), sizeAt = m.Arg(5);
    auto* authentication = reinterpret_cast<UINT32*>(m.Host(m.Arg(6), 4));
    if (index < 0 || !m.Host(bufferAt, 4) || !m.Host(sizeAt, 4)) return EFI_INVALID_PARAMETER;
    std::uint32_t given = m.Read32(bufferAt);
    UINTN size = m.Read32(sizeAt);
    void* buffer = nullptr;
    if (given) {
      buffer = m.Host(given, std::uint32_t(size ? size : 1));
      if (!buffer) return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS status = board.firmwareVolumes_->ReadSection(std::size_t(index), name, EFI_SECTION_TYPE(m.Arg(2)), m.Arg(3),
                                                            &buffer, &size, authentication, m.CallerImage());
    if (EFI_ERROR(status)) return status;
    std::uint32_t guestBuffer = given ? given : m.GuestOf(buffer);
    if (!guestBuffer || size > 0xFFFFFFFFu) return EFI_OUT_OF_RESOURCES;
    m.Write32(bufferAt, guestBuffer);
    m.Write32(sizeAt, std::uint32_t(size));
    return status;
  });
  // The members the platform's volumes do not serve answer as they do; the
  // key size and the parent handle are zero.
  for (std::size_t offset : {offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetVolumeAttributes),
                             offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, SetVolumeAttributes),
                             offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile), offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, WriteFile),
                             offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetNextFile), offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, GetInfo),
                             offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, SetInfo)})
    uefi.ServeMember(kFv2Guid, Member(offset), "firmware volume member " + std::to_string(Member(offset)),
                     [](emu::Ia32Machine&) -> std::uint64_t { return EFI_UNSUPPORTED; });
  for (std::size_t offset : {offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, KeySize), offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle)})
    uefi.ServeField(kFv2Guid, Member(offset), [](const void*) -> std::uint32_t { return 0; });
}

}  // namespace vboard
#endif
