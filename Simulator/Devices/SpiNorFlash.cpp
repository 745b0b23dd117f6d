/*
 * Keeps a NOR array in a byte vector and applies reads, programs and block erases to it. The three
 * operations follow a common path: check the range, consult the fault plan of the attached
 * platform, then trace the outcome. An armed power-cut budget is shared by successive programs
 * until the next Attach. Load and Save move the raw bytes and need no platform, while Read,
 * Program and Erase throw without one.
 */
#include "Devices/SpiNorFlash.h"
#include "Core/Hex.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "Core/BootEnd.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/FaultParams.h"

namespace vboard {

SpiNorFlash::SpiNorFlash(std::uint64_t size) {
  // Whole blocks are required so that Erase, which rounds an offset down and fills kBlockSize
  // bytes, ends inside the array.
  if (size == 0 || size % kBlockSize != 0) {
    throw std::invalid_argument("SPI flash size " + std::to_string(size) + " is not a non-zero multiple of 4096");
  }
  bytes_.assign(size, 0xFF);
}

// The array and the counters carry over to the new platform. Dropping the budget keeps a power cut
// armed in one boot from striking the next.
void SpiNorFlash::Attach(Platform& platform) {
  platform_ = &platform;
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

bool SpiNorFlash::Read(std::uint64_t offset, std::span<std::uint8_t> out) {
  auto& host = Host();
  // Contains subtracts instead of adding, so a huge offset plus length cannot wrap around and
  // pass. A zero-length read at offset Size() is accepted.
  if (!Contains(offset, out.size())) {
    std::fill(out.begin(), out.end(), 0xFF);
    Refuse("read", offset, out.size());
    return false;
  }
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  ++stats_.reads;
  stats_.bytesRead += out.size();
  Json fields = {{"offset", offset}, {"length", out.size()}};
  if (const auto* rule = host.Faults().Hit("spi.read")) {
    auto mode = FaultMode(*rule);
    if (mode != "corrupt") throw std::invalid_argument("fault rule 'spi.read': unknown mode '" + mode + "'");
    auto x = static_cast<std::uint8_t>(FaultNumber(*rule, "xor").value_or(1));
    // The corruption touches the caller's copy and leaves the array intact, so a later read can be
    // correct. With the default of 1, an erased 0xFF arrives as 0xFE.
    for (auto& b : out) b ^= x;
    fields["corrupted_xor"] = x;
  }
  host.Tracer().Emit("spi", "read", std::move(fields));
  return true;
}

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
      // The first hit arms the budget and later hits leave it running. With after_bytes 6 and two
      // 4-byte programs, the first leaves 2, and the second stores two bytes before the cut.
      if (!powerCutAfter_) powerCutAfter_ = FaultNumber(*rule, "after_bytes").value_or(0);
    } else {
      throw std::invalid_argument("fault rule 'spi.program': unknown mode '" + mode + "'");
    }
  }
  // The caller still gets true, so the host can discover the loss only by reading back.
  if (ignore) {
    fields["ignored"] = true;
    host.Tracer().Emit("spi", "program", std::move(fields));
    return true;
  }
  // Traced before the array changes, so this event precedes any over-program or power-cut event it
  // leads to.
  host.Tracer().Emit("spi", "program", std::move(fields));

  std::optional<std::uint64_t> firstOver;
  std::uint64_t over = 0;
  // Sums up the whole program in one report, placed at the first offending byte, instead of one
  // report per byte.
  auto flagOver = [&] {
    if (!over) return;
    stats_.overProgrammedBytes += over;
    host.Tracer().Emit("spi", "program-over-unerased", {{"offset", *firstOver}, {"bytes", over}});
    host.ReportFault(host.Bus().CurrentAccessor(),
                     "spi: program at " + Hex(*firstOver) + " needs bits set that only an erase sets (" +
                         std::to_string(over) + " bytes of " + std::to_string(data.size()) + ")");
  };
  // Flags the bytes done so far before ending the boot, because the flagOver call after the loop
  // is not reached then.
  auto cutPowerIfDue = [&](std::uint64_t done) {
    if (!powerCutAfter_ || *powerCutAfter_ != 0) return;
    flagOver();
    host.Tracer().Emit("spi", "power-cut", {{"offset", offset + done}, {"programmed", done}});
    EndBoot(EndKind::Reset, "power cut", "spi", "power-cut");
  };
  for (std::uint64_t i = 0; i < data.size(); ++i) {
    cutPowerIfDue(i);
    auto& cell = bytes_[offset + i];
    // Finds bits that are 1 in the data but 0 in the cell. Data 0x1F over cell 0xF0 gives 0x0F, so
    // the byte is flagged, and the cell becomes 0x10.
    if (data[i] & ~cell) {
      if (!firstOver) firstOver = offset + i;
      ++over;
    }
    cell &= data[i];
    ++stats_.bytesProgrammed;
    if (powerCutAfter_) --*powerCutAfter_;
  }
  // The loop checks before a byte, so a budget that runs out on the last byte is caught here:
  // after_bytes 4 with a 4-byte program cuts after all four.
  cutPowerIfDue(data.size());
  flagOver();
  return true;
}

bool SpiNorFlash::Erase(std::uint64_t offset) {
  auto& host = Host();
  if (offset >= Size()) {
    Refuse("erase", offset, kBlockSize);
    return false;
  }
  // Offset 0x1234 gives block 0x1000. Checking the offset alone was enough, since the array holds
  // whole blocks.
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
    // Cut in the middle of the erase: half the block is erased.
    std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(block), kBlockSize / 2, 0xFF);
    host.Tracer().Emit("spi", "power-cut", {{"offset", block}, {"erased", kBlockSize / 2}});
    // This relies on EndBoot not returning: the fill below would erase the other half as well.
    EndBoot(EndKind::Reset, "power cut", "spi", "power-cut");
  }
  std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(block), kBlockSize, 0xFF);
  ++stats_.erases;
  host.Tracer().Emit("spi", "erase", std::move(fields));
  return true;
}

void SpiNorFlash::EraseAll() { std::fill(bytes_.begin(), bytes_.end(), 0xFF); }

void SpiNorFlash::Load(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // exists() answers false both for a missing file and for a failed lookup. The error code
    // separates them, so an unreachable image is not taken for a blank flash.
    if (ec) throw std::runtime_error("cannot read SPI image " + path.string() + ": " + ec.message());
    EraseAll();
    return;
  }
  auto size = std::filesystem::file_size(path, ec);
  if (ec) throw std::runtime_error("cannot read SPI image " + path.string() + ": " + ec.message());
  if (size != Size()) {
    throw std::runtime_error("SPI image " + path.string() + " holds " + std::to_string(size) + " bytes; the flash is " +
                             std::to_string(Size()) + " bytes");
  }
  std::vector<std::uint8_t> image(Size());
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()))) {
    throw std::runtime_error("cannot read SPI image " + path.string());
  }
  // Replaced only after a complete read. The storage changes with it, so a span taken from Bytes()
  // earlier must be fetched again.
  bytes_ = std::move(image);
}

void SpiNorFlash::Save(const std::filesystem::path& path) const {
  // Written beside the target and renamed, so a failed save never leaves a
  // truncated image behind.
  auto temp = path;
  temp += ".tmp";
  {
    // The inner scope closes the stream before the rename. The flush is part of the check because
    // a write can succeed while data is still buffered.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size())) ||
        !out.flush()) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error("cannot write SPI image " + path.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("cannot write SPI image " + path.string() + ": " + ec.message());
  }
}

}  // namespace vboard
