#include "Board/Services/DisplayScreens.h"

#include <cstdio>

#include "Core/Platform.h"

#include <Platform/GfxDevice.h>

namespace vboard {

namespace {
// The HDMI port's fixed output timing: the size of its black picture.
constexpr std::uint32_t kHdmiBlankWidth = 1280;
constexpr std::uint32_t kHdmiBlankHeight = 720;

struct PipeState {
  bool pipe = false, plane = false, port = false, format = false;
};

PipeState StateOf(const DisplayEngine& engine, unsigned pipe) {
  const DisplayEngine::Plane plane = engine.PlaneOf(pipe);
  const bool port = pipe == GFX_PIPE_A ? (engine.Peek(GFX_REG_MIPI_PORT_CONTROL) & GFX_MIPI_PORT_ENABLE) != 0
                                       : (engine.Peek(GFX_REG_HDMI_CONTROL) & GFX_HDMI_ENABLE) != 0;
  return {engine.PipeEnabled(pipe), plane.enabled, port, plane.format == kPlaneFormatBgrx};
}

std::string Describe(const ScanOut& s, const PipeState& state, unsigned pipe) {
  const char name = pipe == 0 ? 'A' : 'B';
  const char* port = pipe == 0 ? "the MIPI port" : "the HDMI port";
  char text[160];
  if (s.enabled && state.format) {
    std::snprintf(text, sizeof text, "plane %c shows %u x %u from graphics address 0x%08X, %u bytes a row", name,
                  s.width, s.height, s.surface, s.stride);
    return text;
  }
  std::vector<std::string> off;
  if (!state.pipe) off.push_back(std::string("pipe ") + name);
  if (!state.plane) off.push_back(std::string("plane ") + name);
  if (!state.port) off.push_back(port);
  if (!off.empty()) {
    std::string text = "black: " + off[0];
    for (std::size_t i = 1; i < off.size(); i++) text += (i + 1 == off.size() ? " and " : ", ") + off[i];
    return text + (off.size() == 1 ? " is off" : " are off");
  }
  std::snprintf(text, sizeof text, "black: plane %c's pixel format 0x%X is not 32-bit BGRX", name, s.format);
  return text;
}
}  // namespace

ScanOut ReadScanOut(const DisplayEngine& engine, unsigned pipe) {
  const DisplayEngine::Plane plane = engine.PlaneOf(pipe);
  PipeState state = StateOf(engine, pipe);
  ScanOut s;
  s.enabled = state.pipe && state.plane && state.port;
  s.format = plane.format;
  // The first pixel: the surface plus the linear offset, wrapping as 32-bit
  // graphics addresses do.
  s.surface = plane.surface + plane.offset;
  s.stride = plane.stride;
  s.width = plane.width;
  s.height = plane.height;
  return s;
}

std::vector<Screen> DisplayScreens(Platform& platform, const DisplayEngine& engine, std::uint32_t panelWidth,
                                   std::uint32_t panelHeight, bool compose) {
  std::vector<Screen> screens;
  for (unsigned pipe = 0; pipe < GFX_PIPE_COUNT; pipe++) {
    if (pipe == 0 && (panelWidth == 0 || panelHeight == 0)) continue;
    Screen screen;
    screen.display = pipe == 0 ? "panel" : "hdmi";
    screen.scanOut = ReadScanOut(engine, pipe);
    PipeState state = StateOf(engine, pipe);
    screen.shown = screen.scanOut.enabled && state.format;
    screen.description = Describe(screen.scanOut, state, pipe);
    if (compose) {
      ScanOut shown = screen.scanOut;
      if (!screen.shown) {
        // Nothing on the display: black at its native size.
        shown.enabled = false;
        shown.width = pipe == 0 ? panelWidth : kHdmiBlankWidth;
        shown.height = pipe == 0 ? panelHeight : kHdmiBlankHeight;
      }
      auto& memory = platform.Memory();
      screen.picture = ComposePicture(
          memory, TranslationTable(memory, static_cast<PhysAddr>(engine.Peek(GFX_REG_GTT_BASE)), GFX_GTT_SIZE / 4),
          shown);
    }
    screens.push_back(std::move(screen));
  }
  return screens;
}

}  // namespace vboard
