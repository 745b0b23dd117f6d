// The non-volatile variables of the board, kept where the tablet keeps them:
// in the NVRAM store whose memory copy sits at NVRAM_MEMORY_BASE. Each change is
// written into the memory copy and to the SPI flash through the firmware's
// SpiNvStoreProtocol, as a variable driver of this platform does: appends
// and state bytes with Write, a reclaim with EraseBlocks and a full Write.
// Without the protocol (the store driver is absent or installed nothing)
// changes reach only the memory copy.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "Board/Storage/NvramImage.h"
#include "Core/AddressSpace.h"
#include "Core/Variables.h"

struct _SPI_NV_STORE_PROTOCOL;

namespace vboard {

class Platform;

class NvramVariableStore : public NvVariableStore {
 public:
  explicit NvramVariableStore(Platform& platform, PhysAddr base = NVRAM_MEMORY_BASE, std::uint32_t size = nvram::kStoreSize);

  std::vector<Variable> Load() override;
  EFI_STATUS Store(const Variable& variable) override;
  EFI_STATUS Delete(const std::u16string& name, const EFI_GUID& guid) override;
  std::uint64_t Capacity() const override { return size_; }
  std::uint64_t Used() const override { return freeOffset_; }

  PhysAddr Base() const { return base_; }
  unsigned Reclaims() const { return reclaims_; }

 private:
  struct Key {
    std::u16string name;
    EFI_GUID guid;
    bool operator<(const Key& o) const;
  };
  _SPI_NV_STORE_PROTOCOL* Protocol();
  std::uintptr_t AddressOf(std::uint32_t offset) const;
  EFI_STATUS WriteThrough(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  EFI_STATUS SetState(std::uint32_t offset, std::uint8_t state);
  EFI_STATUS Reclaim(const Variable* add, const Key* remove);
  std::vector<std::uint8_t> Snapshot() const;

  Platform& platform_;
  PhysAddr base_;
  std::uint32_t size_;
  std::uint32_t freeOffset_ = nvram::kHeaderSize;
  std::map<Key, std::uint32_t> valid_;  // offset of each variable's valid entry
  std::vector<std::uint8_t> defaults_;
  bool needsReclaim_ = false;
  unsigned reclaims_ = 0;
};

}  // namespace vboard
