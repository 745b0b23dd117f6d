// The SoC's security engine as the host firmware reaches it: messages sent
// through the system controller's mailbox with command 0xE8 (the message code
// in byte 3 of write-buffer word 0, its parameters in the following words,
// the engine's result code in read-buffer word 1), and the shared status page
// whose last dword is the firmware-shadow status.
//
// Messages are handled by code; each capability of the engine registers its
// own (the RPMB clear here, hashing in its own file). A message nobody
// handles completes with the mailbox error bit set.
//
// Fault points (the platform's FaultPlan):
//   "security-engine.hash"  {"result": N}: the hash message answers result
//                           word N (default 1) and writes no digest; N = 0
//                           is an engine that claims a digest it never wrote
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"
#include "Devices/SystemController.h"

#include <Platform/PlatformMemoryMap.h>

namespace vboard {

class Platform;

struct SecurityEngineConfig {
  PhysAddr statusPage = SECURITY_ENGINE_STATUS_PAGE;  // the page whose address the PCD database holds
  std::uint32_t firmwareShadowStatus = 0;  // dword at +0xFFC: 0 complete, else an error code
  std::uint32_t rpmbClearResult = 0;     // result code of message 0x91
  std::uint64_t messageNs = 50'000;      // latency of a message
  std::uint64_t hashPerByteNs = 4;       // added to a hash message's latency per byte hashed
};

struct SecurityMessage {
  unsigned boot = 0;
  std::uint8_t code = 0;
  std::array<std::uint32_t, 4> words{};  // the write buffer as sent
  std::string requester;
  std::uint32_t result = 0;
};

// A hash request as the engine found it (SecurityEngineHash.cpp).
struct HashRecord {
  unsigned boot = 0;
  PhysAddr sharedBuffer = 0;
  std::uint32_t algorithm = 0, dataAddress = 0, dataLength = 0, digestAddress = 0;
  std::uint32_t result = 0;  // the result word it wrote (or would have, with no shared buffer)
  std::string requester;
};

class SecurityEngine {
 public:
  static constexpr std::uint8_t kRpmbClear = 0x91;
  static constexpr std::uint8_t kRpmbAfterFailedClear = 0x90;
  static constexpr std::uint8_t kHash = 0x85;
  static constexpr std::uint32_t kStatusOffset = SECURITY_ENGINE_STATUS_OFFSET;

  // What a message handler answers: the result code (read-buffer word 1)
  // and whether the mailbox reports an error.
  struct Answer {
    std::uint32_t result = 0;
    bool mailboxError = false;
    std::uint64_t latencyNs = 0;  // 0: the engine's message latency
    std::function<void(Answer&)> complete;  // work done when the latency has passed
  };
  using MessageHandler = std::function<Answer(const MailboxRequest&)>;

  SecurityEngine(SystemController& controller, SecurityEngineConfig config = {});

  // Power-on: fill the status page in the new platform's RAM.
  void Attach(Platform& platform);
  void RegisterMessage(std::uint8_t code, MessageHandler handler);

  SecurityEngineConfig& Config() { return config_; }
  const std::vector<SecurityMessage>& Messages() const { return messages_; }
  std::size_t Count(std::uint8_t code) const;
  const std::vector<HashRecord>& Hashes() const { return hashes_; }

 private:
  MailboxReply Handle(const MailboxRequest& request);
  // Hashing, message 0x85 (SecurityEngineHash.cpp).
  void RegisterHash();
  Answer Hash(const MailboxRequest& request);

  SystemController& controller_;
  SecurityEngineConfig config_;
  Platform* platform_ = nullptr;
  std::map<std::uint8_t, MessageHandler> handlers_;
  std::vector<SecurityMessage> messages_;
  std::vector<HashRecord> hashes_;
};

}  // namespace vboard
