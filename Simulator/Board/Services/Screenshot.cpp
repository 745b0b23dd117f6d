#include "Board/Services/Screenshot.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <Platform/GfxDevice.h>

namespace vboard {

// The plane control keeps the format in bits 29-26.
const std::uint32_t kPlaneFormatBgrx = GFX_PLANE_FORMAT_BGRX >> 26;

namespace {
constexpr std::uint32_t kPageSize = 4096;
}

GraphicsTranslation TranslationTable(AddressSpace& memory, PhysAddr tableBase, std::uint32_t entries) {
  return [&memory, tableBase, entries](std::uint32_t address) -> std::optional<PhysAddr> {
    std::uint32_t page = address / kPageSize;
    PhysAddr entryAddress = tableBase + 4ull * page;
    if (page >= entries || !memory.IsRam(entryAddress, 4)) {
      return std::nullopt;
    }
    std::uint32_t entry = memory.Load<std::uint32_t>(entryAddress);
    if ((entry & 1) == 0) {
      return std::nullopt;
    }
    return static_cast<PhysAddr>(entry & ~(kPageSize - 1)) + address % kPageSize;
  };
}

std::array<std::uint8_t, 3> Picture::Pixel(std::uint32_t x, std::uint32_t y) const {
  std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

Picture ComposePicture(AddressSpace& memory, const GraphicsTranslation& translate, const ScanOut& scanOut) {
  Picture picture;
  picture.width = std::min(scanOut.width, kScreenshotMaxSide);
  picture.height = std::min(scanOut.height, kScreenshotMaxSide);
  picture.rgb.assign(static_cast<std::size_t>(picture.width) * picture.height * 3, 0);
  if (!scanOut.enabled || scanOut.format != kPlaneFormatBgrx) {
    return picture;
  }
  for (std::uint32_t y = 0; y < picture.height; y++) {
    for (std::uint32_t x = 0; x < picture.width; x++) {
      // 32-bit graphics addresses wrap as the hardware's do.
      std::uint32_t address = scanOut.surface + y * scanOut.stride + x * 4;
      std::optional<PhysAddr> phys = translate(address);
      if (!phys || !memory.IsRam(*phys, 4)) {
        continue;
      }
      std::uint32_t bgrx = memory.Load<std::uint32_t>(*phys);
      std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 3;
      picture.rgb[at] = static_cast<std::uint8_t>(bgrx >> 16);
      picture.rgb[at + 1] = static_cast<std::uint8_t>(bgrx >> 8);
      picture.rgb[at + 2] = static_cast<std::uint8_t>(bgrx);
    }
  }
  return picture;
}

void WritePng(const Picture& picture, const std::string& path) {
  if (picture.width == 0 || picture.height == 0) {
    throw std::runtime_error(path + ": nothing to write, the display shows no picture (0 x 0)");
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) {
    throw std::runtime_error(path + ": cannot be created");
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error(path + ": the PNG writer could not be set up");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error(path + ": writing the PNG failed");
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < picture.height; y++) {
    png_write_row(png, picture.rgb.data() + static_cast<std::size_t>(y) * picture.width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file.get()) != 0) {
    throw std::runtime_error(path + ": writing the PNG failed");
  }
}

}  // namespace vboard
