// The board's TPM 2.0 as the firmware reaches it before the OS: the EFI TrEE
// protocol, installed on its own handle at the start of DXE when the board
// has a TPM (board file "devices.tpm.present").
//
//  - HashLogExtendEvent validates the event (Size covers the header and the
//    header is TREE_EVENT_HEADER version 1 with a PCR of 0-23; otherwise
//    EFI_INVALID_PARAMETER), digests the DataToHashLen bytes at DataToHash
//    (a physical address or a firmware pointer into RAM) with SHA-256 and
//    SHA-1, extends the PCR's SHA-256 bank and, unless TREE_EXTEND_ONLY,
//    appends the event to the TCG 1.2 event log (SHA-1 digest) in RAM. The
//    digest is taken over the bytes as given, PE_COFF_IMAGE or not (the
//    model does not apply the PE/COFF hashing rules); the flag is recorded.
//    A full log takes no more events: the PCR is extended and the call
//    answers EFI_VOLUME_FULL.
//  - GetCapability reports TrEE 1.0, SHA-1 and SHA-256, the TCG 1.2 log.
//  - GetEventLog gives the log's physical address and its last entry.
//  - SubmitCommand checks the TPM command header and answers every command
//    with TPM_RC_COMMAND_CODE: the model executes no TPM commands.
// Every call is recorded (Measurements(), Commands()) and traced (src "tpm").
// PCRs start at zero at every power-on.
#pragma once

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/Tree.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"
#include "Core/Digest.h"

namespace vboard {

class Platform;

struct TpmConfig {
  bool present = false;
};

class TreeModel {
 public:
  static constexpr unsigned kPcrCount = 24;
  static constexpr std::uint32_t kLogSize = 0x10000;
  static constexpr std::uint32_t kTpmRcCommandCode = 0x143;

  explicit TreeModel(Platform& platform);
  ~TreeModel();
  TreeModel(const TreeModel&) = delete;
  TreeModel& operator=(const TreeModel&) = delete;

  // Publish the protocol on a new handle.
  void Install();
  EFI_TREE_PROTOCOL* Protocol() const { return protocol_; }

  struct Measurement {
    std::uint32_t pcr = 0;
    std::uint32_t eventType = 0;
    std::uint64_t flags = 0;
    std::uint64_t dataAddress = 0;  // as the caller passed it
    std::uint64_t dataLength = 0;
    std::vector<std::uint8_t> eventData;  // the bytes after the event header
    Sha256Digest sha256{};
    bool logged = false;  // in the event log (not with TREE_EXTEND_ONLY or a full log)
    std::string who;
  };
  const std::vector<Measurement>& Measurements() const { return measurements_; }
  Sha256Digest Pcr(unsigned index) const { return pcrs_.at(index); }
  // TPM command codes submitted, in order.
  const std::vector<std::uint32_t>& Commands() const { return commands_; }
  PhysAddr LogAddress() const { return log_; }

  // ---- the services (the protocol's thunks forward here) ----
  EFI_STATUS GetCapability(TREE_BOOT_SERVICE_CAPABILITY* capability);
  EFI_STATUS GetEventLog(TREE_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* lastEntry,
                         BOOLEAN* truncated);
  EFI_STATUS HashLogExtendEvent(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length, const TREE_EVENT* event,
                                const std::string& who);
  EFI_STATUS SubmitCommand(UINT32 inputSize, const UINT8* input, UINT32 outputSize, UINT8* output, const std::string& who);

 private:
  Platform& platform_;
  EFI_TREE_PROTOCOL* protocol_ = nullptr;
  EFI_HANDLE handle_ = nullptr;
  PhysAddr log_ = 0;
  std::uint32_t logUsed_ = 0;
  PhysAddr lastEntry_ = 0;
  bool truncated_ = false;
  std::array<Sha256Digest, kPcrCount> pcrs_{};
  std::vector<Measurement> measurements_;
  std::vector<std::uint32_t> commands_;
};

}  // namespace vboard
