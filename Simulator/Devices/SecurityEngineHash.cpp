// The security engine's hashing, message 0x85. Write-buffer word 1 is the
// physical address of the host's shared buffer, which starts with the
// 16-byte request (algorithm index, data address, data length, digest-area
// address). The engine reads the request when the message arrives and
// refuses at once what it cannot do: an algorithm it does not have, or data
// or a digest area that is not wholly RAM (nothing outside RAM is read).
// The work takes the message latency plus a cost per byte; then the engine
// reads the data from RAM (device view, as its DMA would), writes the
// digest to the digest area and the result word to the first 4 bytes of the
// shared buffer. A shared buffer that is not RAM leaves the engine nowhere
// to answer: the mailbox reports an error.
#include <openssl/evp.h>

#include <stdexcept>

#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Devices/FaultParams.h"
#include "Devices/SecurityEngine.h"

#include <Platform/SecurityEngineHash.h>

namespace vboard {

namespace {
constexpr HASH_ALGORITHM_ENTRY kAlgorithms[] = HASH_ALGORITHM_TABLE;

const HASH_ALGORITHM_ENTRY* FindAlgorithm(std::uint32_t index) {
  for (const auto& entry : kAlgorithms) {
    if (entry.Index == index) return &entry;
  }
  return nullptr;
}

const char* DigestName(std::uint32_t index) {
  switch (index) {
    case HASH_ALGORITHM_SHA1: return "SHA1";
    case HASH_ALGORITHM_SHA224: return "SHA224";
    case HASH_ALGORITHM_SHA256: return "SHA256";
    case HASH_ALGORITHM_SHA384: return "SHA384";
    case HASH_ALGORITHM_SHA512: return "SHA512";
    default: return nullptr;
  }
}

// The digest implementation, fetched from libcrypto's default provider once
// per algorithm and kept for the process: a digest named by its legacy
// handle is looked up again at every call.
const EVP_MD* Digest(std::uint32_t index) {
  struct Fetched {
    const EVP_MD* md[HASH_ALGORITHM_SHA512 + 1] = {};
    Fetched() {
      for (std::uint32_t i = 0; i <= HASH_ALGORITHM_SHA512; ++i) {
        if (const char* name = DigestName(i)) md[i] = EVP_MD_fetch(nullptr, name, nullptr);
      }
    }
  };
  static const Fetched fetched;
  return index <= HASH_ALGORITHM_SHA512 ? fetched.md[index] : nullptr;
}

bool InRam(AddressSpace& memory, std::uint64_t address, std::uint64_t length) {
  return length == 0 || memory.IsRam(address, length);
}
}  // namespace

void SecurityEngine::RegisterHash() {
  RegisterMessage(kHash, [this](const MailboxRequest& r) { return Hash(r); });
}

SecurityEngine::Answer SecurityEngine::Hash(const MailboxRequest& request) {
  Platform& host = *request.host;
  AddressSpace& memory = host.Memory();
  const PhysAddr shared = request.writeBuffer[1];
  const std::size_t index = hashes_.size();
  hashes_.push_back({host.Tracer().Boot(), shared, 0, 0, 0, 0, 0, request.requester});
  auto& record = hashes_.back();

  Answer answer;
  if (!memory.IsRam(shared, sizeof(HASH_REQUEST))) {
    record.result = HASH_RESULT_NOT_RAM;
    answer.result = HASH_RESULT_NOT_RAM;
    answer.mailboxError = true;
    return answer;
  }
  const auto req = memory.Load<HASH_REQUEST>(shared);
  record.algorithm = req.HashAlgorithmIndex;
  record.dataAddress = req.DataAddress;
  record.dataLength = req.DataLength;
  record.digestAddress = req.DigestAddress;

  std::optional<std::uint32_t> injected;
  if (const auto* rule = host.Faults().Hit("security-engine.hash")) {
    injected = static_cast<std::uint32_t>(FaultNumber(*rule, "result").value_or(1));
  }
  const auto* algorithm = FindAlgorithm(req.HashAlgorithmIndex);
  std::uint32_t refused = HASH_RESULT_SUCCESS;
  if (!algorithm) {
    refused = HASH_RESULT_UNKNOWN_ALGORITHM;
  } else if (!InRam(memory, req.DataAddress, req.DataLength) ||
             !memory.IsRam(req.DigestAddress, algorithm->DigestSize)) {
    refused = HASH_RESULT_NOT_RAM;
  }
  if (refused == HASH_RESULT_SUCCESS && !injected) {
    answer.latencyNs = config_.messageNs + std::uint64_t{req.DataLength} * config_.hashPerByteNs;
  }

  answer.complete = [this, &host, shared, req, algorithm, refused, injected, index](Answer& a) {
    auto& memory = host.Memory();
    std::uint32_t result = injected ? *injected : refused;
    if (!injected && refused == HASH_RESULT_SUCCESS) {
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      static const unsigned char kNothing = 0;
      const unsigned char* data = req.DataLength ? memory.DevicePointer(req.DataAddress, req.DataLength) : &kNothing;
      if (EVP_Digest(data, req.DataLength, digest, &size, Digest(algorithm->Index), nullptr) != 1 ||
          size != algorithm->DigestSize) {
        throw std::runtime_error("security engine: libcrypto failed to hash");
      }
      memory.Write(req.DigestAddress, digest, size);
    }
    memory.Store<std::uint32_t>(shared, result);
    a.result = result;
    hashes_[index].result = result;
    if (!host.Tracer().Wants()) return;
    Json fields = {{"algorithm", req.HashAlgorithmIndex},
                   {"address", req.DataAddress},
                   {"length", req.DataLength},
                   {"result", result},
                   {"who", hashes_[index].requester}};
    if (injected) fields["fault"] = "security-engine.hash";
    host.Tracer().Emit("security-engine", "hash", std::move(fields));
  };
  return answer;
}

}  // namespace vboard
