// The runtime services other than variables: reset, capsules, time, the
// virtual-address map and pointer conversion.
//
// Pointer conversion is available only while SetVirtualAddressMap runs the
// virtual-address-change notifications; before and after, ConvertPointer
// answers EFI_UNSUPPORTED.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

class Platform;

// A reset type as the caller passed it. Callers may pass any 32-bit value,
// so it is read as bytes, never as an enumerator.
inline UINT32 RawResetType(const EFI_RESET_TYPE& type) {
  static_assert(sizeof(EFI_RESET_TYPE) == sizeof(UINT32));
  UINT32 raw;
  std::memcpy(&raw, &type, sizeof raw);
  return raw;
}

struct SubmittedCapsule {
  std::string requester;
  std::vector<std::uint8_t> bytes;  // header and body as submitted
  std::uint32_t flags = 0;
  EFI_GUID guid{};
  bool scatterGather = false;
};

class RuntimeServices {
 public:
  // Largest capsule (sum of the image sizes of one call) UpdateCapsule takes.
  static constexpr std::uint64_t kMaxCapsuleSize = 64ull * 1024 * 1024;

  explicit RuntimeServices(Platform& platform);
  ~RuntimeServices();

  void InstallServices(EFI_RUNTIME_SERVICES& rt);

  // The OS side of the virtual-address change: build a virtual map of every
  // runtime range and call SetVirtualAddressMap through the table.
  EFI_STATUS EnterVirtualMode();

  const std::vector<SubmittedCapsule>& Capsules() const;
  // The converted value of every pointer passed to ConvertPointer (for tests).
  struct Conversion {
    std::uint64_t before = 0, after = 0;
    EFI_STATUS status = EFI_SUCCESS;
    std::string who;
  };
  const std::vector<Conversion>& Conversions() const;

  // ---- the services (the table's thunks forward here) ----
  EFI_STATUS GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities);
  EFI_STATUS SetTime(const EFI_TIME* time);
  EFI_STATUS SetVirtualAddressMap(UINTN mapSize, UINTN descriptorSize, UINT32 descriptorVersion,
                                  const EFI_MEMORY_DESCRIPTOR* virtualMap);
  EFI_STATUS ConvertPointer(UINTN disposition, void** address, const std::string& who);
  EFI_STATUS GetNextHighMonotonicCount(UINT32* highCount);
  // Ends the boot with a reset; used by the PEI reset services too. The type
  // is the raw value the caller passed (an EFI_RESET_TYPE or not).
  [[noreturn]] void ResetSystem(UINT32 type, EFI_STATUS status, UINTN dataSize, const void* data,
                                const std::string& who);
  EFI_STATUS UpdateCapsule(EFI_CAPSULE_HEADER** capsules, UINTN count, EFI_PHYSICAL_ADDRESS scatterGather,
                           const std::string& who);
  EFI_STATUS QueryCapsuleCapabilities(EFI_CAPSULE_HEADER** capsules, UINTN count, UINT64* maximumSize,
                                      EFI_RESET_TYPE* resetType);

  // SetVirtualAddressMap has completed.
  bool VirtualModeEntered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
