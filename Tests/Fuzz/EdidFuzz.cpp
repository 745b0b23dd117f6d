// libFuzzer harness of the graphics driver's EDID rules: validation, the
// resolution of a detailed timing, the mode of a child, and the EDID the
// driver synthesises for a panel whose timing and identification come from
// the input (GfxDisplayCore.cpp, as the driver runs it). A synthesised EDID
// must always validate; the input lies at the end of its own allocation.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "GfxDisplayCore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> edid(data, data + size);
  const UINT8* bytes = edid.empty() ? nullptr : edid.data();
  BOOLEAN valid = GfxEdidValid(bytes, static_cast<UINT32>(edid.size()));
  GFX_DISPLAY_INFO display{};
  display.Edid = const_cast<UINT8*>(bytes);
  display.EdidSize = static_cast<UINT32>(edid.size());
  display.EdidValid = valid;
  UINT32 w = 0, h = 0;
  if (GfxChildMode(&display, nullptr, &w, &h) && (w > 0xFFF || h > 0xFFF)) std::abort();

  GFX_PANEL_DATA panel{};
  std::memcpy(panel.Dtd, data, std::min<std::size_t>(size, sizeof panel.Dtd));
  if (size > sizeof panel.Dtd) {
    std::memcpy(panel.Identification, data + sizeof panel.Dtd, std::min(size - sizeof panel.Dtd, sizeof panel.Identification));
  }
  UINT8 synthesised[EDID_BLOCK_SIZE];
  GfxSynthesiseEdid(&panel, synthesised);
  if (!GfxEdidValid(synthesised, sizeof synthesised)) std::abort();
  GfxDtdResolution(synthesised + EDID_FIRST_DTD_OFFSET, &w, &h);
  return 0;
}
