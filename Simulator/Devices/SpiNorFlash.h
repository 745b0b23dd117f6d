// The SPI NOR flash behind the system controller. It is not memory-mapped:
// only the system controller reaches it, by byte offset. NOR rules apply: an
// erase sets a whole 4 KiB block to 0xFF, programming can only clear bits.
//
// The array is persistent: the board keeps the flash across power cycles and
// attaches it to each new platform (for its trace, its fault plan and its
// fault reports). Load/Save move the raw image to and from a file.
//
// Fault points (the platform's FaultPlan), asked once per operation:
//   "spi.program"  {"mode": "ignore"}                  the program changes nothing
//                  {"mode": "power-cut", "after_bytes": N}
//                                                      N more bytes are programmed
//                                                      (across operations), then the
//                                                      power goes: the boot ends
//   "spi.read"     {"mode": "corrupt", "xor": X}       every byte read is XORed with X
//   "spi.erase"    {"mode": "ignore"}                  the erase changes nothing
//                  {"mode": "power-cut"}               half the block is erased, then
//                                                      the power goes
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

  // `size` must be a non-zero multiple of the erase block. A new flash is blank.
  explicit SpiNorFlash(std::uint64_t size = kDefaultSize);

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
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  // ---- control face (tests, board files) ----
  std::uint64_t Size() const { return bytes_.size(); }
  std::span<std::uint8_t> Bytes() { return bytes_; }
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  const SpiFlashStats& Stats() const { return stats_; }
  void ResetStats() { stats_ = {}; }
  void EraseAll();

  // Raw image persistence. A missing file is a blank flash; a file of any
  // other size than the array is an error (std::runtime_error) and leaves
  // the array untouched.
  void Load(const std::filesystem::path& path);
  void Save(const std::filesystem::path& path) const;

 private:
  Platform& Host() const;
  void Refuse(const char* op, std::uint64_t offset, std::uint64_t length);

  std::vector<std::uint8_t> bytes_;
  SpiFlashStats stats_;
  Platform* platform_ = nullptr;
  std::optional<std::uint64_t> powerCutAfter_;  // bytes left before an armed power cut
};

}  // namespace vboard
