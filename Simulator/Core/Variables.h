// The platform's variable services: GetVariable, SetVariable,
// GetNextVariableName and QueryVariableInfo with UEFI semantics. Volatile
// variables live for one boot; non-volatile ones are kept by a store that
// outlives the boot (the board's non-volatile store).
#pragma once

#include <Uefi/Uefi.h>
#include <Platform/PlatformMemoryMap.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

class Platform;

struct Variable {
  std::u16string name;
  EFI_GUID guid{};
  UINT32 attributes = 0;
  std::vector<std::uint8_t> data;
};

// A variable's name and GUID, the name viewed where it is kept: the key of
// every index of variables by (name, GUID).
struct VariableKey {
  std::u16string_view name;
  EFI_GUID guid{};
  bool operator==(const VariableKey& other) const;
};
struct VariableKeyHash {
  std::size_t operator()(const VariableKey& key) const;
};

// Where non-volatile variables are kept between boots. The board provides
// one; the default keeps them in host memory.
class NvVariableStore {
 public:
  virtual ~NvVariableStore() = default;
  // All stored variables, in storage order (read at DXE start).
  virtual std::vector<Variable> Load() = 0;
  // Persist a new or changed variable, or delete it. EFI_SUCCESS, or the
  // error the caller sees (EFI_OUT_OF_RESOURCES when the store is full,
  // EFI_DEVICE_ERROR when the medium failed).
  virtual EFI_STATUS Store(const Variable& variable) = 0;
  virtual EFI_STATUS Delete(const std::u16string& name, const EFI_GUID& guid) = 0;
  // Capacity, for QueryVariableInfo: the bytes of variables the store can
  // hold, and the bytes those it holds take; each variable takes its name
  // (with the NUL) and data plus EntryOverhead().
  virtual std::uint64_t Capacity() const = 0;
  virtual std::uint64_t Used() const = 0;
  virtual std::uint64_t EntryOverhead() const = 0;
};

// The default store: a list in host memory that the board keeps across boots.
// Each variable takes a fixed header plus its name (with the terminating NUL)
// plus its data; a Store that would pass the capacity is refused.
class MemoryNvStore : public NvVariableStore {
 public:
  static constexpr std::uint64_t kHeaderSize = 32;
  static std::uint64_t EntrySize(const Variable& variable);

  explicit MemoryNvStore(std::uint64_t capacity = NVRAM_STORE_SIZE) : capacity_(capacity) {}
  std::vector<Variable> Load() override { return variables_; }
  EFI_STATUS Store(const Variable& variable) override;
  EFI_STATUS Delete(const std::u16string& name, const EFI_GUID& guid) override;
  std::uint64_t Capacity() const override { return capacity_; }
  std::uint64_t Used() const override;
  std::uint64_t EntryOverhead() const override { return kHeaderSize; }
  std::vector<Variable>& Contents() { return variables_; }

 private:
  std::uint64_t capacity_;
  std::vector<Variable> variables_;
};

class VariableService {
 public:
  // Largest variable: name (with its NUL) plus data, in bytes.
  static constexpr std::uint64_t kMaxVariableSize = 0x2000;
  // Room for volatile variables (counted like MemoryNvStore entries).
  static constexpr std::uint64_t kVolatileCapacity = 0x10000;

  explicit VariableService(Platform& platform);
  ~VariableService();

  void InstallServices(EFI_RUNTIME_SERVICES& rt);
  // Use this non-volatile store (not owned); nullptr: a private MemoryNvStore.
  // Call before DXE starts; the variables are loaded from it then.
  void SetStore(NvVariableStore* store);
  void LoadFromStore();

  // The services, with UEFI status codes. `who` names the caller in the
  // trace (the table thunks pass the calling image).
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* dataSize, void* data,
                         std::string_view who = "platform");
  EFI_STATUS GetNextVariableName(UINTN* nameSize, CHAR16* name, EFI_GUID* guid);
  EFI_STATUS SetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes, UINTN dataSize, const void* data,
                         std::string_view who = "platform");
  EFI_STATUS QueryVariableInfo(UINT32 attributes, UINT64* maxStorage, UINT64* remaining, UINT64* maxVariable);

  // Board and test side: every variable, and a lookup.
  std::vector<Variable> All() const;
  const Variable* Find(const std::u16string& name, const EFI_GUID& guid) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

// UTF-16 (surrogate pairs combined) to UTF-8 and back. Unpaired surrogates
// and malformed UTF-8 become U+FFFD; the result is always well formed.
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);

}  // namespace vboard
