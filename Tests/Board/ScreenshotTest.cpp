// Composing a display's picture from its scan-out and the frame buffer
// behind the graphics translation table, and writing it as PNG.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "Board/Services/Screenshot.h"

namespace vboard {
namespace {

constexpr PhysAddr kRam = 0x100000;
constexpr PhysAddr kTable = 0x100000;            // 16 entries
constexpr PhysAddr kFrame = 0x110000;            // mapped to graphics address 0, 4 pages
constexpr std::uint32_t kWidth = 20, kHeight = 10, kStride = 128;

struct Rig {
  AddressSpace memory{{{"ram", kRam, 0x20000}}};
  Rig() {
    for (std::uint32_t page = 0; page < 4; page++) {
      // Pages mapped in reverse, to show the table is followed page by page.
      memory.Store<std::uint32_t>(kTable + 4 * page, static_cast<std::uint32_t>(kFrame + 0x1000 * (3 - page)) | 1);
    }
    for (std::uint32_t y = 0; y < kHeight; y++) {
      for (std::uint32_t x = 0; x < kWidth; x++) {
        memory.Store<std::uint32_t>(Phys(y * kStride + x * 4), 0xFF000000u | (x * 10) << 16 | (y * 20) << 8 | 0x33);
      }
    }
  }
  PhysAddr Phys(std::uint32_t gfx) { return kFrame + 0x1000 * (3 - gfx / 0x1000) + gfx % 0x1000; }
  ScanOut Plane() { return {true, kPlaneFormatBgrx, 0, kStride, kWidth, kHeight}; }
  Picture Compose(const ScanOut &s) { return ComposePicture(memory, TranslationTable(memory, kTable, 16), s); }
};

TEST(Screenshot, ComposesThroughTheTranslationTable) {
  Rig rig;
  Picture p = rig.Compose(rig.Plane());
  ASSERT_EQ(p.width, kWidth);
  ASSERT_EQ(p.height, kHeight);
  for (std::uint32_t y = 0; y < kHeight; y++) {
    for (std::uint32_t x = 0; x < kWidth; x++) {
      auto px = p.Pixel(x, y);
      ASSERT_EQ(px[0], x * 10);
      ASSERT_EQ(px[1], y * 20);
      ASSERT_EQ(px[2], 0x33);
    }
  }
}

TEST(Screenshot, WrongProgrammingShowsBlackOrGarbled) {
  Rig rig;
  auto black = [](const Picture &p) {
    for (auto b : p.rgb) if (b != 0) return false;
    return true;
  };
  ScanOut off = rig.Plane(); off.enabled = false;
  ScanOut format = rig.Plane(); format.format = 0xA;
  ScanOut unmapped = rig.Plane(); unmapped.surface = 0x8000;        // past the 4 mapped pages
  for (const ScanOut &s : {off, format, unmapped}) {
    Picture p = rig.Compose(s);
    EXPECT_EQ(p.rgb.size(), size_t(kWidth) * kHeight * 3);
    EXPECT_TRUE(black(p));
  }
  // A stride of one pixel short shears the rows.
  ScanOut shear = rig.Plane(); shear.stride = kStride - 4;
  Picture p = rig.Compose(shear);
  EXPECT_EQ(p.Pixel(5, 2)[0], 3 * 10);   // 2 x 124 + 5 x 4 is pixel 3 of row 2
  // A surface near the top of the graphics space wraps to its start.
  ScanOut wrapping = rig.Plane(); wrapping.surface = 0xFFFFFFF0;
  Picture w = rig.Compose(wrapping);
  EXPECT_EQ(w.Pixel(0, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(w.Pixel(5, 0), (std::array<std::uint8_t, 3>{10, 0, 0x33}));
  // A huge scan-out size is cut, not allocated.
  ScanOut huge = rig.Plane(); huge.width = 0xFFFFFFFF; huge.height = 3;
  EXPECT_EQ(rig.Compose(huge).width, kScreenshotMaxSide);
  // A table entry outside RAM gives black pixels, no fault.
  rig.memory.Store<std::uint32_t>(kTable, 0xFFFFF001u);
  EXPECT_TRUE(black(rig.Compose([&] { ScanOut s = rig.Plane(); s.height = 1; return s; }())));
}

TEST(Screenshot, WritesAPngThatReadsBack) {
  Rig rig;
  Picture p = rig.Compose(rig.Plane());
  auto path = (std::filesystem::temp_directory_path() / ("vboard-shot-" + std::to_string(::getpid()) + ".png")).string();
  WritePng(p, path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(image.width, kWidth);
  EXPECT_EQ(image.height, kHeight);
  EXPECT_EQ(rgb, p.rgb);
  std::filesystem::remove(path);

  EXPECT_THROW(WritePng(p, "/nonexistent-dir/shot.png"), std::runtime_error);
  EXPECT_THROW(WritePng(Picture{}, path), std::runtime_error);
}

}  // namespace
}  // namespace vboard
