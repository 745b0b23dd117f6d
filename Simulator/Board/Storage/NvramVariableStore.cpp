#include "Board/Storage/NvramVariableStore.h"

#include <Platform/SpiNvStore.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "Core/Events.h"
#include "Core/PeiServices.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/GuidText.h"
#include "Devices/SpiNorFlash.h"

namespace vboard {

namespace {
const EFI_GUID kSpiNvStoreGuid = SPI_NV_STORE_PROTOCOL_GUID;
}

bool NvramVariableStore::Key::operator==(const Key& o) const { return name == o.name && guid == o.guid; }

std::size_t NvramVariableStore::KeyHash::operator()(const Key& key) const {
  return VariableKeyHash()(VariableKey{key.name, key.guid});
}

NvramVariableStore::NvramVariableStore(Platform& platform, PhysAddr base, std::uint32_t size)
    : platform_(platform), base_(base), size_(size) {}

bool NvramVariableStore::Banked() const { return size_ >= nvram::kUpperBank + 2 * nvram::kBlockSize; }

std::uint64_t NvramVariableStore::Capacity() const {
  if (!Banked()) {
    auto fixed = nvram::kHeaderSize + nvram::EncodeDefaults(defaults_).size();
    return size_ > fixed ? size_ - fixed : 0;
  }
  std::uint32_t lower = (layout_.prefixEnd + nvram::kBlockSize - 1) / nvram::kBlockSize * nvram::kBlockSize;
  std::uint64_t upper = size_ - nvram::kUpperBank - nvram::kBankHeaderSize;
  if (lower + nvram::kBlockSize > nvram::kUpperBank) return upper;  // no lower bank: the whole store is rewritten
  return std::min<std::uint64_t>(nvram::kUpperBank - lower - nvram::kBankHeaderSize, upper);
}

std::uint64_t NvramVariableStore::Used() const {
  std::uint64_t used = 0;
  for (const auto& [key, offset] : valid_) {
    if (Banked() && offset < layout_.prefixEnd) continue;  // stays in block 0
    used += platform_.Memory().Load<std::uint16_t>(base_ + offset + 4);
  }
  return used;
}

std::vector<std::uint8_t> NvramVariableStore::Snapshot() const {
  return platform_.Memory().ReadBytes(base_, size_);
}

std::vector<Variable> NvramVariableStore::Load() {
  auto parsed = nvram::Parse(Snapshot());
  for (const auto& problem : parsed.problems) platform_.Tracer().Emit("nvram", "problem", {{"what", problem}});
  defaults_ = parsed.SetupDefaults().value_or(std::vector<std::uint8_t>(nvram::kSetupSize, 0));
  // A damaged store is rebuilt at its first change, so that nothing is ever
  // programmed over bytes that are not erased. A copy with pages that PEI
  // could not read is not the flash store: it is never written back.
  needsReclaim_ = !parsed.problems.empty() || !parsed.headerValid;
  // PEI says so when it could not read the flash store (it then boots from
  // the eMMC default) or some of its pages: the copy is not the flash's.
  const EFI_GUID unreadHob = NVRAM_FLASH_UNREAD_HOB_GUID;
  unread_ = parsed.unreadable || platform_.Pei().FindGuidHob(unreadHob) != nullptr;
  if (unread_) platform_.Tracer().Emit("nvram", "unread", {{"what", "the memory copy was not read whole: the flash is left alone"}});
  std::vector<std::size_t> superseded;
  auto winners = parsed.Winners(&superseded);
  Adopt(parsed, winners, superseded);
  // The winners, in store order, moved out of the parse (done with it).
  std::vector<Variable> variables;
  variables.reserve(winners.size());
  for (auto i : winners) variables.push_back(std::move(parsed.entries[i].variable));
  platform_.Tracer().Emit("nvram", "load",
                          {{"variables", variables.size()}, {"free_offset", freeOffset_}, {"damaged", needsReclaim_}});
  return variables;
}

void NvramVariableStore::Adopt(nvram::ParseResult& parsed, const std::vector<std::size_t>& winners,
                               const std::vector<std::size_t>& superseded) {
  valid_.clear();
  valid_.reserve(winners.size());
  for (auto i : winners) {
    const auto& e = parsed.entries[i];
    valid_[{e.variable.name, e.variable.guid}] = e.offset;
  }
  stale_.clear();
  for (auto i : superseded) stale_.push_back(parsed.entries[i].offset);
  // The layout without the entries, which stay with the caller.
  auto entries = std::move(parsed.entries);
  layout_ = parsed;
  layout_.entries.clear();
  parsed.entries = std::move(entries);
  freeOffset_ = parsed.freeOffset;
}

void NvramVariableStore::Adopt(nvram::ParseResult parsed) {
  std::vector<std::size_t> superseded;
  auto winners = parsed.Winners(&superseded);
  Adopt(parsed, winners, superseded);
}

SPI_NV_STORE_PROTOCOL* NvramVariableStore::Protocol() {
  auto* p = static_cast<SPI_NV_STORE_PROTOCOL*>(platform_.Protocols().Find(kSpiNvStoreGuid));
  if (p && p->Signature != SPI_NV_STORE_SIGNATURE) return nullptr;
  return p;
}

std::uintptr_t NvramVariableStore::AddressOf(std::uint32_t offset) const {
  // The address the variable driver would use: a firmware pointer at boot,
  // its virtual form once the OS has mapped the runtime ranges.
  auto& memory = platform_.Memory();
  auto pointer = reinterpret_cast<std::uintptr_t>(memory.FirmwarePointer(base_ + offset));
  if (memory.VirtualMapped()) {
    if (auto converted = memory.ConvertToVirtual(pointer)) return static_cast<std::uintptr_t>(*converted);
  }
  return pointer;
}

EFI_STATUS NvramVariableStore::DriverWrite(SPI_NV_STORE_PROTOCOL* protocol, std::uint32_t offset,
                                           std::span<const std::uint8_t> bytes) {
  EFI_STATUS status = protocol->Write(protocol, AddressOf(offset), static_cast<UINT32>(bytes.size()),
                                      const_cast<std::uint8_t*>(bytes.data()));
  Json fields = {{"offset", offset}, {"length", bytes.size()}, {"status", status}};
  if (!EFI_ERROR(status) && flash_ && !bytes.empty()) {
    // What the firmware just acknowledged: the flash holds the memory copy
    // over the range (a part of it the flash does not have counts as a difference).
    auto copy = platform_.Memory().ReadBytes(base_ + offset, bytes.size());
    std::optional<std::uint64_t> differsAt;
    if (!flash_->Contains(flashOffset_ + offset, bytes.size())) {
      differsAt = offset;
    } else {
      auto flash = flash_->View(flashOffset_ + offset, bytes.size());
      auto mismatch = std::mismatch(copy.begin(), copy.end(), flash.begin());
      if (mismatch.first != copy.end()) differsAt = offset + static_cast<std::uint64_t>(mismatch.first - copy.begin());
    }
    fields["in_step"] = !differsAt;
    if (differsAt) fields["differs_at"] = *differsAt;
  }
  platform_.Tracer().Emit("nvram", "write", std::move(fields));
  return status;
}

EFI_STATUS NvramVariableStore::WriteThrough(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  if (auto* protocol = Protocol()) return DriverWrite(protocol, offset, bytes);
  platform_.Memory().Write(base_ + offset, bytes.data(), bytes.size());
  platform_.Tracer().Emit("nvram", "memory-only", {{"offset", offset}, {"length", bytes.size()}});
  return EFI_SUCCESS;
}

EFI_STATUS NvramVariableStore::SetState(std::uint32_t offset, std::uint8_t state) {
  // States only clear bits: the new one is combined with what the copy holds.
  std::uint8_t byte = static_cast<std::uint8_t>(platform_.Memory().Load<std::uint8_t>(base_ + offset + 6) & state);
  return WriteThrough(offset + 6, std::span<const std::uint8_t>(&byte, 1));
}

EFI_STATUS NvramVariableStore::Rewrite(const std::vector<Variable>& keep) {
  // A store whose entries already fill the upper half has no spare: it is
  // rewritten whole, block 0 included, as a store built from a description
  // (banked when its variables fit the lower bank).
  std::vector<std::uint8_t> image;
  try {
    image = nvram::Build(defaults_, keep, size_, nvram::Layout::Banked);
  } catch (const std::length_error&) {
    platform_.Tracer().Emit("nvram", "full", {{"size", size_}});
    return EFI_OUT_OF_RESOURCES;
  }
  ++reclaims_;
  platform_.Tracer().Emit("nvram", "reclaim", {{"variables", keep.size()}, {"bank", 0}});
  // The banked mark goes in last: a cut before it leaves a store that reads
  // as one without banks rather than as one whose bank header was lost.
  const std::uint8_t flags = image[nvram::kHeaderFlagsOffset];
  image[nvram::kHeaderFlagsOffset] = 0xFF;
  EFI_STATUS status = EFI_SUCCESS;
  if (auto* protocol = Protocol()) {
    status = protocol->EraseBlocks(protocol, AddressOf(0), size_);
    if (!EFI_ERROR(status)) status = DriverWrite(protocol, 0, image);
  } else {
    platform_.Memory().Write(base_, image.data(), image.size());
  }
  if (EFI_ERROR(status)) return status;
  if (flags != 0xFF) WriteThrough(nvram::kHeaderFlagsOffset, std::span<const std::uint8_t>(&flags, 1));
  Adopt(nvram::Parse(Snapshot()));
  needsReclaim_ = false;
  return EFI_SUCCESS;
}

EFI_STATUS NvramVariableStore::Reclaim() {
  auto image = Snapshot();
  // The winners after block 0's prefix move, in store order; the prefix stays.
  std::vector<std::uint32_t> order;
  for (const auto& [key, offset] : valid_) order.push_back(offset);
  std::sort(order.begin(), order.end());
  std::vector<Variable> all, moving;
  for (auto offset : order) {
    auto e = nvram::DecodeEntry(image, offset);
    if (!e) continue;
    all.push_back(e->variable);
    if (offset >= layout_.prefixEnd) moving.push_back(e->variable);
  }
  std::uint32_t lower = (layout_.prefixEnd + nvram::kBlockSize - 1) / nvram::kBlockSize * nvram::kBlockSize;
  bool banks = size_ >= nvram::kUpperBank + 2 * nvram::kBlockSize && lower + nvram::kBlockSize <= nvram::kUpperBank;
  if (!banks || (layout_.bankStart == 0 && layout_.freeOffset > nvram::kUpperBank)) return Rewrite(all);
  std::uint32_t start = layout_.bankStart == nvram::kUpperBank ? lower : nvram::kUpperBank;
  std::uint32_t end = start == nvram::kUpperBank ? size_ : nvram::kUpperBank;
  std::vector<std::uint8_t> bank(end - start, 0xFF);
  std::size_t at = nvram::kBankHeaderSize;
  for (const auto& v : moving) {
    auto bytes = nvram::EncodeEntry(v);
    if (bytes.size() > bank.size() - at) {
      platform_.Tracer().Emit("nvram", "full", {{"size", end - start}});
      return EFI_OUT_OF_RESOURCES;
    }
    std::copy(bytes.begin(), bytes.end(), bank.begin() + static_cast<std::ptrdiff_t>(at));
    at += bytes.size();
  }
  std::uint32_t generation = layout_.generation + 1;
  auto header = nvram::EncodeBankHeader(generation, start, end, layout_.prefixEnd);
  ++reclaims_;
  platform_.Tracer().Emit("nvram", "reclaim", {{"variables", moving.size()}, {"bank", start}, {"generation", generation}});
  // The spare half is erased, its blocks that hold entries are written (the
  // read-back also proves their erase; an erase of a later block that did not
  // happen shows as a failed append there), then the header commits it.
  // Until the header is in, the old bank is the store; a failure leaves the
  // reclaim due.
  auto used = static_cast<std::uint32_t>((at + nvram::kBlockSize - 1) / nvram::kBlockSize * nvram::kBlockSize);
  if (auto* protocol = Protocol()) {
    EFI_STATUS status = protocol->EraseBlocks(protocol, AddressOf(start), end - start);
    if (!EFI_ERROR(status)) status = DriverWrite(protocol, start, std::span<const std::uint8_t>(bank.data(), used));
    if (!EFI_ERROR(status)) {
      status = DriverWrite(protocol, start, std::span<const std::uint8_t>(header.data(), nvram::kBankHeaderSize));
    }
    if (EFI_ERROR(status)) {
      platform_.Tracer().Emit("nvram", "reclaim-failed", {{"bank", start}, {"status", status}});
      return status;
    }
  } else {
    std::copy(header.begin(), header.end(), bank.begin());
    platform_.Memory().Write(base_ + start, bank.data(), bank.size());
  }
  // The store is banked now: its header says so (one bit cleared in block 0,
  // which PEI does not compare), so that a lost page holding the bank header
  // is found at load instead of reading as a store without banks. A store
  // without the mark loads as before, so a failure here loses nothing.
  if (!layout_.markedBanked) {
    std::uint8_t flags = static_cast<std::uint8_t>(
        platform_.Memory().Load<std::uint8_t>(base_ + nvram::kHeaderFlagsOffset) & ~nvram::kHeaderFlagUnbanked);
    WriteThrough(nvram::kHeaderFlagsOffset, std::span<const std::uint8_t>(&flags, 1));
  }
  Adopt(nvram::Parse(Snapshot()));
  needsReclaim_ = false;
  return EFI_SUCCESS;
}

EFI_STATUS NvramVariableStore::Prepare(std::size_t room) {
  if (unread_) {
    platform_.Tracer().Emit("nvram", "refused", {{"what", "the memory copy was not read whole"}});
    return EFI_DEVICE_ERROR;
  }
  // Copies that a power cut left beside their replacement are retired first,
  // so that a later delete stays deleted.
  for (auto offset : stale_) {
    if (EFI_ERROR(SetState(offset, nvram::kStateDeleted))) needsReclaim_ = true;
  }
  stale_.clear();
  // Appends never go into block 0: the first one moves the store to a bank.
  bool banks = size_ >= nvram::kUpperBank + 2 * nvram::kBlockSize;
  auto limit = [&] {
    bool inBlock0 = banks && layout_.bankStart == 0 && freeOffset_ < nvram::kBlockSize;
    return inBlock0 ? freeOffset_ : std::min(layout_.appendLimit, size_);
  };
  if (needsReclaim_ || (room && freeOffset_ + room > limit())) {
    EFI_STATUS status = Reclaim();
    if (EFI_ERROR(status)) return status;
  }
  return freeOffset_ + room > limit() ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS NvramVariableStore::Store(const Variable& variable) {
  Key key{variable.name, variable.guid};
  auto entry = nvram::EncodeEntry(variable, nvram::kStateWriting);
  // Rewriting a variable with what it already holds changes nothing: the
  // flash is not touched.
  if (auto same = valid_.find(key); same != valid_.end() && !needsReclaim_ && !unread_) {
    auto stored = platform_.Memory().ReadBytes(base_ + same->second, entry.size());
    auto unchanged = nvram::EncodeEntry(variable, nvram::kStateValid);
    if (stored == unchanged) return EFI_SUCCESS;
  }
  EFI_STATUS status = Prepare(entry.size());
  if (EFI_ERROR(status)) return status;
  auto previous = valid_.find(key);
  std::uint32_t offset = freeOffset_;
  auto fail = [&](EFI_STATUS error) {
    // The old value stands; the next change rewrites the store from what was
    // acknowledged before it writes anything else.
    needsReclaim_ = true;
    platform_.Tracer().Emit("nvram", "append",
                            {{"name", ToUtf8(variable.name)}, {"offset", offset}, {"length", entry.size()}, {"status", error}});
    return error;
  };
  if (previous != valid_.end()) {
    if (EFI_ERROR(status = SetState(previous->second, nvram::kStateKeepMask))) return fail(status);
  }
  freeOffset_ += static_cast<std::uint32_t>(entry.size());
  if (EFI_ERROR(status = WriteThrough(offset, entry))) return fail(status);
  if (EFI_ERROR(status = SetState(offset, nvram::kStateValid))) {
    SetState(offset, nvram::kStateDeleted);  // in case the state went in all the same
    return fail(status);
  }
  // Committed: the new copy is valid. A failure to delete the old one leaves
  // it in deleted transition, which the next load retires.
  if (previous != valid_.end() && EFI_ERROR(SetState(previous->second, nvram::kStateDeleted))) needsReclaim_ = true;
  valid_[key] = offset;
  platform_.Tracer().Emit("nvram", "append",
                          {{"name", ToUtf8(variable.name)}, {"offset", offset}, {"length", entry.size()}, {"status", EFI_SUCCESS}});
  return EFI_SUCCESS;
}

EFI_STATUS NvramVariableStore::Delete(const std::u16string& name, const EFI_GUID& guid) {
  Key key{name, guid};
  if (valid_.find(key) == valid_.end()) return EFI_NOT_FOUND;
  EFI_STATUS status = Prepare(0);
  if (EFI_ERROR(status)) return status;
  auto it = valid_.find(key);
  status = SetState(it->second, nvram::kStateDeleted);
  platform_.Tracer().Emit("nvram", "delete", {{"name", ToUtf8(name)}, {"offset", it->second}, {"status", status}});
  if (EFI_ERROR(status)) {
    needsReclaim_ = true;
    return status;
  }
  valid_.erase(it);
  return status;
}

}  // namespace vboard
