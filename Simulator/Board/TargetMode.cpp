// Target mode: the board runs the target build's PE32 PEI modules and DXE
// images on the emulated IA32 processor instead of the host images. One
// processor, one 32-bit PEI services table and one set of 32-bit UEFI tables
// serve every image of the boot, so a PPI or protocol one image installs is
// called by another from guest code to guest code.
#include "Board/Board.h"

#include <cstddef>
#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/HostFile.h"
#include "Core/ImageLoader.h"
#include "Core/ImageManifest.h"
#include "Core/Platform.h"
#include "Board/Services/GraphicsController.h"

#if VBOARD_HAVE_TARGET_MODE
#include "Emulator/GuestPei.h"
#include "Emulator/GuestUefi.h"
#include "Emulator/Ia32Machine.h"
#endif

namespace vboard {

#if VBOARD_HAVE_TARGET_MODE
namespace {
const EFI_GUID kProgressTextGuid = PROGRESS_TEXT_PROTOCOL_GUID;
const EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
const EFI_GUID kGopPolicyGuid = GOP_POLICY_PROTOCOL_GUID;

template <typename Interface> constexpr unsigned Member(std::size_t hostOffset) {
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

struct Board::TargetMode {
  TargetMode(Platform& platform, Board& board) : machine(platform), uefi(machine), pei(machine, uefi) {
    uefi.EndBootOnFault(true);
    // The board's own protocols: ShowText(Text), the line a UCS-2 string in
    // guest RAM that the service reads from there.
    uefi.ServeMember(kProgressTextGuid, offsetof(PROGRESS_TEXT_PROTOCOL, ShowText) / sizeof(void*), "ShowText",
                     [&board](emu::Ia32Machine& m) -> std::uint64_t {
      auto* service = board.ProgressText();
      if (!service) return EFI_NOT_READY;
      auto* text = m.Arg(0) ? reinterpret_cast<const CHAR16*>(m.Host(m.Arg(0), 2)) : nullptr;
      return service->ShowText(text, m.CallerImage());
    });
    ServeGraphics(board);
  }

  // The graphics function's PCI I/O (configuration, BAR and port accesses,
  // attributes) and the graphics policy, served by the board's controller
  // under the calling image's name, as its host thunks name it.
  void ServeGraphics(Board& board) {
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
    uefi.ServeMember(kPciIoGuid, Member<EFI_PCI_IO_PROTOCOL>(kMem), "PCI I/O Mem.Read", access(false, false, false));
    uefi.ServeMember(kPciIoGuid, Member<EFI_PCI_IO_PROTOCOL>(kMem) + 1, "PCI I/O Mem.Write", access(true, false, false));
    uefi.ServeMember(kPciIoGuid, Member<EFI_PCI_IO_PROTOCOL>(kIo), "PCI I/O Io.Read", access(false, false, true));
    uefi.ServeMember(kPciIoGuid, Member<EFI_PCI_IO_PROTOCOL>(kIo) + 1, "PCI I/O Io.Write", access(true, false, true));
    uefi.ServeMember(kPciIoGuid, Member<EFI_PCI_IO_PROTOCOL>(kPci), "PCI I/O Pci.Read", access(false, true, false));
    uefi.ServeMember(kPciIoGuid, Member<EFI_PCI_IO_PROTOCOL>(kPci) + 1, "PCI I/O Pci.Write", access(true, true, false));
    uefi.ServeMember(kPciIoGuid, Member<EFI_PCI_IO_PROTOCOL>(offsetof(EFI_PCI_IO_PROTOCOL, Attributes)),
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

  emu::Ia32Machine machine;
  emu::GuestUefi uefi;
  emu::GuestPei pei;
};
#else
struct Board::TargetMode {};
#endif

void Board::TargetModeEnd::operator()(TargetMode* mode) const { delete mode; }

#if VBOARD_HAVE_TARGET_MODE
namespace {
// The target build's file of an image, or a halt naming it.
std::vector<std::uint8_t> TargetFile(const std::string& name, const std::string& path) {
  try {
    return ReadRegularFile(path, "PE32 image " + name);
  } catch (const HostFileError& e) {
    EndBoot(EndKind::Halt, std::string("target mode: ") + e.what(), name);
  }
}
}  // namespace
#endif

void Board::RunTargetPeiImage(const std::string& name) {
  auto& p = *platform_;
  ImageKind kind = ReadImageManifest(name, config_.imageDirectory).kind;
  std::string directory = config_.targetImageDirectory.empty() ? VBOARD_TARGET_IMAGE_DIR : config_.targetImageDirectory;
  std::string path = directory + "/" + name + ".efi";
#if VBOARD_HAVE_TARGET_MODE
  std::vector<std::uint8_t> file = TargetFile(name, path);
  if (!target_) target_.reset(new TargetMode(p, *this));
  emu::GuestImage image;
  if (auto error = target_->pei.Load(name, file, image); !error.empty()) EndBoot(EndKind::Halt, "target mode: " + error, name);
  LoadedImage& record = p.Images().Record(name, kind, path, nullptr);
  // The file handle a module gets is its record, as in host mode.
  p.Images().StartWith(record, [&]() -> EFI_STATUS { return target_->pei.Start(image, &record); });
#else
  (void)p, (void)kind;
  EndBoot(EndKind::Halt, "target mode: " + name + ": this vboard is built without the IA32 emulator (Unicorn)", name);
#endif
}

void Board::RunTargetDxeImage(const std::string& name) {
  auto& p = *platform_;
  // The manifest beside the host image says the kind, as in host mode.
  ImageKind kind = ReadImageManifest(name, config_.imageDirectory).kind;
  std::string directory = config_.targetImageDirectory.empty() ? VBOARD_TARGET_IMAGE_DIR : config_.targetImageDirectory;
  std::string path = directory + "/" + name + ".efi";
#if VBOARD_HAVE_TARGET_MODE
  std::vector<std::uint8_t> file = TargetFile(name, path);
  if (!target_) target_.reset(new TargetMode(p, *this));
  emu::GuestImage image;
  if (auto error = target_->uefi.Load(name, file, image, kind == ImageKind::DxeRuntimeDriver); !error.empty())
    EndBoot(EndKind::Halt, "target mode: " + error, name);
  LoadedImage& record = p.Images().Record(name, kind, path, image.handle);
  p.Images().StartWith(record, [&]() -> EFI_STATUS { return target_->uefi.Start(image); });
#else
  (void)p, (void)kind;
  EndBoot(EndKind::Halt, "target mode: " + name + ": this vboard is built without the IA32 emulator (Unicorn)", name);
#endif
}

}  // namespace vboard
