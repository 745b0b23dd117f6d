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
#include "Board/TargetMode.h"

namespace vboard {

#if VBOARD_HAVE_TARGET_MODE
namespace {
const EFI_GUID kProgressTextGuid = PROGRESS_TEXT_PROTOCOL_GUID;
}  // namespace

Board::TargetMode::TargetMode(Platform& platform, Board& board) : machine(platform), uefi(machine), pei(machine, uefi) {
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
  ServeFirmwareVolumes(board);
}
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

namespace {
// The target build's PE32 file of an image: the board's own directory, else
// the build's.
std::string TargetImagePath(const BoardConfig& config, const std::string& name) {
  std::string directory = config.targetImageDirectory.empty() ? VBOARD_TARGET_IMAGE_DIR : config.targetImageDirectory;
  return directory + "/" + name + ".efi";
}
}  // namespace

void Board::RunTargetPeiImage(const std::string& name) {
  auto& p = *platform_;
  ImageKind kind = ReadImageManifest(name, config_.imageDirectory).kind;
  std::string path = TargetImagePath(config_, name);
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
  std::string path = TargetImagePath(config_, name);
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
