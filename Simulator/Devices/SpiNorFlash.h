// The SPI NOR flash behind the system controller. It is not memory-mapped:
// only the system controller reaches it, by byte offset. NOR rules apply: an
// erase sets a whole 4 KiB block to 0xFF, programming can only clear bits.
//
// The array is persistent: the board keeps the flash across power cycles and
// attaches it to each new platform (for its trace, its fault plan and its
// fault reports). Load/Save move the raw image to and from a file.
//
// Storage costs nothing until written: the array is reserved address space,
// and a 4 KiB block gets its bytes (0xFF, then what is programmed) the first
// time something programs it or asks for a view of it; a block never given
// its bytes is erased and reads as 0xFF. Once a block has its bytes it keeps
// them, so a view handed out stays valid and live for the flash's life.
// Each block also remembers whether it changed since the image was last
// loaded or saved, so a save writes only what changed (or nothing).
//
// Fault points (the platform's FaultPlan), asked once per operation:
//   "spi.program"  {"mode": "ignore"}                  the program changes nothing
//                  {"mode": "power-cut", "after_bytes": N}
//                                                      N more bytes are programmed
//                                                      (across operations), then the
//                                                      power goes: the boot ends
//                  ... "random": true                  the cut lands in the page program
//                                                      of the page holding byte N: the
//                                                      pages before it are programmed,
//                                                      a seeded random subset of its
//                                                      bits to be programmed is
//   "spi.read"     {"mode": "corrupt", "xor": X}       every byte read is XORed with X
//                  {"mode": "flip", "bits": N}         N bits (default 1) at seeded
//                                                      random places are flipped
//   "spi.erase"    {"mode": "ignore"}                  the erase changes nothing
//                  {"mode": "power-cut"}               half the block is erased, then
//                                                      the power goes
//                  ... "random": true                  a seeded random subset of the
//                                                      block's bits is erased instead
// The seed is the fault plan's (FaultPlan::Draw).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Core/HostFile.h"

namespace vboard {

class Platform;

struct SpiFlashStats {
  std::uint64_t reads = 0;
  std::uint64_t programs = 0;
  std::uint64_t erases = 0;
  std::uint64_t bytesRead = 0;
  std::uint64_t bytesProgrammed = 0;      // bytes that reached the array
  std::uint64_t overProgrammedBytes = 0;  // bytes that needed a bit set from 0 to 1
  std::uint64_t refused = 0;              // operations outside the array
};

class SpiNorFlash {
 public:
  static constexpr std::uint64_t kDefaultSize = 8ull << 20;
  static constexpr std::uint64_t kBlockSize = 4096;
  static constexpr std::uint64_t kPageSize = 256;  // what one page program covers

  // `size` must be a non-zero multiple of the erase block. A new flash is blank.
  explicit SpiNorFlash(std::uint64_t size = kDefaultSize);
  ~SpiNorFlash();
  SpiNorFlash(const SpiNorFlash&) = delete;
  SpiNorFlash& operator=(const SpiNorFlash&) = delete;

  // Power-on: the operations report to this platform from now on.
  void Attach(Platform& platform);
  void Detach() { platform_ = nullptr; }

  // ---- operations (what the system controller drives) ----
  // Each returns false when the range is not inside the array: nothing
  // happens, the refusal is reported, and a read fills `out` with 0xFF.
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out);
  // new = old & data. A byte whose data has a 1 where the cell holds 0 is
  // flagged (traced and reported) and stores old & data like a real part.
  bool Program(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Erases the 4 KiB block that contains `offset`: the part ignores the
  // low twelve address bits of a sector erase, so a misaligned address
  // erases its whole block (the trace shows the block and the address asked).
  bool Erase(std::uint64_t offset);

  bool Contains(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // ---- control face (tests, board files) ----
  // Views of the array, no trace and no fault points; a range outside the
  // array throws std::out_of_range. The blocks a writable view covers count
  // as changed at every save from then on (what is written through the view
  // and when is not seen); Write changes bytes once. The whole array gives
  // every block its bytes (8 MiB for the default part): ask for the range you
  // need.
  std::uint64_t Size() const { return size_; }
  std::span<std::uint8_t> Bytes();
  std::span<const std::uint8_t> Bytes() const;
  std::span<std::uint8_t> Bytes(std::uint64_t offset, std::uint64_t length);
  std::span<const std::uint8_t> View(std::uint64_t offset, std::uint64_t length) const;
  void Write(std::uint64_t offset, std::span<const std::uint8_t> data);
  // The array becomes what `other` (a flash of the same size) holds, at the
  // cost of the blocks either one stores: a block erased in both stays
  // without bytes. Blocks whose bytes differ count as changed.
  void CopyFrom(const SpiNorFlash& other);
  // Blocks that hold their own bytes (the rest are erased and hold none).
  std::uint64_t StoredBlocks() const;
  const SpiFlashStats& Stats() const { return stats_; }
  void ResetStats() { stats_ = {}; }
  void EraseAll();

  // Raw image persistence through the host's file rules (Core/HostFile.h: a
  // regular file of bounded size only; saved through an exclusively created
  // temporary file renamed over the old one). A missing file is a blank
  // flash; a file of any other size than the array is an error
  // (HostFileError, a std::runtime_error) and leaves the array untouched.
  // A save to the file the array was last loaded from or saved to, when that
  // file is still as the flash left it, writes nothing when no block changed,
  // and otherwise copies the unchanged blocks from the old file (in the
  // kernel) and writes the changed ones.
  void Load(const std::filesystem::path& path);
  void Save(const std::filesystem::path& path) const;

 private:
  static constexpr std::uint8_t kStored = 1;   // the block holds its bytes
  static constexpr std::uint8_t kChanged = 2;  // changed since the last load or save
  static constexpr std::uint8_t kExposed = 4;  // a writable view covers it: changed at every save

  Platform& Host() const;
  void Refuse(const char* op, std::uint64_t offset, std::uint64_t length);
  std::uint8_t* Block(std::uint64_t index) const { return array_ + index * kBlockSize; }
  // Gives the blocks of [offset, offset + length) their bytes.
  void Store(std::uint64_t offset, std::uint64_t length) const;
  void MarkChanged(std::uint64_t offset, std::uint64_t length, std::uint8_t how = kChanged);
  // Sets [offset, offset + length), inside one block, to 0xFF.
  void EraseBytes(std::uint64_t offset, std::uint64_t length);
  void CheckRange(std::uint64_t offset, std::uint64_t length) const;
  bool WriteBlocks(int fd, std::uint64_t first, std::uint64_t count, int& error) const;

  std::uint64_t size_ = 0;
  std::uint8_t* array_ = nullptr;              // size_ bytes of reserved address space
  mutable std::vector<std::uint8_t> blocks_;  // per block: kStored | kChanged
  SpiFlashStats stats_;
  Platform* platform_ = nullptr;
  std::optional<std::uint64_t> powerCutAfter_;  // bytes left before an armed power cut
  bool powerCutRandom_ = false;                 // the armed cut leaves its page partly programmed
  // The file the array was last loaded from or saved to, as it was then.
  mutable std::filesystem::path syncedPath_;
  mutable std::optional<FileStamp> syncedStamp_;
};

}  // namespace vboard
