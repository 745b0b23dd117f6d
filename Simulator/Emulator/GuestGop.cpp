// The platform-side graphics output of a guest display driver: the board's
// console draws through these members, which call the guest's with the
// 32-bit layout. The mode and its information are read from the guest at
// each call (the information's fields are 32 bits in both widths, so the
// platform's mode points at the guest's own record).
#include <Uefi/Protocol/GraphicsOutput.h>

#include <cstring>
#include <new>

#include "Core/Memory.h"
#include "Core/Platform.h"
#include "Emulator/GuestUefi.h"

namespace vboard::emu {
namespace {

// IA32 layouts: the protocol's members and mode pointer, and the mode record.
constexpr std::uint32_t kGopQueryMode = 0, kGopSetMode = 4, kGopBlt = 8, kGopMode = 12;
constexpr std::uint32_t kModeMaxMode = 0, kModeMode = 4, kModeInfo = 8, kModeSizeOfInfo = 12, kModeFrameBuffer = 16,
                        kModeFrameBufferSize = 24, kModeSize = 28;

struct GopProxy {
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
  GuestUefi* owner;
  Ia32Machine* machine;
  std::uint32_t guest;
};

GopProxy& Of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self) { return *reinterpret_cast<GopProxy*>(self); }

// The platform's mode from the guest's; no mode while the guest has none.
void Refresh(GopProxy& p) {
  Ia32Machine& m = *p.machine;
  std::uint32_t mode = m.Read32(p.guest + kGopMode);
  std::uint32_t info = mode && m.Host(mode, kModeSize) ? m.Read32(mode + kModeInfo) : 0;
  std::uint32_t infoSize = info ? m.Read32(mode + kModeSizeOfInfo) : 0;
  if (!info || infoSize < sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) || !m.Host(info, infoSize)) {
    p.gop.Mode = nullptr;
    return;
  }
  p.mode.MaxMode = m.Read32(mode + kModeMaxMode);
  p.mode.Mode = m.Read32(mode + kModeMode);
  p.mode.Info = reinterpret_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(m.Host(info, infoSize));
  p.mode.SizeOfInfo = infoSize;
  std::memcpy(&p.mode.FrameBufferBase, m.Host(mode + kModeFrameBuffer, 8), 8);
  p.mode.FrameBufferSize = m.Read32(mode + kModeFrameBufferSize);
  p.gop.Mode = &p.mode;
}

EFI_STATUS EFIAPI ProxyQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number, UINTN* sizeOfInfo,
                                 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  auto& p = Of(self);
  Ia32Machine& m = *p.machine;
  if (!sizeOfInfo || !info) return EFI_INVALID_PARAMETER;
  std::uint32_t cells = m.AllocateGuest(8);
  if (!cells) return EFI_OUT_OF_RESOURCES;
  const std::uint32_t args[] = {p.guest, number, cells, cells + 4};
  EFI_STATUS status = p.owner->CallGuest(m.Read32(p.guest + kGopQueryMode), args);
  std::uint32_t size = m.Read32(cells), at = m.Read32(cells + 4);
  m.Board().Mem().FreePool(m.Host(cells, 8));
  if (status != EFI_SUCCESS) return status;
  // The record is the guest's pool: the caller frees it with FreePool, as from any driver.
  if (!m.Host(at, size ? size : 1)) return EFI_DEVICE_ERROR;
  *sizeOfInfo = size;
  *info = reinterpret_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(m.Host(at, size));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProxySetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number) {
  auto& p = Of(self);
  const std::uint32_t args[] = {p.guest, number};
  EFI_STATUS status = p.owner->CallGuest(p.machine->Read32(p.guest + kGopSetMode), args);
  Refresh(p);
  return status;
}

EFI_STATUS EFIAPI ProxyBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer,
                           EFI_GRAPHICS_OUTPUT_BLT_OPERATION operation, UINTN sx, UINTN sy, UINTN dx, UINTN dy,
                           UINTN width, UINTN height, UINTN delta) {
  auto& p = Of(self);
  Ia32Machine& m = *p.machine;
  constexpr UINTN kLimit = 0xFFFFFFFFu;
  if (sx > kLimit || sy > kLimit || dx > kLimit || dy > kLimit || width > 0x10000 || height > 0x10000 || delta > kLimit)
    return EFI_INVALID_PARAMETER;
  // The caller's pixels the operation reads or writes: one for a fill, else
  // the rows of the buffer up to the last one used.
  std::uint64_t bytes = 0;
  bool back = operation == EfiBltVideoToBltBuffer;
  if (operation == EfiBltVideoFill) bytes = sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  else if (operation == EfiBltBufferToVideo || back)
    bytes = std::uint64_t(delta ? delta : width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL)) * ((back ? dy : sy) + height);
  if (bytes > 64ull << 20) return EFI_INVALID_PARAMETER;
  std::uint32_t copy = 0;
  if (bytes && buffer) {
    copy = m.AllocateGuest(std::uint32_t(bytes));
    if (!copy) return EFI_OUT_OF_RESOURCES;
    std::memcpy(m.Host(copy, std::uint32_t(bytes)), buffer, bytes);
  }
  const std::uint32_t args[] = {p.guest, copy, std::uint32_t(operation), std::uint32_t(sx), std::uint32_t(sy),
                                std::uint32_t(dx), std::uint32_t(dy), std::uint32_t(width), std::uint32_t(height),
                                std::uint32_t(delta)};
  EFI_STATUS status = p.owner->CallGuest(m.Read32(p.guest + kGopBlt), args);
  if (copy) {
    if (back && status == EFI_SUCCESS) std::memcpy(buffer, m.Host(copy, std::uint32_t(bytes)), bytes);
    m.Board().Mem().FreePool(m.Host(copy, std::uint32_t(bytes)));
  }
  return status;
}

}  // namespace

void* GraphicsOutputProxy(GuestUefi& owner, Ia32Machine& m, std::uint32_t guest) {
  if (!m.Host(guest, kGopMode + 4)) return nullptr;
  auto* proxy = static_cast<GopProxy*>(m.Board().AllocateStatic(sizeof(GopProxy)));
  new (proxy) GopProxy{{&ProxyQueryMode, &ProxySetMode, &ProxyBlt, nullptr}, {}, &owner, &m, guest};
  Refresh(*proxy);
  return proxy;
}

}  // namespace vboard::emu
