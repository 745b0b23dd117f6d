// The board's default non-volatile variable store: variables in host memory,
// in the order they were first stored, within a fixed capacity.
#include <algorithm>

#include "Core/Events.h"
#include "Core/Variables.h"
#include "Core/GuidText.h"

namespace vboard {

std::uint64_t MemoryNvStore::EntrySize(const Variable& variable) {
  return kHeaderSize + (variable.name.size() + 1) * sizeof(char16_t) + variable.data.size();
}

std::uint64_t MemoryNvStore::Used() const {
  std::uint64_t used = 0;
  for (const auto& v : variables_) used += EntrySize(v);
  return used;
}

EFI_STATUS MemoryNvStore::Store(const Variable& variable) {
  auto it = std::find_if(variables_.begin(), variables_.end(),
                         [&](const Variable& v) { return v.name == variable.name && v.guid == variable.guid; });
  std::uint64_t used = Used() - (it == variables_.end() ? 0 : EntrySize(*it));
  if (used + EntrySize(variable) > capacity_) return EFI_OUT_OF_RESOURCES;
  if (it == variables_.end()) {
    variables_.push_back(variable);
  } else {
    *it = variable;
  }
  return EFI_SUCCESS;
}

EFI_STATUS MemoryNvStore::Delete(const std::u16string& name, const EFI_GUID& guid) {
  auto it = std::find_if(variables_.begin(), variables_.end(),
                         [&](const Variable& v) { return v.name == name && v.guid == guid; });
  if (it == variables_.end()) return EFI_NOT_FOUND;
  variables_.erase(it);
  return EFI_SUCCESS;
}

}  // namespace vboard
