// The board's capsule processing: what becomes of the capsules the firmware
// submits with UpdateCapsule. Capsules flagged persist-across-reset are kept
// by the board across the reset (and in the board directory, so a later run
// of the same board sees them); at the next power-on, when PEI starts and
// before DXE, the updater consumes each of them:
//  - a well-formed test capsule of this board (TestCapsule.h) is an update
//    attempt to the version it carries; anything else (another GUID, a
//    damaged header or payload) is a failed attempt, recorded as
//    kFailedAttempt;
//  - the attempted version goes into "KovaLastAttemptVersion"
//    (kLastAttemptGuid, 4 bytes little-endian, non-volatile + boot-service +
//    runtime access) in the NVRAM store of the SPI flash, written as an
//    updater that owns the flash writes it: the new entry appended in the
//    free space and validated, the copy it replaces deleted; a full or
//    damaged store is packed into a new image and written back whole. DXE
//    then loads it with the other variables;
//  - the capsule file the firmware loaded it from, "\KP630X.CAP" in the root
//    of a writable volume with exactly the capsule's bytes, is removed (from
//    every such volume).
// Capsules without persist-across-reset do not survive the reset: they are
// dropped when the boot ends.
//
// Trace (src "capsule"): dropped, process, record-version, remove-file.
#pragma once

#include <Uefi/Uefi.h>
#include <Platform/EsrtPublish.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Board/Services/HostVolumes.h"
#include "Core/Variables.h"

namespace vboard {

class Platform;
class SpiNorFlash;

inline constexpr EFI_GUID kLastAttemptGuid = LAST_ATTEMPT_VARIABLE_GUID;
inline constexpr char16_t kLastAttemptName[] = u"KovaLastAttemptVersion";
inline constexpr std::uint32_t kFailedAttempt = 0xFFFFFFFF;
inline constexpr char kCapsuleFileName[] = "KP630X.CAP";

struct CapsuleResult {
  unsigned boot = 0;              // the boot that processed it
  EFI_GUID guid{};
  bool valid = false;
  std::uint32_t recorded = 0;     // the value written to KovaLastAttemptVersion
  bool stored = false;            // the variable reached the NVRAM store
  std::string problem;            // why it failed
  std::vector<std::string> removedFrom;  // volume folders whose capsule file was removed
};

// A volume as the updater sees it: its settings and its host folder.
struct VolumeFolder {
  VolumeConfig config;
  std::filesystem::path root;
};

class CapsuleUpdater {
 public:
  // The NVRAM store is `storeSize` bytes of the flash from `storeOffset`.
  CapsuleUpdater(SpiNorFlash& flash, std::uint64_t storeOffset, std::uint32_t storeSize);

  CapsuleResult Process(Platform& platform, std::span<const std::uint8_t> capsule, const std::vector<VolumeFolder>& volumes);

  // Set one variable in the flash's NVRAM store (false: it does not fit even
  // in a packed store).
  bool SetVariable(Platform& platform, const Variable& variable);

  // Pending capsules kept in a board directory (capsules/NNN.cap).
  static std::vector<std::vector<std::uint8_t>> LoadPending(const std::filesystem::path& boardDirectory);
  static void SavePending(const std::filesystem::path& boardDirectory, const std::vector<std::vector<std::uint8_t>>& capsules);

 private:
  bool Rewrite(Platform& platform, std::span<const std::uint8_t> image);

  SpiNorFlash& flash_;
  std::uint64_t storeOffset_;
  std::uint32_t storeSize_;
};

}  // namespace vboard
