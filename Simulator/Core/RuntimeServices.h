// The runtime services other than variables: reset, capsules, time, the
// virtual-address map and pointer conversion.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vboard {

class Platform;

struct SubmittedCapsule {
  std::string requester;
  std::vector<std::uint8_t> bytes;  // header and body as submitted
  std::uint32_t flags = 0;
  EFI_GUID guid{};
  bool scatterGather = false;
};

class RuntimeServices {
 public:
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
