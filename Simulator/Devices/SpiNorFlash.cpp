/*
 * Models a NOR flash as one reserved memory mapping with a flag byte per block. A block without
 * kStored counts as erased, and Store fills it with 0xFF before its part of the array is used.
 * Read, Program and Erase are the host's operations: they need an attached platform, emit trace
 * events and apply fault rules, which can corrupt data, skip the work or end the boot as a power
 * cut. Bytes, View and Write reach the array without any of that. Load and Save exchange the
 * contents with an image file, using kChanged to find the blocks the file does not hold yet.
 */
#include "Devices/SpiNorFlash.h"
#include "Core/Hex.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/FaultParams.h"

namespace vboard {

namespace {
// Erased bytes to write from, a few blocks at a time.
constexpr std::size_t kErasedRun = 16 * SpiNorFlash::kBlockSize;
// Built on first use, then shared as comparison pattern, copy source and write buffer.
const std::array<std::uint8_t, kErasedRun>& Erased() {
  static const auto erased = [] {
    std::array<std::uint8_t, kErasedRun> a;
    a.fill(0xFF);
    return a;
  }();
  return erased;
}

bool IsErased(const std::uint8_t* block) { return std::memcmp(block, Erased().data(), SpiNorFlash::kBlockSize) == 0; }

// A seeded random byte mask: bit k of byte i is word (i / 8)'s bit 8 * (i % 8) + k.
class RandomBits {
 public:
  RandomBits(const FaultPlan& plan, const char* point) : plan_(plan), point_(point) {}
  std::uint8_t Byte(std::uint64_t i) {
    // One draw serves eight neighbouring bytes, so walking upwards draws once per eight. Byte 13
    // comes from word 1, shifted right by 40.
    if (i / 8 != word_ || !valid_) {
      word_ = i / 8;
      bits_ = plan_.Draw(point_, word_);
      valid_ = true;
    }
    return static_cast<std::uint8_t>(bits_ >> (8 * (i % 8)));
  }

 private:
  const FaultPlan& plan_;
  std::string point_;
  std::uint64_t word_ = 0;
  std::uint64_t bits_ = 0;
  // Needed because word_ starts at 0, which would otherwise pass for an already drawn word 0.
  bool valid_ = false;
};
}  // namespace

// Whole blocks only: the block loops below handle no partial block at the end.
SpiNorFlash::SpiNorFlash(std::uint64_t size) : size_(size) {
  if (size == 0 || size % kBlockSize != 0) {
    throw std::invalid_argument("SPI flash size " + std::to_string(size) + " is not a non-zero multiple of 4096");
  }
  // Address space only: a page costs memory once a block there gets its bytes.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot reserve " + std::to_string(size) + " bytes for the SPI flash");
  array_ = static_cast<std::uint8_t*>(p);
  // No block has bytes yet. The mapping itself reads as zeros, not 0xFF, so kStored must be
  // checked, or Store called, before the array is used.
  blocks_.assign(size / kBlockSize, 0);
}

SpiNorFlash::~SpiNorFlash() { ::munmap(array_, size_); }

// Gives every block the range touches its 0xFF bytes and leaves blocks that have them alone. It is
// const because the flash contents stay the same. Offset 4090 with length 10 ends at byte 4099, so
// blocks 0 and 1 are filled. Length 0 must return early, since offset + length - 1 would wrap at
// offset 0.
void SpiNorFlash::Store(std::uint64_t offset, std::uint64_t length) const {
  if (length == 0) return;
  for (std::uint64_t b = offset / kBlockSize, last = (offset + length - 1) / kBlockSize; b <= last; ++b) {
    if (!(blocks_[b] & kStored)) {
      std::memset(Block(b), 0xFF, kBlockSize);
      blocks_[b] |= kStored;
    }
  }
}

void SpiNorFlash::MarkChanged(std::uint64_t offset, std::uint64_t length, std::uint8_t how) {
  if (length == 0) return;
  for (std::uint64_t b = offset / kBlockSize, last = (offset + length - 1) / kBlockSize; b <= last; ++b) {
    blocks_[b] |= how;
  }
}

// For the direct accessors, which throw on a bad range; the host's operations report it through
// Refuse and return false.
void SpiNorFlash::CheckRange(std::uint64_t offset, std::uint64_t length) const {
  if (!Contains(offset, length)) {
    throw std::out_of_range("SPI flash range of " + std::to_string(length) + " bytes at " + Hex(offset) +
                            " is outside the " + std::to_string(size_) + "-byte flash");
  }
}

std::span<std::uint8_t> SpiNorFlash::Bytes() { return Bytes(0, size_); }

std::span<const std::uint8_t> SpiNorFlash::Bytes() const { return View(0, size_); }

// The caller can write through the span at any later time without this class noticing. The blocks
// are therefore also marked kExposed, which makes Load and Save leave kChanged set on them, so
// that a later Save takes them from the array.
std::span<std::uint8_t> SpiNorFlash::Bytes(std::uint64_t offset, std::uint64_t length) {
  CheckRange(offset, length);
  Store(offset, length);
  MarkChanged(offset, length, kChanged | kExposed);
  return {array_ + offset, static_cast<std::size_t>(length)};
}

// A plain copy that, unlike Program, can turn 0 bits into 1. Store comes first so that the rest of
// a partly written block holds 0xFF.
void SpiNorFlash::Write(std::uint64_t offset, std::span<const std::uint8_t> data) {
  CheckRange(offset, data.size());
  Store(offset, data.size());
  MarkChanged(offset, data.size());
  if (!data.empty()) std::memcpy(array_ + offset, data.data(), data.size());
}

// Does not mark the blocks changed: filling in their 0xFF bytes alters no contents.
std::span<const std::uint8_t> SpiNorFlash::View(std::uint64_t offset, std::uint64_t length) const {
  CheckRange(offset, length);
  Store(offset, length);
  return {array_ + offset, static_cast<std::size_t>(length)};
}

std::uint64_t SpiNorFlash::StoredBlocks() const {
  return static_cast<std::uint64_t>(std::count_if(blocks_.begin(), blocks_.end(), [](auto b) { return b & kStored; }));
}

void SpiNorFlash::Attach(Platform& platform) {
  platform_ = &platform;
  // A byte-counted power cut ends the boot with the counter still at 0; without this reset the
  // first program of the next boot would be cut as well.
  powerCutAfter_.reset();
}

Platform& SpiNorFlash::Host() const {
  if (!platform_) throw std::logic_error("the SPI flash is not attached to a platform");
  return *platform_;
}

void SpiNorFlash::Refuse(const char* op, std::uint64_t offset, std::uint64_t length) {
  ++stats_.refused;
  auto& host = Host();
  host.Tracer().Emit("spi", "refused", {{"op", op}, {"offset", offset}, {"length", length}});
  host.ReportFault(host.Bus().CurrentAccessor(), std::string("spi: ") + op + " of " + std::to_string(length) +
                                                     " bytes at " + Hex(offset) + " is outside the " +
                                                     std::to_string(Size()) + "-byte flash");
}

// Outside the flash, the caller gets a buffer of 0xFF and false. Read faults alter only the
// caller's buffer, so the array keeps its bytes.
bool SpiNorFlash::Read(std::uint64_t offset, std::span<std::uint8_t> out) {
  auto& host = Host();
  if (!Contains(offset, out.size())) {
    std::fill(out.begin(), out.end(), 0xFF);
    Refuse("read", offset, out.size());
    return false;
  }
  // Block by block: an erased block is read without giving it bytes.
  for (std::uint64_t done = 0; done < out.size();) {
    std::uint64_t at = offset + done, b = at / kBlockSize;
    // Stops at the next block boundary: 200 bytes from offset 4000 are read as 96 from block 0 and
    // 104 from block 1.
    std::uint64_t n = std::min<std::uint64_t>(out.size() - done, kBlockSize - at % kBlockSize);
    if (blocks_[b] & kStored) {
      std::memcpy(out.data() + done, array_ + at, n);
    } else {
      std::memset(out.data() + done, 0xFF, n);
    }
    done += n;
  }
  ++stats_.reads;
  stats_.bytesRead += out.size();
  Json fields = {{"offset", offset}, {"length", out.size()}};
  if (const auto* rule = host.Faults().Hit("spi.read")) {
    auto mode = FaultMode(*rule);
    if (mode == "corrupt") {
      auto x = static_cast<std::uint8_t>(FaultNumber(*rule, "xor").value_or(1));
      for (auto& b : out) b ^= x;
      fields["corrupted_xor"] = x;
    } else if (mode == "flip") {
      // Bits at seeded random places of what was read (a bit may be drawn twice).
      auto bits = FaultNumber(*rule, "bits").value_or(1);
      Json flipped = Json::array();
      for (std::uint64_t k = 0; k < bits && !out.empty(); ++k) {
        // A bit position within the buffer: 37 is bit 5 of byte 4. The trace lists at most 16 of
        // the places.
        auto at = host.Faults().Draw("spi.read", k) % (out.size() * 8);
        out[at / 8] ^= static_cast<std::uint8_t>(1u << (at % 8));
        if (flipped.size() < 16) flipped.push_back(offset + at / 8);
      }
      fields["flipped_bits"] = bits;
      fields["flipped_at"] = std::move(flipped);
    } else {
      throw std::invalid_argument("fault rule 'spi.read': unknown mode '" + mode + "'");
    }
  }
  host.Tracer().Emit("spi", "read", std::move(fields));
  return true;
}

// Programming can only clear bits, so each cell ends as cell & data. False means the range was
// outside the flash; an ignored program, or one that needed bits set, still returns true.
bool SpiNorFlash::Program(std::uint64_t offset, std::span<const std::uint8_t> data) {
  auto& host = Host();
  if (!Contains(offset, data.size())) {
    Refuse("program", offset, data.size());
    return false;
  }
  ++stats_.programs;
  Json fields = {{"offset", offset}, {"length", data.size()}};
  bool ignore = false;
  if (const auto* rule = host.Faults().Hit("spi.program")) {
    auto mode = FaultMode(*rule);
    if (mode == "ignore") {
      ignore = true;
    } else if (mode == "power-cut") {
      // The countdown starts once and runs across calls; further hits do not restart it. With
      // after_bytes 300 and programs of 256 bytes, the first leaves 44 and the cut falls in the
      // second.
      if (!powerCutAfter_) {
        powerCutAfter_ = FaultNumber(*rule, "after_bytes").value_or(0);
        powerCutRandom_ = FaultFlag(*rule, "random");
      }
    } else {
      throw std::invalid_argument("fault rule 'spi.program': unknown mode '" + mode + "'");
    }
  }
  if (ignore) {
    fields["ignored"] = true;
    host.Tracer().Emit("spi", "program", std::move(fields));
    return true;
  }
  host.Tracer().Emit("spi", "program", std::move(fields));

  std::optional<std::uint64_t> firstOver;
  std::uint64_t over = 0;
  // Reports once per program, with the first affected address and the total, and runs before a
  // power cut ends the boot so that the finding is not lost.
  auto flagOver = [&] {
    if (!over) return;
    stats_.overProgrammedBytes += over;
    host.Tracer().Emit("spi", "program-over-unerased", {{"offset", *firstOver}, {"bytes", over}});
    host.ReportFault(host.Bus().CurrentAccessor(),
                     "spi: program at " + Hex(*firstOver) + " needs bits set that only an erase sets (" +
                         std::to_string(over) + " bytes of " + std::to_string(data.size()) + ")");
  };
  auto cutPowerIfDue = [&](std::uint64_t done) {
    if (!powerCutAfter_ || *powerCutAfter_ != 0) return;
    flagOver();
    host.Tracer().Emit("spi", "power-cut", {{"offset", offset + done}, {"programmed", done}});
    EndBoot(EndKind::Reset, "power cut", "spi", "power-cut");
  };
  // Must precede the cell loops: the mapping's zero bytes would look fully programmed, and ANDing
  // data into them would leave 0.
  Store(offset, data.size());
  MarkChanged(offset, data.size());
  // A countdown equal to the data size does not come here: the whole program completes and the
  // check after the last loop cuts the power.
  if (powerCutAfter_ && powerCutRandom_ && *powerCutAfter_ < data.size()) {
    // The cut lands in a page program: the pages before it are programmed,
    // and of the bits to be programmed in its page (1 -> 0) a seeded random
    // subset is, the others are not; nothing after it.
    auto cut = *powerCutAfter_;
    // With 256-byte pages, offset 256, 600 bytes and a cut after 300, pageStart is 512, from is
    // 256 and to is 512. Bytes 0 to 255 are programmed, 256 to 511 only partly, and the rest not
    // at all.
    auto pageStart = (offset + cut) / kPageSize * kPageSize;
    // When the cut falls in the first page, that page may start before offset; the partial part
    // then begins at byte 0.
    std::uint64_t from = pageStart > offset ? pageStart - offset : 0;
    std::uint64_t to = std::min<std::uint64_t>(data.size(), pageStart + kPageSize - offset);
    RandomBits random(host.Faults(), "spi.program");
    std::uint64_t partial = 0;
    for (std::uint64_t i = 0; i < to; ++i) {
      auto& cell = array_[offset + i];
      // Finds bits wanted as 1 where the cell holds 0. For cell 0x0F and data 0x3C these are 0x30;
      // the bits to clear are 0x03, and the cell ends as 0x0C.
      if (data[i] & ~cell) {
        if (!firstOver) firstOver = offset + i;
        ++over;
      }
      std::uint8_t clear = static_cast<std::uint8_t>(cell & ~data[i]);  // bits to program
      if (i >= from) {
        // The drawn bits are those that fail to program and stay 1; partial totals them for the
        // trace.
        auto keep = static_cast<std::uint8_t>(clear & random.Byte(i - from));
        partial += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(keep)));
        clear = static_cast<std::uint8_t>(clear & ~keep);
      }
      cell = static_cast<std::uint8_t>(cell & ~clear);
      ++stats_.bytesProgrammed;
    }
    powerCutAfter_.reset();
    flagOver();
    host.Tracer().Emit("spi", "power-cut",
                       {{"offset", offset + cut}, {"programmed", from}, {"page", pageStart}, {"bits_left", partial}});
    EndBoot(EndKind::Reset, "power cut", "spi", "power-cut");
  }
  for (std::uint64_t i = 0; i < data.size(); ++i) {
    // Checked before each byte, so a countdown of 0 cuts the power before the first cell changes.
    cutPowerIfDue(i);
    auto& cell = array_[offset + i];
    if (data[i] & ~cell) {
      if (!firstOver) firstOver = offset + i;
      ++over;
    }
    cell &= data[i];
    ++stats_.bytesProgrammed;
    if (powerCutAfter_) --*powerCutAfter_;
  }
  // Catches a countdown that the last byte brought to 0.
  cutPowerIfDue(data.size());
  flagOver();
  return true;
}

// Any offset inside a block erases that whole block: 0x1234 erases from 0x1000, and the trace then
// also carries the requested offset. Checking the offset alone is enough because the flash is a
// whole number of blocks.
bool SpiNorFlash::Erase(std::uint64_t offset) {
  auto& host = Host();
  if (offset >= Size()) {
    Refuse("erase", offset, kBlockSize);
    return false;
  }
  auto block = offset - offset % kBlockSize;
  Json fields = {{"offset", block}, {"length", kBlockSize}};
  if (block != offset) fields["requested"] = offset;
  if (const auto* rule = host.Faults().Hit("spi.erase")) {
    auto mode = FaultMode(*rule);
    if (mode == "ignore") {
      fields["ignored"] = true;
      host.Tracer().Emit("spi", "erase", std::move(fields));
      return true;
    }
    if (mode != "power-cut") throw std::invalid_argument("fault rule 'spi.erase': unknown mode '" + mode + "'");
    if (FaultFlag(*rule, "random")) {
      // Cut in the middle of the erase: a seeded random subset of the
      // block's bits is erased (set to 1).
      Store(block, kBlockSize);
      MarkChanged(block, kBlockSize);
      RandomBits random(host.Faults(), "spi.erase");
      std::uint8_t* cells = array_ + block;
      std::uint64_t set = 0;
      for (std::uint64_t i = 0; i < kBlockSize; ++i) {
        // Picks only bits that are still 0, so bits already erased are neither changed nor
        // counted.
        auto bits = static_cast<std::uint8_t>(random.Byte(i) & ~cells[i]);
        set += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(bits)));
        cells[i] |= bits;
      }
      host.Tracer().Emit("spi", "power-cut", {{"offset", block}, {"erased_bits", set}});
    } else {
      // Cut in the middle of the erase: half the block is erased.
      EraseBytes(block, kBlockSize / 2);
      host.Tracer().Emit("spi", "power-cut", {{"offset", block}, {"erased", kBlockSize / 2}});
    }
    // Ends the boot for both kinds of cut, ahead of the full erase and its count in the
    // statistics.
    EndBoot(EndKind::Reset, "power cut", "spi", "power-cut");
  }
  EraseBytes(block, kBlockSize);
  ++stats_.erases;
  host.Tracer().Emit("spi", "erase", std::move(fields));
  return true;
}

// The range must lie within one block, because only the flags of the block at offset are looked
// at. The block keeps kStored and its memory, now filled with 0xFF.
void SpiNorFlash::EraseBytes(std::uint64_t offset, std::uint64_t length) {
  // A block without bytes of its own is erased already.
  auto b = offset / kBlockSize;
  if (!(blocks_[b] & kStored)) return;
  std::memset(array_ + offset, 0xFF, length);
  blocks_[b] |= kChanged;
}

// Copies only blocks that differ and marks just those changed, so a later Save can still reuse the
// rest of its file.
void SpiNorFlash::CopyFrom(const SpiNorFlash& other) {
  if (other.size_ != size_) {
    throw std::invalid_argument("cannot copy a " + std::to_string(other.size_) + "-byte SPI flash into a " +
                                std::to_string(size_) + "-byte one");
  }
  if (&other == this) return;
  for (std::uint64_t b = 0; b < blocks_.size(); ++b) {
    bool theirs = other.blocks_[b] & kStored;
    if (!theirs && !(blocks_[b] & kStored)) continue;
    const std::uint8_t* from = theirs ? other.Block(b) : Erased().data();
    if (!(blocks_[b] & kStored)) {
      // Erased bytes for a block that has none: skipping it avoids spending memory on 0xFF.
      if (IsErased(from)) continue;
      Store(b * kBlockSize, kBlockSize);
    }
    if (std::memcmp(Block(b), from, kBlockSize) != 0) {
      std::memcpy(Block(b), from, kBlockSize);
      blocks_[b] |= kChanged;
    }
  }
}

void SpiNorFlash::EraseAll() {
  for (std::uint64_t b = 0; b < blocks_.size(); ++b) EraseBytes(b * kBlockSize, kBlockSize);
}

// Makes the array match the image file. A missing file means an erased flash, and the stamp is
// dropped so that the next Save writes everything. A file of another size is refused with an
// exception.
void SpiNorFlash::Load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    if (ec) throw std::runtime_error("cannot read SPI image " + path.string() + ": " + ec.message());
    EraseAll();
    syncedStamp_.reset();
    return;
  }
  RegularFile in(path, "the SPI image");
  auto mismatch = [&](std::uint64_t holds) {
    std::string problem =
        "it holds " + std::to_string(holds) + " bytes; the flash is " + std::to_string(size_) + " bytes";
    return HostFileError("SPI image " + path.string() + " holds " + std::to_string(holds) + " bytes; the flash is " +
                             std::to_string(size_) + " bytes",
                         problem);
  };
  if (in.Size() != size_) throw mismatch(in.Size());
  // The blocks that are not erased, kept aside until the whole file is read:
  // a file that cannot be read whole leaves the array as it was.
  std::vector<std::uint8_t> kept;
  // Filled in ascending order, which the merge at the end of this method relies on.
  std::vector<std::uint64_t> keptBlocks;
  std::vector<std::uint8_t> chunk(kErasedRun);
  for (std::uint64_t at = 0; at < size_;) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size_ - at));
    auto got = in.Read({chunk.data(), want});
    if (got != want) throw mismatch(at + got);  // it shrank while it was read
    for (std::size_t i = 0; i < got; i += kBlockSize) {
      if (IsErased(chunk.data() + i)) continue;
      keptBlocks.push_back((at + i) / kBlockSize);
      kept.insert(kept.end(), chunk.begin() + static_cast<std::ptrdiff_t>(i),
                  chunk.begin() + static_cast<std::ptrdiff_t>(i + kBlockSize));
    }
    at += got;
  }
  // One byte more: a file that grew while it was read is seen.
  for (std::uint64_t more = 0;;) {
    // Reads on to the end of the file so that the error can state its real size, but gives up once
    // the total passes kHostFileLimit.
    auto got = in.Read(chunk);
    if (got == 0) {
      if (more) throw mismatch(size_ + more);
      break;
    }
    more += got;
    if (size_ + more > kHostFileLimit) throw mismatch(size_ + more);
  }
  // Walks all blocks beside the sorted keptBlocks. A block not in that list is erased in the file,
  // so it is reset to 0xFF if it has bytes and otherwise left without any.
  std::size_t next = 0;
  for (std::uint64_t b = 0; b < blocks_.size(); ++b) {
    if (next < keptBlocks.size() && keptBlocks[next] == b) {
      Store(b * kBlockSize, kBlockSize);
      std::memcpy(Block(b), kept.data() + next * kBlockSize, kBlockSize);
      ++next;
    } else if (blocks_[b] & kStored) {
      std::memset(Block(b), 0xFF, kBlockSize);
    }
    blocks_[b] &= static_cast<std::uint8_t>(~kChanged);
    // A span handed out earlier may still write to this block, so it cannot count as equal to the
    // file.
    if (blocks_[b] & kExposed) blocks_[b] |= kChanged;
  }
  syncedPath_ = path;
  // The stamp comes from the file that was opened and read, not from a fresh look at the path,
  // which could name another file by now.
  syncedStamp_ = in.Stamp();
}

// Writes at the descriptor's current position, so the caller must have placed it at the first
// block. error must be 0 on entry: an erased run would otherwise write nothing and return false.
bool SpiNorFlash::WriteBlocks(int fd, std::uint64_t first, std::uint64_t count, int& error) const {
  // Runs of blocks with bytes straight from the array, erased runs from a
  // buffer of 0xFF.
  for (std::uint64_t b = first, end = first + count; b < end;) {
    bool stored = blocks_[b] & kStored;
    std::uint64_t run = 1;
    while (b + run < end && bool(blocks_[b + run] & kStored) == stored) ++run;
    if (stored) {
      error = WriteAll(fd, {Block(b), static_cast<std::size_t>(run * kBlockSize)});
    } else {
      // An erased run can exceed the buffer: 40 blocks go out as 16, 16 and 8.
      for (std::uint64_t left = run * kBlockSize; left && !error;) {
        auto n = std::min<std::uint64_t>(left, kErasedRun);
        error = WriteAll(fd, {Erased().data(), static_cast<std::size_t>(n)});
        left -= n;
      }
    }
    if (error) return false;
    b += run;
  }
  return true;
}

// Does nothing when the file still carries the stamp of the last Load or Save and no block has
// changed. Otherwise it builds a complete replacement, taking unchanged blocks from the old file
// where possible and the others from the array.
void SpiNorFlash::Save(const std::filesystem::path& path) const {
  // The file as this flash last left it: what did not change is in it already.
  bool synced = syncedStamp_ && syncedPath_ == path && StampOf(path) == syncedStamp_;
  bool changed = std::any_of(blocks_.begin(), blocks_.end(), [](auto b) { return b & kChanged; });
  if (synced && !changed) return;
  std::optional<RegularFile> old;
  if (synced) {
    try {
      old.emplace(path, "the SPI image");
      // The path may have been given another file since the check above. Without a matching stamp
      // nothing is known about its contents, so every block then comes from the array.
      if (old->Stamp() != *syncedStamp_) old.reset();
    } catch (const HostFileError&) {
      old.reset();
    }
  }
  auto stamp = ReplaceFileWith(path.parent_path(), path.filename().string(), "the SPI image", [&](int fd) {
    int error = 0;
    bool copying = old.has_value();
    for (std::uint64_t b = 0; b < blocks_.size();) {
      // Neighbouring blocks with the same state form one run, handled by a single copy or write
      // step.
      bool unchanged = !(blocks_[b] & kChanged);
      std::uint64_t run = 1;
      while (b + run < blocks_.size() && !(blocks_[b + run] & kChanged) == unchanged) ++run;
      if (unchanged && copying) {
        // In the kernel, and where the file system shares extents, without
        // copying the data at all.
        loff_t from = static_cast<loff_t>(b * kBlockSize), to = from;
        std::uint64_t left = run * kBlockSize;
        while (left) {
          // With explicit offsets this call does not move the position of fd, so each way on from
          // here needs an lseek before WriteBlocks can append correctly.
          ssize_t n = ::copy_file_range(old->Fd(), &from, fd, &to, left, 0);
          if (n < 0 && errno == EINTR) continue;
          // Zero means no progress, as at the end of the old file; left then stays above 0 and the
          // array takes over.
          if (n <= 0) break;
          left -= static_cast<std::uint64_t>(n);
        }
        if (left) {
          // The old file cannot be copied from here: the array holds the same.
          copying = false;
          std::uint64_t done = run * kBlockSize - left;
          // Rounds down to a whole block, so a partly copied one is written again. If 10000 bytes
          // of an 8-block run were copied, writing resumes at the run's third block and covers 6
          // blocks.
          std::uint64_t firstLeft = b + done / kBlockSize;
          if (::lseek(fd, static_cast<off_t>(firstLeft * kBlockSize), SEEK_SET) < 0) return errno;
          if (!WriteBlocks(fd, firstLeft, b + run - firstLeft, error)) return error;
        } else if (::lseek(fd, to, SEEK_SET) < 0) {
          return errno;
        }
      } else if (!WriteBlocks(fd, b, run, error)) {
        return error;
      }
      b += run;
    }
    return 0;
  });
  // Done only after the replacement has succeeded: an exception leaves the flags and the old stamp
  // in place, so a later Save still knows what to write.
  for (auto& b : blocks_) {
    if (!(b & kExposed)) b &= static_cast<std::uint8_t>(~kChanged);
  }
  syncedPath_ = path;
  syncedStamp_ = stamp;
}

}  // namespace vboard
