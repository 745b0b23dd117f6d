/*
 * Models the board's TPM behind the TrEE protocol. Firmware calls enter through the thunks, which
 * find the TreeModel registered for the protocol pointer and forward to it, so Install must
 * register the model before it publishes the interface. HashLogExtendEvent carries the state: it
 * extends a PCR, appends to the log in simulated RAM and records the measurement. GetEventLog
 * reports the log that results, and SubmitCommand touches neither PCRs nor log.
 */
#include "Board/Services/TreeProtocol.h"

#include <cstring>

#include "Core/Events.h"
#include "Core/InterfaceRegistry.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/Trace.h"

namespace vboard {

namespace {
const EFI_GUID kTreeGuid = EFI_TREE_PROTOCOL_GUID;
constexpr std::uint32_t kManufacturer = 0x4B505642;  // "KPVB"
constexpr std::uint16_t kMaxCommand = 0x1000;
constexpr std::uint16_t kMaxResponse = 0x1000;
constexpr std::uint32_t kTpmHeaderSize = 10;  // tag, size, code
constexpr std::uint16_t kTpmStNoSessions = 0x8001;

#pragma pack(push, 1)
// An entry of the TCG 1.2 event log.
struct TcgPcrEvent {
  // The fields take 4 + 4 + 20 + 4 = 32 bytes, and EventSize bytes of event data follow directly,
  // so the next entry starts at 32 + EventSize.
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT8 Digest[20];
  UINT32 EventSize;
};
#pragma pack(pop)
static_assert(sizeof(TcgPcrEvent) == 32);

std::uint32_t BigEndian32(const UINT8* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void PutBigEndian(UINT8* p, std::uint64_t value, unsigned bytes) {
  // The most significant byte goes first: 0x143 in 4 bytes becomes 00 00 01 43.
  for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<UINT8>(value >> (8 * (bytes - 1 - i)));
}

// Finds the model behind a protocol pointer. An unknown pointer is reported as a fault and gives
// null, which the thunks turn into EFI_INVALID_PARAMETER; only a call that finds its model counts
// as progress on the bus.
TreeModel* Model(EFI_TREE_PROTOCOL* self, const std::string& who) {
  auto* model = InterfaceRegistry<TreeModel>::Find(self);
  auto& platform = Platform::Current();
  if (!model) {
    platform.ReportFault(who, "TrEE protocol call on a pointer that is no TrEE protocol");
  } else {
    platform.Bus().NoteProgress();
  }
  return model;
}

EFI_STATUS EFIAPI GetCapabilityThunk(EFI_TREE_PROTOCOL* self, TREE_BOOT_SERVICE_CAPABILITY* capability) {
  auto* model = Model(self, VBOARD_CALLER());
  return model ? model->GetCapability(capability) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI GetEventLogThunk(EFI_TREE_PROTOCOL* self, TREE_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* location,
                                   EFI_PHYSICAL_ADDRESS* lastEntry, BOOLEAN* truncated) {
  auto* model = Model(self, VBOARD_CALLER());
  return model ? model->GetEventLog(format, location, lastEntry, truncated) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI HashLogExtendEventThunk(EFI_TREE_PROTOCOL* self, UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                          TREE_EVENT* event) {
  // The caller is captured once, so that a fault report and the model's own trace name the same
  // origin.
  const std::string who = VBOARD_CALLER();
  auto* model = Model(self, who);
  return model ? model->HashLogExtendEvent(flags, data, length, event, who) : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI SubmitCommandThunk(EFI_TREE_PROTOCOL* self, UINT32 inputSize, UINT8* input, UINT32 outputSize,
                                     UINT8* output) {
  const std::string who = VBOARD_CALLER();
  auto* model = Model(self, who);
  return model ? model->SubmitCommand(inputSize, input, outputSize, output, who) : EFI_INVALID_PARAMETER;
}
}  // namespace

TreeModel::TreeModel(Platform& platform) : platform_(platform) {}

TreeModel::~TreeModel() {
  // The registry holds a plain pointer to this model, so the entry has to go before the model
  // does.
  if (protocol_) InterfaceRegistry<TreeModel>::Remove(protocol_);
}

void TreeModel::Install() {
  if (protocol_) return;
  protocol_ = static_cast<EFI_TREE_PROTOCOL*>(platform_.AllocateStatic(sizeof(EFI_TREE_PROTOCOL)));
  protocol_->GetCapability = GetCapabilityThunk;
  protocol_->GetEventLog = GetEventLogThunk;
  protocol_->HashLogExtendEvent = HashLogExtendEventThunk;
  protocol_->SubmitCommand = SubmitCommandThunk;
  // The thunks receive only the protocol pointer, and this entry is what leads them back to the
  // model.
  InterfaceRegistry<TreeModel>::Add(protocol_, this);
  auto* log = platform_.AllocateStatic(kLogSize, EfiBootServicesData);
  log_ = platform_.Memory().PhysicalOfPointer(log).value_or(0);
  auto& protocols = platform_.Protocols();
  // The installation is attributed to "tpm", and the previous caller is put back right after it so
  // that later protocol calls keep their own name.
  std::string previous = protocols.ExchangeCaller("tpm");
  EFI_STATUS status = protocols.InstallProtocolInterface(&handle_, &kTreeGuid, protocol_);
  protocols.ExchangeCaller(previous);
  if (EFI_ERROR(status)) platform_.ReportFault("tpm", "installing the TrEE protocol failed");
  platform_.Tracer().Emit("tpm", "install", {{"status", status}, {"log", log_}});
}

EFI_STATUS TreeModel::GetCapability(TREE_BOOT_SERVICE_CAPABILITY* capability) {
  if (!capability) return EFI_INVALID_PARAMETER;
  // The caller states its buffer size in Size. A short buffer gets only the needed size written
  // back, so the caller can retry; a larger one is accepted and Size is lowered to what was
  // filled.
  if (capability->Size < sizeof(TREE_BOOT_SERVICE_CAPABILITY)) {
    capability->Size = sizeof(TREE_BOOT_SERVICE_CAPABILITY);
    return EFI_BUFFER_TOO_SMALL;
  }
  capability->Size = sizeof(TREE_BOOT_SERVICE_CAPABILITY);
  capability->StructureVersion = {1, 0};
  capability->ProtocolVersion = {1, 0};
  capability->HashAlgorithmBitmap = TREE_BOOT_HASH_ALG_SHA1 | TREE_BOOT_HASH_ALG_SHA256;
  capability->SupportedEventLogs = TREE_EVENT_LOG_FORMAT_TCG_1_2;
  capability->TrEEPresentFlag = TRUE;
  capability->MaxCommandSize = kMaxCommand;
  capability->MaxResponseSize = kMaxResponse;
  capability->ManufacturerID = kManufacturer;
  return EFI_SUCCESS;
}

EFI_STATUS TreeModel::GetEventLog(TREE_EVENT_LOG_FORMAT format, EFI_PHYSICAL_ADDRESS* location,
                                  EFI_PHYSICAL_ADDRESS* lastEntry, BOOLEAN* truncated) {
  // While the log is empty, the last entry is reported as 0 although the location is already set.
  if (format != TREE_EVENT_LOG_FORMAT_TCG_1_2 || !location || !lastEntry || !truncated) return EFI_INVALID_PARAMETER;
  *location = log_;
  *lastEntry = lastEntry_;
  *truncated = truncated_ ? TRUE : FALSE;
  return EFI_SUCCESS;
}

// All checks come before the first change of state, so a refused event leaves PCRs, log and
// measurements as they were. After that the PCR is extended before logging is tried, and a full
// log does not undo it.
EFI_STATUS TreeModel::HashLogExtendEvent(UINT64 flags, EFI_PHYSICAL_ADDRESS data, UINT64 length, const TREE_EVENT* event,
                                         const std::string& who) {
  auto& memory = platform_.Memory();
  auto refuse = [&](const char* reason) {
    platform_.Tracer().Emit("tpm", "refuse", {{"reason", reason}, {"who", who}});
    return EFI_INVALID_PARAMETER;
  };
  if (!event) return refuse("no event");
  // The event must lie in RAM before any of it is read.
  auto eventPhys = memory.PhysicalOfPointer(event);
  // Only the fixed part can be checked here, because the size of the whole event is stored inside
  // it; the full range is checked once that size is known.
  if (!eventPhys || !memory.IsRam(*eventPhys, TREE_EVENT_FIXED_SIZE)) return refuse("the event is not in RAM");
  UINT32 size = memory.Load<UINT32>(*eventPhys);
  TREE_EVENT_HEADER header;
  memory.Read(*eventPhys + sizeof(UINT32), &header, sizeof header);
  // This lower bound keeps the later subtraction for the event data from wrapping; a size equal to
  // the fixed part means no event data.
  if (size < TREE_EVENT_FIXED_SIZE) return refuse("event size smaller than its header");
  if (header.HeaderSize != sizeof(TREE_EVENT_HEADER)) return refuse("header size is not that of a TrEE event header");
  if (header.HeaderVersion != TREE_EVENT_HEADER_VERSION) return refuse("unknown header version");
  if (header.PCRIndex >= kPcrCount) return refuse("no such PCR");
  if (!memory.IsRam(*eventPhys, size)) return refuse("the event runs past RAM");
  auto resolved = memory.Resolve(data);
  bool dataUsable = resolved.via == AddressSpace::Resolved::Via::Physical ||
                    resolved.via == AddressSpace::Resolved::Via::FirmwarePointer;
  // With a length of 0 the address is not looked at, and the digests are those of empty input.
  if (length && (!dataUsable || !memory.IsRam(resolved.phys, length))) return refuse("the data to hash is not in RAM");

  Measurement m;
  m.pcr = header.PCRIndex;
  m.eventType = header.EventType;
  m.flags = flags;
  m.dataAddress = data;
  m.dataLength = length;
  m.eventData = memory.ReadBytes(*eventPhys + TREE_EVENT_FIXED_SIZE, size - TREE_EVENT_FIXED_SIZE);
  m.who = who;
  auto bytes = length ? memory.ReadBytes(resolved.phys, length) : std::vector<std::uint8_t>{};
  m.sha256 = Sha256(bytes);
  auto sha1 = Sha1(bytes);

  // Extend: PCR = SHA-256(PCR || digest).
  std::vector<std::uint8_t> chain(pcrs_[m.pcr].begin(), pcrs_[m.pcr].end());
  // The old value comes first, so 32 + 32 = 64 bytes are hashed and the result depends on the
  // order of the measurements.
  chain.insert(chain.end(), m.sha256.begin(), m.sha256.end());
  pcrs_[m.pcr] = Sha256(chain);

  EFI_STATUS status = EFI_SUCCESS;
  if (!(flags & TREE_EXTEND_ONLY)) {
    std::uint64_t entrySize = sizeof(TcgPcrEvent) + m.eventData.size();
    // An event with 12 bytes of data needs 32 + 12 = 44 bytes. logUsed_ never passes kLogSize, so
    // the subtraction cannot wrap. Once truncated_ is set, even an event that would fit is left
    // out, so the log holds an unbroken run of events up to the first one lost.
    if (truncated_ || entrySize > kLogSize - logUsed_) {
      truncated_ = true;
      status = EFI_VOLUME_FULL;
    } else {
      TcgPcrEvent entry{m.pcr, m.eventType, {}, static_cast<UINT32>(m.eventData.size())};
      // The entry has room for the 20 bytes of SHA-1 only; the SHA-256 digest goes to the PCR and
      // the measurement.
      std::memcpy(entry.Digest, sha1.data(), sha1.size());
      PhysAddr at = log_ + logUsed_;
      memory.Write(at, &entry, sizeof entry);
      if (!m.eventData.empty()) memory.Write(at + sizeof entry, m.eventData.data(), m.eventData.size());
      lastEntry_ = at;
      logUsed_ += static_cast<std::uint32_t>(entrySize);
      m.logged = true;
    }
  }
  platform_.Tracer().Emit("tpm", "extend",
                          {{"pcr", m.pcr},
                           {"event_type", m.eventType},
                           {"flags", flags},
                           {"length", length},
                           {"event_size", m.eventData.size()},
                           {"sha256", HexBytes(m.sha256)},
                           {"logged", m.logged},
                           {"status", status},
                           {"who", who}});
  // Moved last because the trace above still reads m. An event that found the log full is recorded
  // too, with logged false.
  measurements_.push_back(std::move(m));
  return status;
}

EFI_STATUS TreeModel::SubmitCommand(UINT32 inputSize, const UINT8* input, UINT32 outputSize, UINT8* output,
                                    const std::string& who) {
  if (!input || !output || inputSize < kTpmHeaderSize || inputSize > kMaxCommand) return EFI_INVALID_PARAMETER;
  // The size field follows the two-byte tag and must match the buffer exactly: a 12-byte command
  // carries 00 00 00 0C there.
  if (BigEndian32(input + 2) != inputSize) return EFI_INVALID_PARAMETER;
  if (outputSize < kTpmHeaderSize) return EFI_BUFFER_TOO_SMALL;
  std::uint32_t code = BigEndian32(input + 6);
  commands_.push_back(code);
  // The response is a bare header: 80 01, 00 00 00 0A, 00 00 01 43. The call itself succeeds,
  // since the refusal is carried in the response code.
  PutBigEndian(output, kTpmStNoSessions, 2);
  PutBigEndian(output + 2, kTpmHeaderSize, 4);
  PutBigEndian(output + 6, kTpmRcCommandCode, 4);
  platform_.Tracer().Emit("tpm", "command", {{"code", code}, {"response", kTpmRcCommandCode}, {"who", who}});
  return EFI_SUCCESS;
}

}  // namespace vboard
