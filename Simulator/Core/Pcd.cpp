// The platform configuration database and its four firmware interfaces (the
// token-number protocol and PPI share one structure, the PI protocol and PPI
// another). See Pcd.h for how tokens are stored and how reads of the wrong
// width are answered.
#include "Core/Pcd.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Core/Events.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/Trace.h"
#include "Core/GuidText.h"

namespace vboard {

namespace {
const EFI_GUID kPcdProtocolGuid = PCD_PROTOCOL_GUID;
const EFI_GUID kPiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;

constexpr std::size_t kIntegerSlot = 8;

std::size_t WidthOf(PcdType type) {
  switch (type) {
    case PcdType::U8: return 1;
    case PcdType::U16: return 2;
    case PcdType::U32: return 4;
    case PcdType::U64: return 8;
    case PcdType::Bool: return 1;
    case PcdType::Pointer: return 0;
  }
  return 0;
}

const char* NameOf(PcdType type) {
  switch (type) {
    case PcdType::U8: return "u8";
    case PcdType::U16: return "u16";
    case PcdType::U32: return "u32";
    case PcdType::U64: return "u64";
    case PcdType::Bool: return "bool";
    case PcdType::Pointer: return "pointer";
  }
  return "?";
}

std::uint64_t Truncate(PcdType type, std::uint64_t value) {
  if (type == PcdType::Bool) return value != 0;
  std::size_t width = WidthOf(type);
  return width >= 8 ? value : value & ((1ull << (width * 8)) - 1);
}

bool InSpace(const EFI_GUID* guid) { return guid == nullptr || *guid == kPlatformTokenSpaceGuid; }

std::string SpaceText(const EFI_GUID* guid) { return guid ? GuidToString(*guid) : std::string("the default space"); }
}  // namespace

struct PcdDatabase::Impl {
  explicit Impl(Platform& p) : platform(p) {}

  struct Slot {
    std::uint8_t* ram = nullptr;  // firmware view
    std::size_t capacity = 0;     // bytes the slot holds
    std::size_t size = 0;         // current size of the value
  };

  Platform& platform;
  std::map<UINTN, PcdToken> tokens;
  std::map<UINTN, Slot> slots;
  std::map<UINTN, std::vector<PCD_PROTOCOL_CALLBACK>> callbacks;
  PCD_PROTOCOL* protocol = nullptr;
  EFI_PCD_PROTOCOL* pi = nullptr;
  EFI_GUID* spaceGuid = nullptr;  // in simulated RAM, handed out by GetNextTokenSpace

  // Refresh the board-side copy from the slot the firmware may have changed.
  void Sync(UINTN token, PcdToken& value) const {
    const Slot& slot = slots.at(token);
    if (value.type == PcdType::Pointer) {
      value.buffer.assign(slot.ram, slot.ram + slot.capacity);
    } else {
      std::uint64_t v = 0;
      std::memcpy(&v, slot.ram, WidthOf(value.type));
      value.value = v;
    }
  }

  std::uint64_t Read(const EFI_GUID* guid, UINTN token, std::size_t width, const std::string& who) {
    auto it = tokens.find(token);
    if (!InSpace(guid) || it == tokens.end()) {
      platform.ReportFault(who, "PCD read of unknown token " + std::to_string(token) + " in " + SpaceText(guid));
      platform.Tracer().Emit("pcd", "get", {{"token", token}, {"width", width}, {"status", EFI_NOT_FOUND}, {"who", who}});
      return 0;
    }
    const Slot& slot = slots.at(token);
    std::size_t stored = it->second.type == PcdType::Pointer ? slot.capacity : WidthOf(it->second.type);
    std::uint64_t value = 0;
    std::memcpy(&value, slot.ram, std::min(width, stored));
    platform.Tracer().Emit("pcd", "get", {{"token", token}, {"width", width}, {"value", value}, {"who", who}});
    return value;
  }

  void* ReadPointer(const EFI_GUID* guid, UINTN token, const std::string& who) {
    auto it = tokens.find(token);
    if (!InSpace(guid) || it == tokens.end()) {
      platform.ReportFault(who, "PCD GetPtr of unknown token " + std::to_string(token) + " in " + SpaceText(guid));
      return nullptr;
    }
    std::uint8_t* ram = slots.at(token).ram;
    platform.Tracer().Emit("pcd", "get",
                           {{"token", token}, {"pointer", platform.Memory().PhysicalOfPointer(ram).value_or(0)},
                            {"who", who}});
    return ram;
  }

  UINTN ReadSize(const EFI_GUID* guid, UINTN token, const std::string& who) {
    if (!InSpace(guid) || !tokens.count(token)) {
      platform.ReportFault(who, "PCD GetSize of unknown token " + std::to_string(token) + " in " + SpaceText(guid));
      return 0;
    }
    return slots.at(token).size;
  }

  EFI_STATUS Write(const EFI_GUID* guid, UINTN token, PcdType type, std::uint64_t value, const std::string& who) {
    EFI_STATUS status = [&] {
      auto it = tokens.find(token);
      if (!InSpace(guid) || it == tokens.end()) return EFI_NOT_FOUND;
      if (it->second.type != type) return EFI_INVALID_PARAMETER;
      value = Truncate(type, value);
      std::memcpy(slots.at(token).ram, &value, WidthOf(type));
      return EFI_SUCCESS;
    }();
    platform.Tracer().Emit("pcd", "set",
                           {{"token", token}, {"type", NameOf(type)}, {"value", value}, {"status", status}, {"who", who}});
    if (status == EFI_SUCCESS) Notify(guid, token);
    return status;
  }

  EFI_STATUS WritePointer(const EFI_GUID* guid, UINTN token, UINTN* size, const void* buffer, const std::string& who) {
    EFI_STATUS status = [&] {
      auto it = tokens.find(token);
      if (!InSpace(guid) || it == tokens.end()) return EFI_NOT_FOUND;
      if (size == nullptr || it->second.type != PcdType::Pointer) return EFI_INVALID_PARAMETER;
      Slot& slot = slots.at(token);
      if (*size > slot.capacity) {
        *size = slot.capacity;
        return EFI_INVALID_PARAMETER;
      }
      if (*size != 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
      if (*size) std::memcpy(slot.ram, buffer, *size);
      slot.size = *size;
      return EFI_SUCCESS;
    }();
    Json fields = {{"token", token}, {"type", "pointer"}};
    if (status == EFI_SUCCESS) {
      fields["value"] = HexBytes({static_cast<const std::uint8_t*>(buffer), *size});
    } else if (size) {
      fields["size"] = *size;
    }
    fields["status"] = status;
    fields["who"] = who;
    platform.Tracer().Emit("pcd", "set", std::move(fields));
    if (status == EFI_SUCCESS) Notify(guid, token);
    return status;
  }

  void Notify(const EFI_GUID* guid, UINTN token) {
    auto it = callbacks.find(token);
    if (it == callbacks.end()) return;
    auto list = it->second;  // a callback may register or cancel
    for (auto callback : list) {
      Slot& slot = slots.at(token);
      callback(guid, token, slot.ram, slot.size);
    }
  }

  EFI_STATUS AddCallback(const EFI_GUID* guid, UINTN token, PCD_PROTOCOL_CALLBACK callback) {
    if (callback == nullptr) return EFI_INVALID_PARAMETER;
    if (!InSpace(guid) || !tokens.count(token)) return EFI_NOT_FOUND;
    auto& list = callbacks[token];
    if (std::find(list.begin(), list.end(), callback) == list.end()) list.push_back(callback);
    return EFI_SUCCESS;
  }

  EFI_STATUS CancelCallback(const EFI_GUID* guid, UINTN token, PCD_PROTOCOL_CALLBACK callback) {
    if (callback == nullptr) return EFI_INVALID_PARAMETER;
    if (!InSpace(guid) || !tokens.count(token)) return EFI_NOT_FOUND;
    auto& list = callbacks[token];
    auto found = std::find(list.begin(), list.end(), callback);
    if (found == list.end()) return EFI_INVALID_PARAMETER;
    list.erase(found);
    return EFI_SUCCESS;
  }

  EFI_STATUS NextToken(const EFI_GUID* guid, UINTN* token) {
    if (token == nullptr) return EFI_INVALID_PARAMETER;
    if (!InSpace(guid)) return EFI_NOT_FOUND;
    // Token 0 starts the walk and, returned, ends it.
    std::map<UINTN, PcdToken>::iterator it;
    if (*token == 0) {
      it = tokens.upper_bound(0);
    } else {
      it = tokens.find(*token);
      if (it == tokens.end()) return EFI_NOT_FOUND;
      ++it;
    }
    *token = it == tokens.end() ? 0 : it->first;
    return EFI_SUCCESS;
  }

  EFI_STATUS NextTokenSpace(const EFI_GUID** guid) {
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    if (*guid == nullptr) {
      *guid = spaceGuid;
      return EFI_SUCCESS;
    }
    if (**guid == kPlatformTokenSpaceGuid) {
      *guid = nullptr;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }
};

std::uint64_t PcdDatabase::Read(const EFI_GUID* guid, UINTN token, std::size_t width, const std::string& who) {
  return impl_->Read(guid, token, width, who);
}

EFI_STATUS PcdDatabase::Write(const EFI_GUID* guid, UINTN token, PcdType type, std::uint64_t value,
                              const std::string& who) {
  return impl_->Write(guid, token, type, value, who);
}

UINTN PcdDatabase::ReadSize(const EFI_GUID* guid, UINTN token, const std::string& who) {
  return impl_->ReadSize(guid, token, who);
}

void* PcdDatabase::ReadPointer(const EFI_GUID* guid, UINTN token, const std::string& who) {
  return impl_->ReadPointer(guid, token, who);
}

// ---------------------------------------------------------------- thunks

// The thunks reach the database of the calling thread's platform.
struct PcdThunks {
  static PcdDatabase::Impl& Db() { return *Platform::Current().Pcd().impl_; }
};

namespace {
auto& Db() { return PcdThunks::Db(); }

#define PCD_WHO VBOARD_CALLER()

VOID EFIAPI SetSkuThunk(UINTN sku) {
  // One SKU only: the request is recorded and changes nothing.
  Platform::Current().Tracer().Emit("pcd", "set-sku", {{"sku", sku}, {"who", PCD_WHO}});
}

UINT8 EFIAPI Get8Thunk(UINTN t) { return static_cast<UINT8>(Db().Read(nullptr, t, 1, PCD_WHO)); }
UINT16 EFIAPI Get16Thunk(UINTN t) { return static_cast<UINT16>(Db().Read(nullptr, t, 2, PCD_WHO)); }
UINT32 EFIAPI Get32Thunk(UINTN t) { return static_cast<UINT32>(Db().Read(nullptr, t, 4, PCD_WHO)); }
UINT64 EFIAPI Get64Thunk(UINTN t) { return Db().Read(nullptr, t, 8, PCD_WHO); }
VOID* EFIAPI GetPtrThunk(UINTN t) { return Db().ReadPointer(nullptr, t, PCD_WHO); }
BOOLEAN EFIAPI GetBoolThunk(UINTN t) { return Db().Read(nullptr, t, 1, PCD_WHO) != 0; }
UINTN EFIAPI GetSizeThunk(UINTN t) { return Db().ReadSize(nullptr, t, PCD_WHO); }

UINT8 EFIAPI Get8ExThunk(const EFI_GUID* g, UINTN t) { return static_cast<UINT8>(Db().Read(g, t, 1, PCD_WHO)); }
UINT16 EFIAPI Get16ExThunk(const EFI_GUID* g, UINTN t) { return static_cast<UINT16>(Db().Read(g, t, 2, PCD_WHO)); }
UINT32 EFIAPI Get32ExThunk(const EFI_GUID* g, UINTN t) { return static_cast<UINT32>(Db().Read(g, t, 4, PCD_WHO)); }
UINT64 EFIAPI Get64ExThunk(const EFI_GUID* g, UINTN t) { return Db().Read(g, t, 8, PCD_WHO); }
VOID* EFIAPI GetPtrExThunk(const EFI_GUID* g, UINTN t) { return Db().ReadPointer(g, t, PCD_WHO); }
BOOLEAN EFIAPI GetBoolExThunk(const EFI_GUID* g, UINTN t) { return Db().Read(g, t, 1, PCD_WHO) != 0; }
UINTN EFIAPI GetSizeExThunk(const EFI_GUID* g, UINTN t) { return Db().ReadSize(g, t, PCD_WHO); }

EFI_STATUS EFIAPI Set8Thunk(UINTN t, UINT8 v) { return Db().Write(nullptr, t, PcdType::U8, v, PCD_WHO); }
EFI_STATUS EFIAPI Set16Thunk(UINTN t, UINT16 v) { return Db().Write(nullptr, t, PcdType::U16, v, PCD_WHO); }
EFI_STATUS EFIAPI Set32Thunk(UINTN t, UINT32 v) { return Db().Write(nullptr, t, PcdType::U32, v, PCD_WHO); }
EFI_STATUS EFIAPI Set64Thunk(UINTN t, UINT64 v) { return Db().Write(nullptr, t, PcdType::U64, v, PCD_WHO); }
EFI_STATUS EFIAPI SetPtrThunk(UINTN t, UINTN* size, VOID* buffer) {
  return Db().WritePointer(nullptr, t, size, buffer, PCD_WHO);
}
EFI_STATUS EFIAPI SetBoolThunk(UINTN t, BOOLEAN v) { return Db().Write(nullptr, t, PcdType::Bool, v, PCD_WHO); }

EFI_STATUS EFIAPI Set8ExThunk(const EFI_GUID* g, UINTN t, UINT8 v) { return Db().Write(g, t, PcdType::U8, v, PCD_WHO); }
EFI_STATUS EFIAPI Set16ExThunk(const EFI_GUID* g, UINTN t, UINT16 v) {
  return Db().Write(g, t, PcdType::U16, v, PCD_WHO);
}
EFI_STATUS EFIAPI Set32ExThunk(const EFI_GUID* g, UINTN t, UINT32 v) {
  return Db().Write(g, t, PcdType::U32, v, PCD_WHO);
}
EFI_STATUS EFIAPI Set64ExThunk(const EFI_GUID* g, UINTN t, UINT64 v) {
  return Db().Write(g, t, PcdType::U64, v, PCD_WHO);
}
EFI_STATUS EFIAPI SetPtrExThunk(const EFI_GUID* g, UINTN t, UINTN* size, VOID* buffer) {
  return Db().WritePointer(g, t, size, buffer, PCD_WHO);
}
EFI_STATUS EFIAPI SetBoolExThunk(const EFI_GUID* g, UINTN t, BOOLEAN v) {
  return Db().Write(g, t, PcdType::Bool, v, PCD_WHO);
}

EFI_STATUS EFIAPI CallbackOnSetThunk(const EFI_GUID* g, UINTN t, PCD_PROTOCOL_CALLBACK callback) {
  return Db().AddCallback(g, t, callback);
}
EFI_STATUS EFIAPI CancelCallbackThunk(const EFI_GUID* g, UINTN t, PCD_PROTOCOL_CALLBACK callback) {
  return Db().CancelCallback(g, t, callback);
}
EFI_STATUS EFIAPI GetNextTokenThunk(const EFI_GUID* g, UINTN* t) { return Db().NextToken(g, t); }
EFI_STATUS EFIAPI GetNextTokenSpaceThunk(const EFI_GUID** g) { return Db().NextTokenSpace(g); }

#undef PCD_WHO
}  // namespace

// ---------------------------------------------------------------- database

PcdDatabase::PcdDatabase(Platform& platform) : impl_(std::make_unique<Impl>(platform)), platform_(platform) {}

PcdDatabase::~PcdDatabase() = default;

void PcdDatabase::Define(UINTN token, PcdToken value) {
  std::size_t needed = value.type == PcdType::Pointer ? value.buffer.size() : kIntegerSlot;
  auto& slot = impl_->slots[token];
  if (slot.ram == nullptr || slot.capacity < needed) {
    // A pointer token of maximum size 0 still gets a byte, so that GetPtr
    // returns a valid address.
    slot.ram = static_cast<std::uint8_t*>(platform_.AllocateStatic(std::max<std::size_t>(needed, 1)));
  }
  slot.capacity = needed;
  std::memset(slot.ram, 0, std::max<std::size_t>(needed, 1));
  if (value.type == PcdType::Pointer) {
    if (!value.buffer.empty()) std::memcpy(slot.ram, value.buffer.data(), value.buffer.size());
    slot.size = value.buffer.size();
    value.value = 0;
  } else {
    value.value = Truncate(value.type, value.value);
    value.buffer.clear();
    std::memcpy(slot.ram, &value.value, WidthOf(value.type));
    slot.size = WidthOf(value.type);
  }
  impl_->tokens[token] = std::move(value);
}

const PcdToken* PcdDatabase::Get(UINTN token) const {
  auto it = impl_->tokens.find(token);
  if (it == impl_->tokens.end()) return nullptr;
  impl_->Sync(token, it->second);
  return &it->second;
}

const std::map<UINTN, PcdToken>& PcdDatabase::Tokens() const {
  for (auto& [token, value] : impl_->tokens) impl_->Sync(token, value);
  return impl_->tokens;
}

std::size_t PcdDatabase::Size(UINTN token) const {
  auto it = impl_->slots.find(token);
  return it == impl_->slots.end() ? 0 : it->second.size;
}

PCD_PROTOCOL* PcdDatabase::Protocol() {
  if (impl_->protocol) return impl_->protocol;
  auto* p = platform_.New<PCD_PROTOCOL>();
  p->SetSku = SetSkuThunk;
  p->Get8 = Get8Thunk;
  p->Get16 = Get16Thunk;
  p->Get32 = Get32Thunk;
  p->Get64 = Get64Thunk;
  p->GetPtr = GetPtrThunk;
  p->GetBool = GetBoolThunk;
  p->GetSize = GetSizeThunk;
  p->Get8Ex = Get8ExThunk;
  p->Get16Ex = Get16ExThunk;
  p->Get32Ex = Get32ExThunk;
  p->Get64Ex = Get64ExThunk;
  p->GetPtrEx = GetPtrExThunk;
  p->GetBoolEx = GetBoolExThunk;
  p->GetSizeEx = GetSizeExThunk;
  p->Set8 = Set8Thunk;
  p->Set16 = Set16Thunk;
  p->Set32 = Set32Thunk;
  p->Set64 = Set64Thunk;
  p->SetPtr = SetPtrThunk;
  p->SetBool = SetBoolThunk;
  p->Set8Ex = Set8ExThunk;
  p->Set16Ex = Set16ExThunk;
  p->Set32Ex = Set32ExThunk;
  p->Set64Ex = Set64ExThunk;
  p->SetPtrEx = SetPtrExThunk;
  p->SetBoolEx = SetBoolExThunk;
  p->CallbackOnSet = CallbackOnSetThunk;
  p->CancelCallback = CancelCallbackThunk;
  p->GetNextToken = GetNextTokenThunk;
  p->GetNextTokenSpace = GetNextTokenSpaceThunk;
  impl_->protocol = p;
  return p;
}

EFI_PCD_PROTOCOL* PcdDatabase::PiProtocol() {
  if (impl_->pi) return impl_->pi;
  if (!impl_->spaceGuid) {
    impl_->spaceGuid = platform_.New<EFI_GUID>();
    *impl_->spaceGuid = kPlatformTokenSpaceGuid;
  }
  auto* p = platform_.New<EFI_PCD_PROTOCOL>();
  p->SetSku = SetSkuThunk;
  p->Get8 = Get8ExThunk;
  p->Get16 = Get16ExThunk;
  p->Get32 = Get32ExThunk;
  p->Get64 = Get64ExThunk;
  p->GetPtr = GetPtrExThunk;
  p->GetBool = GetBoolExThunk;
  p->GetSize = GetSizeExThunk;
  p->Set8 = Set8ExThunk;
  p->Set16 = Set16ExThunk;
  p->Set32 = Set32ExThunk;
  p->Set64 = Set64ExThunk;
  p->SetPtr = SetPtrExThunk;
  p->SetBool = SetBoolExThunk;
  p->CallbackOnSet = CallbackOnSetThunk;
  p->CancelCallback = CancelCallbackThunk;
  p->GetNextToken = GetNextTokenThunk;
  p->GetNextTokenSpace = GetNextTokenSpaceThunk;
  impl_->pi = p;
  return p;
}

void PcdDatabase::InstallProtocols() {
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = platform_.Protocols().InstallProtocolInterface(&handle, &kPcdProtocolGuid, Protocol());
  if (!EFI_ERROR(status)) {
    status = platform_.Protocols().InstallProtocolInterface(&handle, &kPiPcdProtocolGuid, PiProtocol());
  }
  if (EFI_ERROR(status)) platform_.ReportFault("pcd", "installing the PCD protocols failed: " + std::to_string(status));
  platform_.Tracer().Emit("pcd", "install", {{"status", status}, {"tokens", impl_->tokens.size()}});
}

}  // namespace vboard
