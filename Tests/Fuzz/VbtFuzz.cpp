// libFuzzer harness of the graphics driver's VBT path: the scan, the
// display records, detection and the child plan, the same code the driver
// runs (GfxDisplayCore.cpp). The input's first byte chooses what the EDID
// reads answer (bit 0: the panel's bus, bit 1: the HDMI bus; bit 2: the
// EDID is revision 4 with the depth of bits 6-4), the rest is the VBT. The
// table lies at the end of its own allocation, so a read past it is one
// AddressSanitizer reports; every EDID block is released again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Devices/EdidEeprom.h"
#include "GfxDisplayCore.h"

namespace {
struct Context {
  std::uint8_t flags = 0;
  int live = 0;
};

EFI_STATUS EFIAPI Read(VOID* context, UINT32 bus, UINT8** edid, UINT32* size) {
  auto& c = *static_cast<Context*>(context);
  bool answers = bus == EDID_I2C_BUS_PANEL ? (c.flags & 1) : (c.flags & 2);
  if (!answers) return EFI_DEVICE_ERROR;
  static const std::vector<std::uint8_t> base = vboard::MonitorEdid(1920, 1080);
  *edid = static_cast<UINT8*>(std::malloc(base.size()));
  std::memcpy(*edid, base.data(), base.size());
  if (c.flags & 4) {
    (*edid)[19] = 4;
    (*edid)[20] = static_cast<UINT8>(0x80 | (c.flags & 0x70));
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += (*edid)[i];
    (*edid)[127] = static_cast<UINT8>(0x100 - (sum & 0xFF));
  }
  *size = static_cast<UINT32>(base.size());
  ++c.live;
  return EFI_SUCCESS;
}
VOID* EFIAPI Allocate(VOID* context, UINTN size) {
  ++static_cast<Context*>(context)->live;
  return std::calloc(1, size);
}
VOID EFIAPI Free(VOID* context, VOID* buffer) {
  --static_cast<Context*>(context)->live;
  std::free(buffer);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x10001) return 0;
  Context context;
  context.flags = data[0];
  std::vector<std::uint8_t> vbt(data + 1, data + size);
  GFX_DETECT_OPS ops = {&context, Read, Allocate, Free, nullptr, nullptr};
  static GFX_VBT_BLOCKS blocks;
  static GFX_DISPLAY_LIST list;
  GfxVbtScan(vbt.empty() ? nullptr : vbt.data(), static_cast<UINT32>(vbt.size()), &blocks);
  GfxVbtReadDisplays(&blocks, &list);
  UINT8 fallback = GFX_PANEL_FALLBACK_START;
  GfxDetectDisplays(&blocks, &list, &fallback, &ops);
  GFX_CHILD_PLAN plans[GFX_MAX_CHILDREN];
  UINT32 count = GfxPlanChildren(&blocks, &list, plans);
  if (count > GFX_MAX_CHILDREN) std::abort();
  for (UINT32 i = 0; i < count; ++i) {
    if (plans[i].Display[0] >= list.Count || plans[i].Display[1] >= list.Count) std::abort();
    UINT32 w = 0, h = 0;
    GfxChildMode(&list.Displays[plans[i].Display[0]],
                 plans[i].Configuration == 1 ? &list.Displays[plans[i].Display[1]] : nullptr, &w, &h);
  }
  for (UINT32 i = 0; i < list.Count; ++i) {
    // Every display detection kept has a valid EDID of its own.
    if (!list.Displays[i].EdidValid || !GfxEdidValid(list.Displays[i].Edid, list.Displays[i].EdidSize)) std::abort();
  }
  GfxReleaseDisplays(&list, &ops);
  if (context.live != 0) std::abort();
  return 0;
}
