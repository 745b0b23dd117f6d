// A board stopped after its PEI modules ran, before the platform's own PEI
// step: a test runs that step, or calls SyncNvram itself, and looks at the
// mailbox traffic, the flash, memory and the module's debug lines.
#pragma once

#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/SetupPolicy.h>

#include <Platform/SpiNvStorePpi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Board/Storage/NvramImage.h"
#include "Board/Files/Presets.h"
#include "Core/BootEnd.h"
#include "Core/PeiServices.h"

namespace vboard::test {

inline constexpr PhysAddr kNvramBase = NVRAM_MEMORY_BASE;
inline constexpr std::uint32_t kStoreSize = NVRAM_STORE_SIZE;
inline constexpr std::uint64_t kSpiStore = SPI_NVRAM_OFFSET;
inline constexpr const char* kSetupDifferent =
    "Setup Variable is different between SPI and eMMC, so use the eMMC default NVRAM date to Nvram memory base.";
inline const EFI_GUID kSetupGuid = SETUP_VARIABLE_GUID;

inline std::vector<std::uint8_t> SetupDefaults(std::size_t size = nvram::kSetupSize, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> d(size);
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(i * 3 + seed);
  return d;
}

// A store as the board keeps it: the defaults section, then the Setup variable.
inline std::vector<std::uint8_t> Store(const std::vector<std::uint8_t>& defaults = SetupDefaults()) {
  return nvram::Build(defaults, {Variable{u"Setup", kSetupGuid, 7, defaults}});
}

struct SpiCommand {
  std::uint8_t sub;
  std::uint32_t source, destination, length;
};

class PeiRig {
 public:
  // `spi`: the store at SPI offset 0x2000 (empty: a blank flash); `emmc`:
  // the eMMC default image (empty: the board's own).
  PeiRig(std::vector<std::uint8_t> spi, std::vector<std::uint8_t> emmc, void (*adjust)(BoardConfig&) = nullptr) {
    BoardConfig config = PresetBoard(*FindPreset("stock"));
    config.peiImages = {"SpiNvStorePei"};
    config.dxeImages = {};
    config.spiFlash.nvramStore = nullptr;
    // Quick erases: the tests count requests, not milliseconds.
    config.systemController.spiEraseNs = 200'000;
    if (adjust) adjust(config);
    board_ = std::make_unique<Board>(config);
    std::copy(spi.begin(), spi.end(), board_->Flash().Bytes().begin() + kSpiStore);
    if (!emmc.empty()) {
      emmc.resize(kStoreSize, 0xFF);
      board_->EmmcNvram() = emmc;
    }
    board_->PowerOn();
    board_->RunPeiModules();
  }

  Board& board() { return *board_; }
  Platform& platform() { return *board_->LastPlatform(); }

  SPI_NV_STORE_PPI* Ppi() {
    static const EFI_GUID guid = SPI_NV_STORE_PPI_GUID;
    void* ppi = nullptr;
    platform().Pei().LocatePpi(&guid, 0, nullptr, &ppi, "test");
    return static_cast<SPI_NV_STORE_PPI*>(ppi);
  }

  // The board's platform PEI step; how the boot ended, if it did.
  std::optional<BootEnded> PlatformPei() {
    try {
      board_->RunPlatformPei();
    } catch (const BootEnded& end) {
      return end;
    }
    return std::nullopt;
  }

  // SyncNvram as a platform PEI module calls it, then a millisecond for a
  // reset it asked for.
  std::optional<BootEnded> Sync(std::uint32_t base, std::uint32_t source, std::uint32_t size) {
    try {
      auto* ppi = Ppi();
      EXPECT_EQ(ppi->SyncNvram(platform().PeiServicesPointer(), ppi, base, source, size), EFI_SUCCESS);
      platform().Time().Advance(1'000'000);
    } catch (const BootEnded& end) {
      return end;
    }
    return std::nullopt;
  }

  void PlaceEmmc(PhysAddr base) {
    platform().Memory().Write(base, board_->EmmcNvram().data(), board_->EmmcNvram().size());
  }

  std::vector<SpiCommand> Spi(std::optional<std::uint8_t> sub = std::nullopt) const {
    std::vector<SpiCommand> out;
    for (const auto& c : board_->Controller().Commands()) {
      const auto& r = c.request;
      if (r.command == 0xE2 && (!sub || r.sub == *sub)) out.push_back({r.sub, r.source, r.destination, r.writeBuffer[0]});
    }
    return out;
  }
  // SPI offsets of the reads, writes or erases.
  std::vector<std::uint32_t> Offsets(std::uint8_t sub) const {
    std::vector<std::uint32_t> out;
    for (const auto& c : Spi(sub)) out.push_back(sub == 1 ? c.destination : c.source);
    return out;
  }
  bool ResetRequested() const {
    for (const auto& c : board_->Controller().Commands()) {
      if (c.request.word == 0xF1) return true;
    }
    return false;
  }

  std::vector<std::string> Lines() {
    platform().Debug().Flush();
    std::vector<std::string> out;
    for (const auto& line : platform().Debug().Lines()) {
      if (line.image == "SpiNvStorePei") out.push_back(line.text);
    }
    return out;
  }
  bool Printed(const std::string& text) {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }

  std::vector<std::uint8_t> Memory(PhysAddr base, std::size_t size) { return platform().Memory().ReadBytes(base, size); }
  std::vector<std::uint8_t> FlashStore() const {
    auto bytes = board_->Flash().Bytes().subspan(kSpiStore, kStoreSize);
    return {bytes.begin(), bytes.end()};
  }

 private:
  std::unique_ptr<Board> board_;
};

}  // namespace vboard::test
