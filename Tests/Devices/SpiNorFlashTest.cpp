// The SPI NOR flash: erase and program rules, refused ranges, storage that
// costs nothing until written, persistence of the raw image (saving only what
// changed), and its fault points.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Devices/SpiNorFlash.h"

namespace vboard {
namespace {

struct FlashFixture {
  explicit FlashFixture(std::uint64_t size = SpiNorFlash::kDefaultSize) : flash(size) { flash.Attach(platform); }
  Platform platform;
  SpiNorFlash flash;
  std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> out(length);
    flash.Read(offset, out);
    return out;
  }
  std::vector<const TraceEvent*> Events(std::string_view ev) { return platform.Tracer().Find("spi", ev); }
};

std::vector<std::uint8_t> Pattern(std::size_t length, std::uint8_t seed = 0x10) {
  std::vector<std::uint8_t> v(length);
  std::iota(v.begin(), v.end(), seed);
  return v;
}

TEST(SpiNorFlash, EraseSetsOneBlockAndProgramOnlyClearsBits) {
  FlashFixture f;
  EXPECT_EQ(f.Read(0, 16), std::vector<std::uint8_t>(16, 0xFF));  // a new flash is blank

  std::vector<std::uint8_t> first = {0xF0, 0x0F, 0xAA, 0x00};
  ASSERT_TRUE(f.flash.Program(0x2FFE, first));  // crosses a block boundary
  std::vector<std::uint8_t> second = {0x30, 0x0F, 0xA0, 0x00};  // only clears bits
  ASSERT_TRUE(f.flash.Program(0x2FFE, second));
  EXPECT_EQ(f.Read(0x2FFE, 4), (std::vector<std::uint8_t>{0x30, 0x0F, 0xA0, 0x00}));
  EXPECT_EQ(f.flash.Stats().overProgrammedBytes, 0u);
  EXPECT_TRUE(f.platform.FaultReports().empty());

  // A misaligned address erases the whole block that holds it, nothing else.
  ASSERT_TRUE(f.flash.Erase(0x2123));
  EXPECT_EQ(f.Read(0x2FFE, 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xA0, 0x00}));
  auto erases = f.Events("erase");
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(erases[0]->U("offset"), 0x2000u);
  EXPECT_EQ(erases[0]->U("length"), 0x1000u);
  EXPECT_EQ(erases[0]->U("requested"), 0x2123u);

  auto programs = f.Events("program");
  ASSERT_EQ(programs.size(), 2u);
  EXPECT_EQ(programs[0]->U("offset"), 0x2FFEu);
  EXPECT_EQ(programs[0]->U("length"), 4u);
  EXPECT_EQ(f.Events("read").size(), 3u);
  const auto& s = f.flash.Stats();
  EXPECT_EQ(s.reads, 3u);
  EXPECT_EQ(s.programs, 2u);
  EXPECT_EQ(s.erases, 1u);
  EXPECT_EQ(s.bytesProgrammed, 8u);
}

TEST(SpiNorFlash, ProgrammingOverUnerasedBitsIsFlaggedAndStoresTheAnd) {
  FlashFixture f;
  std::vector<std::uint8_t> old = {0x0F, 0x55, 0xFF};
  f.flash.Program(0x100, old);
  std::vector<std::uint8_t> data = {0xF0, 0x55, 0x01};  // byte 0 needs bits set; 1 and 2 are fine
  EXPECT_TRUE(f.flash.Program(0x100, data));
  EXPECT_EQ(f.Read(0x100, 3), (std::vector<std::uint8_t>{0x00, 0x55, 0x01}));
  EXPECT_EQ(f.flash.Stats().overProgrammedBytes, 1u);
  auto flagged = f.Events("program-over-unerased");
  ASSERT_EQ(flagged.size(), 1u);
  EXPECT_EQ(flagged[0]->U("offset"), 0x100u);
  ASSERT_EQ(f.platform.FaultReports().size(), 1u);
  EXPECT_NE(f.platform.FaultReports()[0].what.find("0x100"), std::string::npos);
}

TEST(SpiNorFlash, OperationsOutsideTheArrayAreRefused) {
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t length;
  };
  const std::uint64_t size = 0x4000;
  for (auto c : {Case{"straddles the end", size - 2, 4}, Case{"starts at the end", size, 1},
                 Case{"wraps around", ~0ull - 1, 4}}) {
    SCOPED_TRACE(c.name);
    FlashFixture f(size);
    std::vector<std::uint8_t> out(c.length, 0x00);
    f.flash.Bytes()[size - 1] = 0x12;
    EXPECT_FALSE(f.flash.Read(c.offset, out));
    EXPECT_EQ(out, std::vector<std::uint8_t>(c.length, 0xFF));
    EXPECT_FALSE(f.flash.Program(c.offset, std::vector<std::uint8_t>(c.length, 0x00)));
    EXPECT_EQ(f.flash.Bytes()[size - 1], 0x12);
    EXPECT_EQ(f.flash.Stats().refused, 2u);
    EXPECT_EQ(f.platform.FaultReports().size(), 2u);
  }
  FlashFixture f(size);
  EXPECT_FALSE(f.flash.Erase(size));
  EXPECT_TRUE(f.flash.Erase(size - 1));  // the last block
  EXPECT_EQ(f.platform.FaultReports().size(), 1u);
  EXPECT_THROW(SpiNorFlash(4097), std::invalid_argument);
}

class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("spiflash-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(SpiNorFlash, TheRawImageSurvivesSaveAndLoad) {
  TempDir dir;
  auto image = dir.Path() / "spi.bin";
  FlashFixture f(0x8000);
  auto data = Pattern(300);
  f.flash.Erase(0x1000);
  f.flash.Program(0x1F00, data);
  f.flash.Save(image);
  EXPECT_EQ(std::filesystem::file_size(image), 0x8000u);

  SpiNorFlash other(0x8000);
  other.Bytes()[0] = 0;
  other.Load(image);
  EXPECT_TRUE(std::equal(other.Bytes().begin(), other.Bytes().end(), f.flash.Bytes().begin()));

  other.Load(dir.Path() / "missing.bin");  // no image yet: a blank part
  EXPECT_TRUE(std::all_of(other.Bytes().begin(), other.Bytes().end(), [](auto b) { return b == 0xFF; }));

  SpiNorFlash larger(0x10000);
  larger.Bytes()[5] = 0x42;
  try {
    larger.Load(image);
    FAIL() << "a short image was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("32768"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("65536"), std::string::npos) << e.what();
  }
  EXPECT_EQ(larger.Bytes()[5], 0x42);  // untouched
  EXPECT_THROW(f.flash.Save(dir.Path() / "no-such-dir" / "spi.bin"), std::runtime_error);
}

// Erased blocks hold no bytes of their own: reads and erases leave them so,
// a program or a view gives its blocks their bytes, and a view stays live.
TEST(SpiNorFlash, OnlyWrittenOrViewedBlocksGetBytes) {
  FlashFixture f;
  EXPECT_EQ(f.flash.StoredBlocks(), 0u);
  EXPECT_EQ(f.Read(0x7FF000, 0x2000 - 0x1000), std::vector<std::uint8_t>(0x1000, 0xFF));
  EXPECT_TRUE(f.flash.Erase(0x5000));
  EXPECT_EQ(f.flash.StoredBlocks(), 0u);

  ASSERT_TRUE(f.flash.Program(0x1FFF, std::vector<std::uint8_t>{0x12, 0x34}));  // blocks 1 and 2
  EXPECT_EQ(f.flash.StoredBlocks(), 2u);
  auto view = f.flash.View(0x1000, 0x3000);  // blocks 1-3
  EXPECT_EQ(f.flash.StoredBlocks(), 3u);
  EXPECT_EQ(view[0xFFF], 0x12);
  EXPECT_EQ(view[0x1000], 0x34);
  EXPECT_EQ(view[0x2000], 0xFF);
  // A read spanning stored and erased blocks.
  auto read = f.Read(0x2FFE, 0x1004);
  EXPECT_EQ(read[0], 0xFF);
  EXPECT_EQ(read[0x1003], 0xFF);

  ASSERT_TRUE(f.flash.Erase(0x1000));
  EXPECT_EQ(view[0xFFF], 0xFF);  // the view sees the erase
  EXPECT_EQ(view[0x1000], 0x34);
  f.flash.Bytes(0x3000, 1)[0] = 0x56;  // the control face writes through
  EXPECT_EQ(f.Read(0x3000, 1), std::vector<std::uint8_t>{0x56});
  EXPECT_THROW(f.flash.View(f.flash.Size() - 1, 2), std::out_of_range);
  EXPECT_THROW(f.flash.Bytes(~0ull, 2), std::out_of_range);
  f.flash.EraseAll();
  EXPECT_EQ(view[0x1000], 0xFF);
  EXPECT_EQ(view[0x2000], 0xFF);
}

struct SavedFile {
  ino_t inode;
  timespec mtime;
};

SavedFile StatOf(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::lstat(file.c_str(), &info), 0);
  return {info.st_ino, info.st_mtim};
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A save writes nothing when no block changed since the load or the last
// save, and otherwise a whole new file that holds the old blocks and the new
// ones; a file changed or replaced behind the flash's back is rewritten whole
// from the array, and a symlink put at the name is replaced, not followed.
TEST(SpiNorFlash, SavesOnlyWhatChangedAndNeverTrustsAChangedFile) {
  TempDir dir;
  auto image = dir.Path() / "spi.bin";
  constexpr std::uint64_t kSize = 0x40000;
  std::vector<std::uint8_t> expected(kSize, 0xFF);
  for (std::uint64_t at : {0x0000u, 0x3000u, 0x3FFF0u}) {
    for (std::uint64_t i = 0; i < 16; ++i) expected[at + i] = static_cast<std::uint8_t>(at + i);
  }
  {
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(expected.data()), kSize);
  }
  FlashFixture f(kSize);
  f.flash.Load(image);
  EXPECT_EQ(f.flash.StoredBlocks(), 3u);  // the erased blocks of the file hold nothing
  EXPECT_EQ(f.Read(0, kSize), expected);

  auto before = StatOf(image);
  f.flash.Save(image);  // nothing changed: the file is left as it is
  f.Read(0x3000, 16);
  f.flash.Save(image);  // a read changes nothing
  auto same = StatOf(image);
  EXPECT_EQ(same.inode, before.inode);
  EXPECT_EQ(same.mtime.tv_nsec, before.mtime.tv_nsec);

  // A program and an erase: a new file with both, the rest as it was.
  std::vector<std::uint8_t> data = {0x00, 0x01};
  ASSERT_TRUE(f.flash.Program(0x20000, data));
  ASSERT_TRUE(f.flash.Erase(0x3000));
  std::copy(data.begin(), data.end(), expected.begin() + 0x20000);
  std::fill_n(expected.begin() + 0x3000, 0x1000, 0xFF);
  f.flash.Save(image);
  EXPECT_NE(StatOf(image).inode, before.inode);
  EXPECT_EQ(FileBytes(image), expected);
  auto saved = StatOf(image);
  f.flash.Save(image);
  EXPECT_EQ(StatOf(image).inode, saved.inode);

  // Someone else replaces the file, or cuts it short in place: the next save
  // writes the array whole, even with no change of its own.
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "replaced");
    auto other = dir.Path() / "other-writer.bin";
    {
      std::ofstream(inPlace ? image : other, std::ios::binary | std::ios::trunc)
          << std::string(inPlace ? kSize / 2 : kSize, '\0');
    }
    if (!inPlace) std::filesystem::rename(other, image);
    f.flash.Save(image);
    EXPECT_EQ(FileBytes(image), expected);
  }

  // A symlink at the name, to a copy of the same bytes: replaced by a file.
  auto victim = dir.Path() / "victim.bin";
  std::filesystem::copy_file(image, victim);
  std::filesystem::remove(image);
  std::filesystem::create_symlink(victim, image);
  f.flash.Save(image);
  EXPECT_FALSE(std::filesystem::is_symlink(image));
  EXPECT_EQ(FileBytes(image), expected);

  // A writable view stays a change: what is written through it after a save
  // reaches the next one.
  auto held = f.flash.Bytes(0x10000, 1);
  f.flash.Save(image);
  held[0] = 0x42;
  expected[0x10000] = 0x42;
  f.flash.Save(image);
  EXPECT_EQ(FileBytes(image), expected);

  // Saved to another name: written whole there.
  f.flash.Save(dir.Path() / "other.bin");
  EXPECT_EQ(FileBytes(dir.Path() / "other.bin"), expected);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.bin", "spi.bin", "victim.bin"}));  // no temporary left behind
}

TEST(SpiNorFlash, IgnoredProgramAndCorruptedRead) {
  FlashFixture f;
  f.platform.Faults().Add(FaultPlan::FromJson({{"point", "spi.program"}, {"nth", 2}, {"mode", "ignore"}}));
  f.platform.Faults().Add(FaultPlan::FromJson({{"point", "spi.read"}, {"nth", 2}, {"mode", "corrupt"}, {"xor", 0x81}}));
  f.flash.Program(0, std::vector<std::uint8_t>{0x11});
  f.flash.Program(1, std::vector<std::uint8_t>{0x22});  // ignored
  f.flash.Program(2, std::vector<std::uint8_t>{0x33});
  EXPECT_EQ(f.Read(0, 3), (std::vector<std::uint8_t>{0x11, 0xFF, 0x33}));
  EXPECT_EQ(f.Read(0, 3), (std::vector<std::uint8_t>{0x90, 0x7E, 0xB2}));  // the second read is corrupted
  EXPECT_EQ(f.Read(0, 3), (std::vector<std::uint8_t>{0x11, 0xFF, 0x33}));  // the array itself is intact
}

// Bits set in `a` and clear in `b`.
std::uint64_t BitsLost(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(a[i] & ~b[i])));
  return n;
}

// What a cut leaves, from a seed: runs `cut` on a fresh flash whose block
// 0x1000 holds 0x5A; the block afterwards.
std::vector<std::uint8_t> AfterCut(std::uint64_t seed, const nlohmann::json& rule, bool erase) {
  FlashFixture f;
  f.flash.Program(0x1000, std::vector<std::uint8_t>(SpiNorFlash::kBlockSize, 0x5A));
  f.platform.Faults().SetSeed(seed);
  f.platform.Faults().Add(FaultPlan::FromJson(rule));
  EXPECT_THROW(erase ? f.flash.Erase(0x1000) : f.flash.Program(0x1000 + 3 * 256 - 16, std::vector<std::uint8_t>(512, 0x00)),
               BootEnded);
  auto block = f.flash.View(0x1000, SpiNorFlash::kBlockSize);
  return {block.begin(), block.end()};
}

TEST(SpiNorFlash, ARandomCutLeavesASeededSubsetOfTheBits) {
  const nlohmann::json eraseCut = {{"point", "spi.erase"}, {"mode", "power-cut"}, {"random", true}};
  // 512 bytes from 0x2F0 (the second program): the cut after 100 bytes
  // lands in the page 0x300.
  const nlohmann::json programCut = {
      {"point", "spi.program"}, {"nth", 2}, {"mode", "power-cut"}, {"after_bytes", 100}, {"random", true}};
  const std::vector<std::uint8_t> before(SpiNorFlash::kBlockSize, 0x5A);

  // The erase: only bits set, some of the 0s of every region, never all.
  auto erased = AfterCut(7, eraseCut, true);
  EXPECT_EQ(BitsLost(before, erased), 0u) << "an erase clears no bit";
  auto set = BitsLost(erased, before);
  EXPECT_GT(set, SpiNorFlash::kBlockSize * 4 / 4);   // about half of the 4 * 4096 zero bits
  EXPECT_LT(set, SpiNorFlash::kBlockSize * 4 * 3 / 4);
  EXPECT_EQ(AfterCut(7, eraseCut, true), erased) << "the same seed, the same bits";
  EXPECT_NE(AfterCut(8, eraseCut, true), erased);

  // The program: the 16 bytes of the page before are programmed, the page
  // 0x300 partly (bits only cleared, some of them), nothing after it.
  auto programmed = AfterCut(7, programCut, false);
  for (std::size_t i = 0x2F0; i < 0x300; ++i) EXPECT_EQ(programmed[i], 0x00) << "byte " << i;
  for (std::size_t i = 0x400; i < 0x4F0; ++i) EXPECT_EQ(programmed[i], 0x5A) << "byte " << i;
  std::span<const std::uint8_t> page(programmed.data() + 0x300, 256), old(before.data() + 0x300, 256);
  EXPECT_EQ(BitsLost(page, old), 0u) << "a program sets no bit";
  auto cleared = BitsLost(old, page);
  EXPECT_GT(cleared, 256u * 4 / 4);
  EXPECT_LT(cleared, 256u * 4 * 3 / 4);
  EXPECT_EQ(AfterCut(7, programCut, false), programmed);
  EXPECT_NE(AfterCut(9, programCut, false), programmed);
}

TEST(SpiNorFlash, AFlipReadFlipsThatManySeededBitsOfTheReadOnly) {
  for (std::uint64_t bits : {1u, 5u}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    auto readFlipped = [&](std::uint64_t seed) {
      FlashFixture f;
      f.platform.Faults().SetSeed(seed);
      f.platform.Faults().Add(FaultPlan::FromJson({{"point", "spi.read"}, {"mode", "flip"}, {"bits", bits}}));
      auto got = f.Read(0, 64);
      EXPECT_EQ(f.Read(0, 64), std::vector<std::uint8_t>(64, 0xFF)) << "the array is intact";
      return got;
    };
    auto got = readFlipped(3);
    EXPECT_EQ(BitsLost(std::vector<std::uint8_t>(64, 0xFF), got), bits);  // 64 * 8 places: no place drawn twice here
    EXPECT_EQ(readFlipped(3), got);
  }
}

TEST(SpiNorFlash, PowerCutAfterNBytesSpansOperations) {
  // Two programs of 8 bytes; the cut comes after N bytes counted from the
  // program that hit the rule.
  for (std::uint64_t n : {0u, 3u, 8u, 11u}) {
    SCOPED_TRACE("after_bytes " + std::to_string(n));
    FlashFixture f;
    f.platform.Faults().Add(
        FaultPlan::FromJson({{"point", "spi.program"}, {"mode", "power-cut"}, {"after_bytes", n}}));
    auto data = std::vector<std::uint8_t>(8, 0x00);
    try {
      f.flash.Program(0x10, data);
      f.flash.Program(0x18, data);
      FAIL() << "the power stayed on";
    } catch (const BootEnded& end) {
      EXPECT_EQ(end.kind, EndKind::Reset);
      EXPECT_EQ(end.text, "power cut");
      EXPECT_EQ(end.requester, "spi");
      EXPECT_EQ(end.resetType, "power-cut");
    }
    auto bytes = f.flash.Bytes();
    for (std::uint64_t i = 0; i < 16; ++i) EXPECT_EQ(bytes[0x10 + i], i < n ? 0x00 : 0xFF) << "byte " << i;
    EXPECT_EQ(f.flash.Stats().bytesProgrammed, n);
  }
}

}  // namespace
}  // namespace vboard
