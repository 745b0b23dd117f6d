#include "Board/Storage/NvramVariableStore.h"

#include <Platform/SpiNvStore.h>

#include <cstring>
#include <stdexcept>

#include "Core/Events.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
const EFI_GUID kSpiNvStoreGuid = SPI_NV_STORE_PROTOCOL_GUID;
}

bool NvramVariableStore::Key::operator<(const Key& o) const {
  return name != o.name ? name < o.name : guid < o.guid;
}

NvramVariableStore::NvramVariableStore(Platform& platform, PhysAddr base, std::uint32_t size)
    : platform_(platform), base_(base), size_(size) {}

std::vector<std::uint8_t> NvramVariableStore::Snapshot() const {
  return platform_.Memory().ReadBytes(base_, size_);
}

std::vector<Variable> NvramVariableStore::Load() {
  auto image = Snapshot();
  auto parsed = nvram::Parse(image);
  for (const auto& problem : parsed.problems) platform_.Tracer().Emit("nvram", "problem", {{"what", problem}});
  defaults_ = parsed.SetupDefaults().value_or(std::vector<std::uint8_t>(nvram::kSetupSize, 0));
  freeOffset_ = parsed.freeOffset;
  // A damaged store is rebuilt at its first change, so that nothing is ever
  // programmed over bytes that are not erased.
  needsReclaim_ = !parsed.problems.empty() || !parsed.headerValid;
  valid_.clear();
  for (const auto& e : parsed.entries) {
    if (!e.defaults() && e.state == nvram::kStateValid) valid_[{e.variable.name, e.variable.guid}] = e.offset;
  }
  auto variables = parsed.Variables();
  platform_.Tracer().Emit("nvram", "load",
                          {{"variables", variables.size()}, {"free_offset", freeOffset_}, {"damaged", needsReclaim_}});
  return variables;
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

EFI_STATUS NvramVariableStore::WriteThrough(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  if (auto* protocol = Protocol()) {
    return protocol->Write(protocol, AddressOf(offset), static_cast<UINT32>(bytes.size()),
                           const_cast<std::uint8_t*>(bytes.data()));
  }
  platform_.Memory().Write(base_ + offset, bytes.data(), bytes.size());
  platform_.Tracer().Emit("nvram", "memory-only", {{"offset", offset}, {"length", bytes.size()}});
  return EFI_SUCCESS;
}

EFI_STATUS NvramVariableStore::SetState(std::uint32_t offset, std::uint8_t state) {
  std::uint8_t byte = state;
  return WriteThrough(offset + 6, std::span<const std::uint8_t>(&byte, 1));
}

EFI_STATUS NvramVariableStore::Reclaim(const Variable* add, const Key* remove) {
  auto parsed = nvram::Parse(Snapshot());
  std::vector<Variable> keep;
  for (auto& v : parsed.Variables()) {
    Key k{v.name, v.guid};
    if (remove && !(k < *remove) && !(*remove < k)) continue;
    if (add && k.name == add->name && k.guid == add->guid) continue;
    keep.push_back(std::move(v));
  }
  if (add) keep.push_back(*add);
  std::vector<std::uint8_t> image;
  try {
    image = nvram::Build(defaults_, keep, size_);
  } catch (const std::length_error&) {
    platform_.Tracer().Emit("nvram", "full", {{"size", size_}});
    return EFI_OUT_OF_RESOURCES;
  }
  ++reclaims_;
  platform_.Tracer().Emit("nvram", "reclaim", {{"variables", keep.size()}});
  EFI_STATUS status = EFI_SUCCESS;
  if (auto* protocol = Protocol()) {
    protocol->EraseBlocks(protocol, AddressOf(0), size_);
    status = protocol->Write(protocol, AddressOf(0), size_, image.data());
  } else {
    platform_.Memory().Write(base_, image.data(), image.size());
  }
  // Whatever the flash did, the memory copy holds the new store.
  auto again = nvram::Parse(image);
  freeOffset_ = again.freeOffset;
  valid_.clear();
  for (const auto& e : again.entries) {
    if (!e.defaults() && e.state == nvram::kStateValid) valid_[{e.variable.name, e.variable.guid}] = e.offset;
  }
  needsReclaim_ = false;
  return status;
}

EFI_STATUS NvramVariableStore::Store(const Variable& variable) {
  Key key{variable.name, variable.guid};
  auto entry = nvram::EncodeEntry(variable, nvram::kStateWriting);
  // Rewriting a variable with what it already holds changes nothing: the
  // flash is not touched.
  if (auto same = valid_.find(key); same != valid_.end() && !needsReclaim_) {
    auto stored = platform_.Memory().ReadBytes(base_ + same->second, entry.size());
    auto unchanged = nvram::EncodeEntry(variable, nvram::kStateValid);
    if (stored == unchanged) return EFI_SUCCESS;
  }
  if (needsReclaim_ || freeOffset_ + entry.size() > size_) return Reclaim(&variable, nullptr);
  std::uint32_t offset = freeOffset_;
  freeOffset_ += static_cast<std::uint32_t>(entry.size());
  EFI_STATUS status = WriteThrough(offset, entry);
  EFI_STATUS validated = SetState(offset, nvram::kStateValid);
  if (!EFI_ERROR(status)) status = validated;
  auto previous = valid_.find(key);
  if (previous != valid_.end()) {
    EFI_STATUS deleted = SetState(previous->second, nvram::kStateDeleted);
    if (!EFI_ERROR(status)) status = deleted;
  }
  valid_[key] = offset;
  platform_.Tracer().Emit("nvram", "append",
                          {{"name", ToUtf8(variable.name)}, {"offset", offset}, {"length", entry.size()}, {"status", status}});
  return status;
}

EFI_STATUS NvramVariableStore::Delete(const std::u16string& name, const EFI_GUID& guid) {
  Key key{name, guid};
  auto it = valid_.find(key);
  if (it == valid_.end()) return EFI_NOT_FOUND;
  if (needsReclaim_) return Reclaim(nullptr, &key);
  EFI_STATUS status = SetState(it->second, nvram::kStateDeleted);
  platform_.Tracer().Emit("nvram", "delete", {{"name", ToUtf8(name)}, {"offset", it->second}, {"status", status}});
  valid_.erase(it);
  return status;
}

}  // namespace vboard
