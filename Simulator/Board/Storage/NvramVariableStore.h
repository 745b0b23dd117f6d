// The non-volatile variables of the board, kept where the tablet keeps them:
// in the NVRAM store whose memory copy sits at NVRAM_MEMORY_BASE. Each change is
// written into the memory copy and to the SPI flash through the firmware's
// SpiNvStoreProtocol, as a variable driver of this platform does: appends
// and state bytes with Write, a reclaim with EraseBlocks and a full Write.
// Without the protocol (the store driver is absent or installed nothing)
// changes reach only the memory copy.
//
// Power-safe and failure-safe (docs/nvram-store.md): an update marks the old
// copy in deleted transition, appends the new one, validates it and only
// then deletes the old; a failed step returns its error with the old value
// kept and leaves a reclaim due, so the next change rewrites from what was
// acknowledged. A reclaim packs into the spare half of the window and
// commits with the bank header; block 0 is never erased. A copy that PEI
// could not read is never written back: the flash is left alone.
//
// Given the flash it mirrors (MirrorOf), the store checks every Write the
// driver answers with success at the moment it returns: the flash must then
// hold what the memory copy holds over the range written ("nvram"/"write",
// in_step). Nothing else reads the flash behind the firmware's back.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <span>
#include <string>
#include <vector>

#include "Board/Storage/NvramImage.h"
#include "Core/AddressSpace.h"
#include "Core/Variables.h"

struct _SPI_NV_STORE_PROTOCOL;

namespace vboard {

class Platform;
class SpiNorFlash;

class NvramVariableStore : public NvVariableStore {
 public:
  explicit NvramVariableStore(Platform& platform, PhysAddr base = NVRAM_MEMORY_BASE, std::uint32_t size = nvram::kStoreSize);

  std::vector<Variable> Load() override;
  EFI_STATUS Store(const Variable& variable) override;
  EFI_STATUS Delete(const std::u16string& name, const EFI_GUID& guid) override;
  // What can really be stored, as a reclaim packs it: the variables after
  // block 0's prefix go into one bank, so the store holds the usable bytes
  // of its smaller bank (its size less the bank header), whichever bank is
  // live; a store too small for banks is rewritten whole and holds what
  // follows its header and defaults section.
  std::uint64_t Capacity() const override;
  // The bytes those variables take once packed: the entries of the live
  // copies a reclaim would move (deleted and superseded copies aside).
  std::uint64_t Used() const override;
  std::uint64_t EntryOverhead() const override { return nvram::kEntryHeaderSize; }
  std::uint32_t FreeOffset() const { return freeOffset_; }  // where the next entry goes

  // The flash whose bytes from `flashOffset` on the memory copy stands for
  // (memory base + k is flash offset flashOffset + k); null: none is checked.
  void MirrorOf(const SpiNorFlash* flash, std::uint64_t flashOffset) {
    flash_ = flash;
    flashOffset_ = flashOffset;
  }

  PhysAddr Base() const { return base_; }
  unsigned Reclaims() const { return reclaims_; }

 private:
  struct Key {
    std::u16string name;
    EFI_GUID guid;
    bool operator==(const Key& o) const;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  _SPI_NV_STORE_PROTOCOL* Protocol();
  std::uintptr_t AddressOf(std::uint32_t offset) const;
  EFI_STATUS WriteThrough(std::uint32_t offset, std::span<const std::uint8_t> bytes);
  // The driver's Write of `bytes` at store offset `offset`, traced, and on
  // success checked against the flash.
  EFI_STATUS DriverWrite(_SPI_NV_STORE_PROTOCOL* protocol, std::uint32_t offset, std::span<const std::uint8_t> bytes);
  EFI_STATUS SetState(std::uint32_t offset, std::uint8_t state);
  EFI_STATUS Reclaim();
  EFI_STATUS Rewrite(const std::vector<Variable>& keep);
  EFI_STATUS Prepare(std::size_t room);
  // Take the layout and the winning copies of a parse; `winners` and
  // `superseded` as ParseResult::Winners gives them.
  void Adopt(nvram::ParseResult& parsed, const std::vector<std::size_t>& winners,
             const std::vector<std::size_t>& superseded);
  void Adopt(nvram::ParseResult parsed);
  std::vector<std::uint8_t> Snapshot() const;
  bool Banked() const;  // large enough for two banks beside block 0

  Platform& platform_;
  PhysAddr base_;
  std::uint32_t size_;
  std::uint32_t freeOffset_ = nvram::kHeaderSize;
  nvram::ParseResult layout_;  // prefix, bank and append limit of the store
  std::unordered_map<Key, std::uint32_t, KeyHash> valid_;  // offset of each variable's winning entry
  std::vector<std::uint32_t> stale_;    // superseded added copies, retired at the first change
  std::vector<std::uint8_t> defaults_;
  bool needsReclaim_ = false;
  bool unread_ = false;  // the copy is not what the flash holds: changes are refused
  unsigned reclaims_ = 0;
  const SpiNorFlash* flash_ = nullptr;
  std::uint64_t flashOffset_ = 0;
};

}  // namespace vboard
