// The platform configuration database: dynamic PCD tokens by number, with
// the token-number protocol and PPI and the PI protocol and PPI over them.
#pragma once

#include <Uefi/Uefi.h>
#include <Pi/Pcd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vboard {

class Platform;

enum class PcdType { U8, U16, U32, U64, Bool, Pointer };

struct PcdToken {
  PcdType type = PcdType::U32;
  std::uint64_t value = 0;            // integer types
  std::vector<std::uint8_t> buffer;   // pointer type (its maximum size is buffer.size())
};

class PcdDatabase {
 public:
  explicit PcdDatabase(Platform& platform);
  ~PcdDatabase();

  void Define(UINTN token, PcdToken value);
  const PcdToken* Get(UINTN token) const;
  const std::map<UINTN, PcdToken>& Tokens() const;

  // Interfaces in simulated RAM, ready to install.
  PCD_PROTOCOL* Protocol();       // also the PCD PPI (same layout)
  EFI_PCD_PROTOCOL* PiProtocol(); // also the PI PCD PPI
  // Install the two protocols on a new handle (DXE).
  void InstallProtocols();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
