// The graphics output's Blt over a whole screen of the panel (1366 x 768 and
// 1920 x 1080): a fill, a buffer-to-video copy and a video-to-video copy (the
// console's scroll: every row but the first text row moved one text row up),
// each next to the same rows moved by memset, memcpy or memmove on the same
// buffers in the same run. Blt covers the whole path: the driver's checks,
// the TPL raise and restore through the platform, the row copies.
//
// Counters: vs_libc = wall time of the libc rows / wall time of Blt (1 is as
// fast as libc, the goal is 0.9 or more); the benchmark's time is Blt's.
#include <benchmark/benchmark.h>

#include <Uefi/Protocol/GraphicsOutput.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "Board/Services/GraphicsController.h"
#include "Core/IoBus.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

const EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
constexpr std::uint32_t kTextRow = 16;

BoardConfig PanelBoard(std::uint32_t width, std::uint32_t height) {
  BoardConfig config = PresetBoard(*FindPreset("stock"));
  config.dxeImages = {"GfxOutputDxe"};
  config.peiImages.clear();
  config.platform.budgetNs = 0;
  auto& vbt = config.devices.Get<DisplaySettings>("display").vbt;
  vbt["panel"]["width"] = width;
  vbt["panel"]["height"] = height;
  return config;
}

// The graphics driver on a panel of the given size, started as BDS starts
// it, and a full-screen buffer in simulated RAM.
struct Rig : test::BoardRig {
  Rig(std::uint32_t width, std::uint32_t height) : BoardRig(PanelBoard(width, height)) {
    board().RunBds();
    board().Tracer().SetKeepInMemory(false);
    gop = Protocol<EFI_GRAPHICS_OUTPUT_PROTOCOL>(kGopGuid);
    if (!gop || gop->Mode->Info->HorizontalResolution != width || gop->Mode->Info->VerticalResolution != height) {
      throw std::runtime_error("the graphics output did not start at the panel's size");
    }
    void* memory = nullptr;
    platform().BootServices()->AllocatePool(EfiBootServicesData, std::size_t{width} * height * 4, &memory);
    buffer = static_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL*>(memory);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
      buffer[i] = {static_cast<UINT8>(i), static_cast<UINT8>(i >> 8), static_cast<UINT8>(i >> 16), 0};
    }
    frame = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(gop->Mode->FrameBufferBase));
    pitch = std::size_t{gop->Mode->Info->PixelsPerScanLine} * 4;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* buffer = nullptr;
  std::uint8_t* frame = nullptr;
  std::size_t pitch = 0;
};

enum Operation { kFill, kBufferToVideo, kVideoToVideo };

void BltVersusLibc(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const auto operation = static_cast<Operation>(state.range(2));
  Rig rig(width, height);
  const std::size_t row = std::size_t{width} * 4;
  double bltSeconds = 0, libcSeconds = 0;
  using Wall = std::chrono::steady_clock;
  for (auto _ : state) {
    auto t0 = Wall::now();
    EFI_STATUS status = EFI_SUCCESS;
    switch (operation) {
      case kFill:
        status = rig.gop->Blt(rig.gop, rig.buffer, EfiBltVideoFill, 0, 0, 0, 0, width, height, 0);
        break;
      case kBufferToVideo:
        status = rig.gop->Blt(rig.gop, rig.buffer, EfiBltBufferToVideo, 0, 0, 0, 0, width, height, 0);
        break;
      case kVideoToVideo:
        status = rig.gop->Blt(rig.gop, nullptr, EfiBltVideoToVideo, 0, kTextRow, 0, 0, width, height - kTextRow, 0);
        break;
    }
    auto t1 = Wall::now();
    switch (operation) {
      case kFill:
        for (std::uint32_t y = 0; y < height; y++) std::memset(rig.frame + y * rig.pitch, 0x5A, row);
        break;
      case kBufferToVideo:
        for (std::uint32_t y = 0; y < height; y++) std::memcpy(rig.frame + y * rig.pitch, rig.buffer + y * width, row);
        break;
      case kVideoToVideo:
        for (std::uint32_t y = 0; y + kTextRow < height; y++) {
          std::memmove(rig.frame + y * rig.pitch, rig.frame + (y + kTextRow) * rig.pitch, row);
        }
        break;
    }
    auto t2 = Wall::now();
    benchmark::ClobberMemory();
    if (status != EFI_SUCCESS) {
      state.SkipWithError("Blt failed");
      break;
    }
    double bltTime = std::chrono::duration<double>(t1 - t0).count();
    bltSeconds += bltTime;
    libcSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(bltTime);
    rig.platform().Bus().NoteProgress();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * row * height));
  if (bltSeconds > 0) state.counters["vs_libc"] = libcSeconds / bltSeconds;
}

void Screens(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "height", "op"});
  for (auto [width, height] : {std::pair{1366, 768}, std::pair{1920, 1080}}) {
    for (int op : {kFill, kBufferToVideo, kVideoToVideo}) b->Args({width, height, op});
  }
}

BENCHMARK(BltVersusLibc)->Apply(Screens)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vboard

BENCHMARK_MAIN();
