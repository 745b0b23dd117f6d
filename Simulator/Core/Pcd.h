// The platform configuration database: dynamic PCD tokens by number, with
// the token-number protocol and PPI and the PI protocol and PPI over them.
//
// Every token has a slot in simulated RAM: eight bytes for the integer types
// and the boolean, the maximum size for a pointer token. The slot is the
// token's value (little-endian); GetPtr of any token returns its slot, which
// stays put for the boot.
//
// Reads of the wrong width are answered from the slot as the database stores
// it: a narrower getter returns the low bytes (Get8 of a 32-bit token is its
// low byte), a wider one zero-extends, GetBool is TRUE when the low byte is
// non-zero, and an integer getter of a pointer token reads the first bytes of
// its buffer. Writes must match the token's type (EFI_INVALID_PARAMETER
// otherwise). An unknown token reads as 0 (GetPtr: NULL) and is reported as a
// fault; setting it is EFI_NOT_FOUND.
//
// Token spaces: the token-number interfaces serve the platform token space,
// PLATFORM_PCD_TOKEN_SPACE_GUID. The PI interfaces and the Ex members answer
// for that GUID and for a NULL GUID (the same space); any other GUID is an
// unknown token space. GetNextTokenSpace lists the platform space only.
#pragma once

#include <Uefi/Uefi.h>
#include <Pi/Pcd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// The one token space of this platform's configuration database.
#define PLATFORM_PCD_TOKEN_SPACE_GUID \
  { 0xFE981E1D, 0xCA3B, 0x4570, { 0x87, 0x25, 0x19, 0xA2, 0x67, 0xA4, 0x5B, 0x7A } }

namespace vboard {

class Platform;

inline constexpr EFI_GUID kPlatformTokenSpaceGuid = PLATFORM_PCD_TOKEN_SPACE_GUID;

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

  // Board side: define (or redefine) a token before the firmware runs. An
  // integer value is cut to the token's width; a boolean becomes 0 or 1.
  // Redefining a pointer token with a larger buffer gives it a new slot.
  void Define(UINTN token, PcdToken value);
  // The token as the firmware left it (nullptr when undefined).
  const PcdToken* Get(UINTN token) const;
  const std::map<UINTN, PcdToken>& Tokens() const;
  // The current size of a token's value (a pointer token's last SetPtr size;
  // 1, 2, 4, 8 or 1 for the others); 0 when undefined.
  std::size_t Size(UINTN token) const;

  // The firmware's reads, on behalf of `who` (the image named in the trace):
  // what the protocol's Get members answer (width 1, 2, 4 or 8).
  std::uint64_t Read(const EFI_GUID* guid, UINTN token, std::size_t width, const std::string& who);
  UINTN ReadSize(const EFI_GUID* guid, UINTN token, const std::string& who);
  // GetPtr: the token's slot in simulated RAM (nullptr for an unknown token).
  void* ReadPointer(const EFI_GUID* guid, UINTN token, const std::string& who);
  // The firmware's writes of a token of a fixed width: what the protocol's
  // Set members do (the type must be the token's).
  EFI_STATUS Write(const EFI_GUID* guid, UINTN token, PcdType type, std::uint64_t value, const std::string& who);

  // Interfaces in simulated RAM, ready to install.
  PCD_PROTOCOL* Protocol();       // also the PCD PPI (same layout)
  EFI_PCD_PROTOCOL* PiProtocol(); // also the PI PCD PPI
  // Install the two protocols on a new handle (DXE).
  void InstallProtocols();

 private:
  friend struct PcdThunks;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
