// The board's test firmware capsule (docs/capsules.md): what an updater of
// this board accepts and what presets and tests leave on a volume.
//
//   0x00  EFI_CAPSULE_HEADER  CapsuleGuid  kTestCapsuleGuid
//                             HeaderSize   0x1C
//                             Flags        CAPSULE_FLAGS_PERSIST_ACROSS_RESET (by default)
//                             CapsuleImageSize  the whole capsule
//   0x1C  "KPFW"              signature
//   0x20  UINT32              length of this header, 0x30
//   0x24  UINT32              firmware version the capsule carries
//   0x28  UINT32              payload size
//   0x2C  32 bytes            SHA-256 of the payload
//   0x4C  payload
// All fields little-endian.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vboard::capsule {

inline constexpr EFI_GUID kTestCapsuleGuid = {0x53BFF241, 0x842A, 0x45F2, {0xB7, 0xC4, 0x56, 0xF4, 0xA3, 0xF8, 0x93, 0xC9}};
inline constexpr std::uint32_t kSignature = 0x5746504B;  // "KPFW"
inline constexpr std::uint32_t kCapsuleHeaderSize = 0x1C;
inline constexpr std::uint32_t kTestHeaderSize = 0x30;
inline constexpr std::uint32_t kPayloadOffset = kCapsuleHeaderSize + kTestHeaderSize;

struct TestCapsule {
  std::uint32_t version = 0;
  std::vector<std::uint8_t> payload;
  std::uint32_t flags = CAPSULE_FLAGS_PERSIST_ACROSS_RESET;
};

std::vector<std::uint8_t> Build(const TestCapsule& capsule);

// What a capsule holds. `problem` is empty for a well-formed test capsule
// of this board; otherwise it says what is wrong (and `version` is nullopt
// unless the header was readable).
struct Reading {
  EFI_GUID guid{};
  std::optional<std::uint32_t> version;
  std::string problem;
  bool valid() const { return problem.empty(); }
};
Reading Read(std::span<const std::uint8_t> bytes);

}  // namespace vboard::capsule
