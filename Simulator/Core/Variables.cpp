// The platform's variable services. Variables are kept here in enumeration
// order; non-volatile ones are written through to the board's store first,
// so that a store failure leaves both the store and the service unchanged.
//
// Rules beyond the ones every caller knows:
// - a variable is at most kMaxVariableSize bytes of name (with its NUL) and
//   data. A DataSize that alone passes the limit is EFI_INVALID_PARAMETER; an
//   append whose result would pass it is EFI_OUT_OF_RESOURCES, as is a full
//   store or a full volatile area;
// - there is no authentication: authenticated-write and hardware-error-record
//   attributes are EFI_UNSUPPORTED;
// - an append of zero bytes changes nothing and succeeds;
// - after ExitBootServices only runtime-access variables exist for callers,
//   and the volatile ones are read-only.
#include "Core/Variables.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <optional>
#include <unordered_map>

#include "Core/Events.h"
#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Trace.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kRt = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kAppend = EFI_VARIABLE_APPEND_WRITE;
constexpr UINT32 kUnsupported = EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS |
                                EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kKnown = kNv | kBs | kRt | kAppend | kUnsupported;

// A name can hold at most this many characters before its NUL and still fit.
constexpr std::size_t kMaxNameChars = VariableService::kMaxVariableSize / sizeof(CHAR16) - 1;

std::uint64_t NameBytes(const std::u16string& name) { return (name.size() + 1) * sizeof(CHAR16); }

// The NUL-terminated string at `name`, if its NUL comes within `maxChars`
// characters (the scan never goes further).
std::optional<std::u16string> ReadName(const CHAR16* name, std::size_t maxChars) {
  for (std::size_t i = 0; i <= maxChars; ++i) {
    if (name[i] == 0) return std::u16string(name, i);
  }
  return std::nullopt;
}

Json GuidField(const EFI_GUID* guid) { return guid ? Json(GuidToString(*guid)) : Json(nullptr); }

// Variables are found by name and GUID through a hash index.
VariableKey KeyOf(const Variable& v) { return {v.name, v.guid}; }
}  // namespace

bool VariableKey::operator==(const VariableKey& other) const { return name == other.name && guid == other.guid; }

std::size_t VariableKeyHash::operator()(const VariableKey& key) const {
  std::uint64_t words[2];
  std::memcpy(words, &key.guid, sizeof words);
  std::size_t h = std::hash<std::u16string_view>()(key.name);
  h ^= words[0] * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= words[1] * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  return h;
}

struct VariableService::Impl {
  explicit Impl(Platform& p) : platform(p) {}

  Platform& platform;
  using Iterator = std::list<Variable>::iterator;
  std::list<Variable> variables;  // enumeration order
  // Every variable by name and GUID. The keys view the names in `variables`
  // (list nodes never move). When two variables share a key (a volatile one
  // loaded over by the store), the index holds the one first in the list.
  std::unordered_map<VariableKey, Iterator, VariableKeyHash> index;
  bool shadowed = false;  // some key is held by two variables
  MemoryNvStore ownStore;
  NvVariableStore* store = &ownStore;

  bool Runtime() const { return !platform.BootServicesActive(); }
  bool Visible(const Variable& v) const { return !Runtime() || (v.attributes & kRt); }

  Iterator Lookup(const std::u16string& name, const EFI_GUID& guid) {
    auto it = index.find({name, guid});
    return it == index.end() ? variables.end() : it->second;
  }
  // Take `it` out of the list and the index.
  void Erase(Iterator it) {
    auto entry = index.find(KeyOf(*it));
    if (entry != index.end() && entry->second == it) {
      index.erase(entry);
      if (shadowed) {
        // A variable of the same key further on comes into view.
        auto next = std::find_if(std::next(it), variables.end(),
                                 [&](const Variable& v) { return v.name == it->name && v.guid == it->guid; });
        if (next != variables.end()) index.emplace(KeyOf(*next), next);
      }
    }
    variables.erase(it);
  }

  std::uint64_t VolatileUsed() const {
    std::uint64_t used = 0;
    for (const auto& v : variables) {
      if (!(v.attributes & kNv)) used += MemoryNvStore::EntrySize(v);
    }
    return used;
  }

  EFI_STATUS Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const void* data);
  EFI_STATUS Delete(std::list<Variable>::iterator it);
  EFI_STATUS Write(std::list<Variable>::iterator existing, Variable next);
};

// ---------------------------------------------------------------- table thunks

namespace {
EFI_STATUS EFIAPI GetVariableThunk(CHAR16* name, EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, VOID* data) {
  return Platform::Current().Variables().GetVariable(name, guid, attributes, dataSize, data, VBOARD_CALLER());
}

EFI_STATUS EFIAPI GetNextVariableNameThunk(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  return Platform::Current().Variables().GetNextVariableName(nameSize, name, guid);
}

EFI_STATUS EFIAPI SetVariableThunk(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN dataSize, VOID* data) {
  return Platform::Current().Variables().SetVariable(name, guid, attributes, dataSize, data, VBOARD_CALLER());
}

EFI_STATUS EFIAPI QueryVariableInfoThunk(UINT32 attributes, UINT64* maxStorage, UINT64* remaining, UINT64* maxVariable) {
  return Platform::Current().Variables().QueryVariableInfo(attributes, maxStorage, remaining, maxVariable);
}
}  // namespace

// ---------------------------------------------------------------- set-up

VariableService::VariableService(Platform& platform) : impl_(std::make_unique<Impl>(platform)), platform_(platform) {}

VariableService::~VariableService() = default;

void VariableService::InstallServices(EFI_RUNTIME_SERVICES& rt) {
  rt.GetVariable = GetVariableThunk;
  rt.GetNextVariableName = GetNextVariableNameThunk;
  rt.SetVariable = SetVariableThunk;
  rt.QueryVariableInfo = QueryVariableInfoThunk;
}

void VariableService::SetStore(NvVariableStore* store) { impl_->store = store ? store : &impl_->ownStore; }

void VariableService::LoadFromStore() {
  auto& vars = impl_->variables;
  for (auto it = vars.begin(); it != vars.end();) {
    auto next = std::next(it);
    if (it->attributes & kNv) impl_->Erase(it);
    it = next;
  }
  // The non-volatile ones come first, in storage order, as after power-on.
  std::list<Variable> loaded;
  std::unordered_map<VariableKey, Impl::Iterator, VariableKeyHash> seen;
  auto stored = impl_->store->Load();
  seen.reserve(stored.size());
  impl_->index.reserve(impl_->index.size() + stored.size());
  for (auto& v : stored) {
    std::string problem;
    if (v.name.empty() || v.name.find(u'\0') != std::u16string::npos) {
      problem = "an empty name or a NUL inside the name";
    } else if ((v.attributes & (kNv | kBs)) != (kNv | kBs) || (v.attributes & ~(kKnown & ~kAppend))) {
      problem = "attributes " + std::to_string(v.attributes);
    } else if (v.data.empty() || NameBytes(v.name) + v.data.size() > kMaxVariableSize) {
      problem = "a size of " + std::to_string(v.data.size()) + " bytes";
    }
    if (!problem.empty()) {
      platform_.ReportFault("variable", "non-volatile store holds variable '" + ToUtf8(v.name) + "' with " + problem +
                                            ": not loaded");
      continue;
    }
    if (auto dup = seen.find(KeyOf(v)); dup != seen.end()) {
      platform_.ReportFault("variable", "non-volatile store holds variable '" + ToUtf8(v.name) +
                                            "' twice: the later copy is used");
      // The node stays; only its contents change, so the key still views its name.
      dup->second->attributes = v.attributes;
      dup->second->data = std::move(v.data);
      continue;
    }
    loaded.push_back(std::move(v));
    seen.emplace(KeyOf(loaded.back()), std::prev(loaded.end()));
  }
  if (platform_.Tracer().Wants()) {
    platform_.Tracer().Emit("variable", "load", {{"count", loaded.size()}, {"used", impl_->store->Used()}});
  }
  vars.splice(vars.begin(), loaded);
  // Spliced nodes keep their addresses: the keys of `seen` view them still.
  for (auto& [key, it] : seen) {
    // A volatile variable of the same key moves out of view (and out of
    // the index, whose key viewed its name).
    if (auto held = impl_->index.find(key); held != impl_->index.end()) {
      impl_->index.erase(held);
      impl_->shadowed = true;
    }
    impl_->index.emplace(key, it);
  }
}

std::vector<Variable> VariableService::All() const { return {impl_->variables.begin(), impl_->variables.end()}; }

const Variable* VariableService::Find(const std::u16string& name, const EFI_GUID& guid) const {
  auto it = impl_->Lookup(name, guid);
  return it == impl_->variables.end() ? nullptr : &*it;
}

// ---------------------------------------------------------------- GetVariable

EFI_STATUS VariableService::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize,
                                        void* data, std::string_view who) {
  std::optional<std::u16string> text;
  if (name) text = ReadName(name, kMaxNameChars);
  const Variable* found = nullptr;
  EFI_STATUS status = [&]() -> EFI_STATUS {
    if (auto* rule = platform_.Faults().Hit("GetVariable")) return rule->status;
    if (!name || !guid || !dataSize) return EFI_INVALID_PARAMETER;
    if (!text) return EFI_NOT_FOUND;  // longer than any variable's name
    auto it = impl_->Lookup(*text, *guid);
    if (it == impl_->variables.end() || !impl_->Visible(*it)) return EFI_NOT_FOUND;
    found = &*it;
    if (*dataSize < found->data.size()) {
      *dataSize = found->data.size();
      if (attributes) *attributes = found->attributes;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (!data) return EFI_INVALID_PARAMETER;
    std::memcpy(data, found->data.data(), found->data.size());
    *dataSize = found->data.size();
    if (attributes) *attributes = found->attributes;
    return EFI_SUCCESS;
  }();
  if (platform_.Tracer().Wants()) {
    platform_.Tracer().Emit("variable", "get",
                            {{"name", text ? ToUtf8(*text) : std::string()},
                             {"guid", GuidField(guid)},
                             {"attributes", found ? found->attributes : 0},
                             {"size", dataSize ? *dataSize : 0},
                             {"status", status},
                             {"who", who}});
  }
  return status;
}

// ---------------------------------------------------------------- GetNextVariableName

EFI_STATUS VariableService::GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid) {
  if (!nameSize || !name || !guid) return EFI_INVALID_PARAMETER;
  // The given name must end within the given buffer.
  std::size_t chars = *nameSize / sizeof(CHAR16);
  std::size_t length = 0;
  while (length < chars && name[length] != 0) ++length;
  if (length == chars) return EFI_INVALID_PARAMETER;
  std::u16string current(name, length);

  auto& vars = impl_->variables;
  auto it = vars.begin();
  if (!current.empty()) {
    it = impl_->Lookup(current, *guid);
    if (it == vars.end() || !impl_->Visible(*it)) return EFI_INVALID_PARAMETER;
    ++it;
  }
  while (it != vars.end() && !impl_->Visible(*it)) ++it;
  if (it == vars.end()) return EFI_NOT_FOUND;

  UINTN needed = NameBytes(it->name);
  if (*nameSize < needed) {
    *nameSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, it->name.c_str(), needed);
  *guid = it->guid;
  *nameSize = needed;
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- SetVariable

EFI_STATUS VariableService::SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                                        const void* data, std::string_view who) {
  bool deleting = (attributes & (kBs | kRt)) == 0 || (dataSize == 0 && !(attributes & kAppend));
  EFI_STATUS status = [&]() -> EFI_STATUS {
    if (auto* rule = platform_.Faults().Hit("SetVariable")) return rule->status;
    return impl_->Set(name, guid, attributes, dataSize, data);
  }();
  if (platform_.Tracer().Wants()) {
    std::optional<std::u16string> text;
    if (name) text = ReadName(name, kMaxNameChars);
    platform_.Tracer().Emit("variable", deleting ? "delete" : "set",
                            {{"name", text ? ToUtf8(*text) : std::string()},
                             {"guid", GuidField(guid)},
                             {"attributes", attributes},
                             {"size", dataSize},
                             {"status", status},
                             {"who", who}});
  }
  if (!EFI_ERROR(status)) platform_.Bus().NoteProgress();
  return status;
}

EFI_STATUS VariableService::Impl::Set(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize,
                                      const void* data) {
  if (!name || !guid || name[0] == 0) return EFI_INVALID_PARAMETER;
  if (attributes & ~kKnown) return EFI_INVALID_PARAMETER;
  if (attributes & kUnsupported) return EFI_UNSUPPORTED;
  if ((attributes & kRt) && !(attributes & kBs)) return EFI_INVALID_PARAMETER;
  auto text = ReadName(name, kMaxNameChars);
  if (!text) return EFI_INVALID_PARAMETER;  // the name alone passes the size limit

  const bool noAccess = (attributes & (kBs | kRt)) == 0;
  const bool append = (attributes & kAppend) != 0;
  const bool deleting = noAccess || (dataSize == 0 && !append);
  if (!deleting && dataSize != 0 && !data) return EFI_INVALID_PARAMETER;

  auto existing = Lookup(*text, *guid);
  const bool exists = existing != variables.end();
  if (Runtime()) {
    // Boot-service variables are gone for the OS; volatile ones are frozen.
    if (exists && !(existing->attributes & kRt)) return deleting ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
    if (!noAccess && !(attributes & kRt)) return EFI_INVALID_PARAMETER;
    if (!noAccess && !(attributes & kNv)) return EFI_WRITE_PROTECTED;
    if (exists && !(existing->attributes & kNv)) return EFI_WRITE_PROTECTED;
  }
  // Attributes are fixed at creation; only a delete without access
  // attributes may name others.
  if (exists && !noAccess && (attributes & ~kAppend) != existing->attributes) return EFI_INVALID_PARAMETER;

  if (deleting) return exists ? Delete(existing) : EFI_NOT_FOUND;
  if (dataSize > kMaxVariableSize - NameBytes(*text)) return EFI_INVALID_PARAMETER;
  if (append && dataSize == 0) return EFI_SUCCESS;

  Variable next;
  next.name = *text;
  next.guid = *guid;
  next.attributes = attributes & ~kAppend;
  auto* bytes = static_cast<const std::uint8_t*>(data);
  if (append && exists) {
    if (existing->data.size() + dataSize > kMaxVariableSize - NameBytes(*text)) return EFI_OUT_OF_RESOURCES;
    next.data.reserve(existing->data.size() + dataSize);
    next.data = existing->data;
  }
  next.data.insert(next.data.end(), bytes, bytes + dataSize);
  return Write(existing, std::move(next));
}

EFI_STATUS VariableService::Impl::Delete(std::list<Variable>::iterator it) {
  if (it->attributes & kNv) {
    EFI_STATUS status = store->Delete(it->name, it->guid);
    if (EFI_ERROR(status)) return status;
  }
  Erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS VariableService::Impl::Write(std::list<Variable>::iterator existing, Variable next) {
  const bool exists = existing != variables.end();
  if (next.attributes & kNv) {
    EFI_STATUS status = store->Store(next);
    if (EFI_ERROR(status)) return status;
  } else {
    std::uint64_t used = VolatileUsed() - (exists ? MemoryNvStore::EntrySize(*existing) : 0);
    if (used + MemoryNvStore::EntrySize(next) > kVolatileCapacity) return EFI_OUT_OF_RESOURCES;
  }
  if (exists) {
    // Same name and GUID: the key keeps viewing this node's name.
    existing->attributes = next.attributes;
    existing->data = std::move(next.data);
  } else {
    variables.push_back(std::move(next));
    auto it = std::prev(variables.end());
    index.emplace(KeyOf(*it), it);
  }
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- QueryVariableInfo

EFI_STATUS VariableService::QueryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining,
                                              UINT64* maxVariable) {
  if (!maxStorage || !remaining || !maxVariable) return EFI_INVALID_PARAMETER;
  if ((attributes & ~kKnown) || (attributes & (kBs | kRt)) == 0) return EFI_INVALID_PARAMETER;
  if ((attributes & kRt) && !(attributes & kBs)) return EFI_INVALID_PARAMETER;
  if (attributes & kUnsupported) return EFI_UNSUPPORTED;
  if (impl_->Runtime() && !(attributes & kRt)) return EFI_INVALID_PARAMETER;
  std::uint64_t capacity = kVolatileCapacity, used = impl_->VolatileUsed(), overhead = MemoryNvStore::kHeaderSize;
  if (attributes & kNv) {
    capacity = impl_->store->Capacity();
    used = impl_->store->Used();
    overhead = impl_->store->EntryOverhead();
  }
  *maxStorage = capacity;
  *remaining = capacity > used ? capacity - used : 0;
  // No variable is larger than the service takes or than the store holds.
  *maxVariable = std::min(kMaxVariableSize, capacity > overhead ? capacity - overhead : 0);
  return EFI_SUCCESS;
}

}  // namespace vboard
