// A system table and boot services on the host heap for library tests:
// pool allocations are malloc'd (so the sanitizers see every overrun),
// filled with a pattern and tracked; LocateProtocol and HandleProtocol
// answer from maps; the configuration tables are a vector. Installs itself
// as gST/gBS.
#pragma once

#include <Uefi/Uefi.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kp::test {

inline std::string GuidKey(const EFI_GUID& guid) { return std::string(reinterpret_cast<const char*>(&guid), sizeof guid); }

class FakeUefi {
 public:
  struct Allocation {
    EFI_MEMORY_TYPE type;
    UINTN size;
  };
  struct CreatedEvent {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY notify;
    const void* context;
    EFI_GUID group;
  };

  FakeUefi() {
    current_ = this;
    bs_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
    bs_.AllocatePool = AllocatePoolThunk;
    bs_.FreePool = FreePoolThunk;
    bs_.LocateProtocol = LocateProtocolThunk;
    bs_.HandleProtocol = HandleProtocolThunk;
    bs_.CreateEventEx = CreateEventExThunk;
    st_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    st_.BootServices = &bs_;
    gST = &st_;
    gBS = &bs_;
  }
  ~FakeUefi() {
    for (auto& [pointer, allocation] : pool_) std::free(pointer);
    gST = nullptr;
    gBS = nullptr;
    current_ = nullptr;
  }
  FakeUefi(const FakeUefi&) = delete;
  FakeUefi& operator=(const FakeUefi&) = delete;

  EFI_SYSTEM_TABLE* st() { return &st_; }
  EFI_BOOT_SERVICES* bs() { return &bs_; }

  void AddTable(const EFI_GUID& guid, void* table) {
    tables_.push_back({guid, table});
    st_.ConfigurationTable = tables_.data();
    st_.NumberOfTableEntries = tables_.size();
  }
  void AddProtocol(const EFI_GUID& guid, void* iface) { protocols_[GuidKey(guid)] = iface; }
  void AddHandleProtocol(EFI_HANDLE handle, const EFI_GUID& guid, void* iface) {
    handleProtocols_[{handle, GuidKey(guid)}] = iface;
  }

  // Pool buffers not yet freed, and frees of pointers that were no buffer.
  const std::map<void*, Allocation>& LivePool() const { return pool_; }
  int BadFrees() const { return badFrees_; }
  void FailAllocations(bool fail) { failAllocations_ = fail; }
  const std::vector<CreatedEvent>& Events() const { return events_; }

 private:
  static EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    if (current_->failAllocations_) return EFI_OUT_OF_RESOURCES;
    *buffer = std::malloc(size ? size : 1);
    std::memset(*buffer, 0xA5, size);  // never accidentally zero
    current_->pool_[*buffer] = {type, size};
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePoolThunk(void* buffer) {
    auto it = current_->pool_.find(buffer);
    if (it == current_->pool_.end()) {
      ++current_->badFrees_;
      return EFI_INVALID_PARAMETER;
    }
    std::free(buffer);
    current_->pool_.erase(it);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI LocateProtocolThunk(EFI_GUID* guid, void*, void** iface) {
    auto it = current_->protocols_.find(GuidKey(*guid));
    if (it == current_->protocols_.end()) {
      *iface = nullptr;
      return EFI_NOT_FOUND;
    }
    *iface = it->second;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE handle, EFI_GUID* guid, void** iface) {
    auto it = current_->handleProtocols_.find({handle, GuidKey(*guid)});
    if (it == current_->handleProtocols_.end()) return EFI_UNSUPPORTED;
    *iface = it->second;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI CreateEventExThunk(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const void* context,
                                              const EFI_GUID* group, EFI_EVENT* event) {
    current_->events_.push_back({type, tpl, notify, context, group ? *group : EFI_GUID{}});
    *event = reinterpret_cast<EFI_EVENT>(current_->events_.size());
    return EFI_SUCCESS;
  }

  static inline FakeUefi* current_ = nullptr;
  EFI_BOOT_SERVICES bs_{};
  EFI_SYSTEM_TABLE st_{};
  std::vector<EFI_CONFIGURATION_TABLE> tables_;
  std::map<std::string, void*> protocols_;
  std::map<std::pair<EFI_HANDLE, std::string>, void*> handleProtocols_;
  std::map<void*, Allocation> pool_;
  std::vector<CreatedEvent> events_;
  int badFrees_ = 0;
  bool failAllocations_ = false;
};

}  // namespace kp::test
