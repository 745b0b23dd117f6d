#include "Devices/SecurityEngine.h"

#include "Core/Hex.h"
#include "Core/Platform.h"

#include <Platform/IpcCommands.h>

namespace vboard {

SecurityEngine::SecurityEngine(SystemController& controller, SecurityEngineConfig config)
    : controller_(controller), config_(config) {
  controller_.RegisterCommand(IPC_CMD_SECURITY_ENGINE, [this](const MailboxRequest& r) { return Handle(r); });
  // Clearing the RPMB answers with the configured result code.
  RegisterMessage(kRpmbClear, [this](const MailboxRequest&) { return Answer{config_.rpmbClearResult}; });
  // Sent after a clear request that could not be delivered; only recorded.
  RegisterMessage(kRpmbAfterFailedClear, [](const MailboxRequest&) { return Answer{}; });
  RegisterHash();
}

void SecurityEngine::Attach(Platform& platform) {
  platform_ = &platform;
  if (platform.Memory().IsRam(config_.statusPage, SECURITY_ENGINE_STATUS_PAGE_SIZE)) {
    platform.Memory().Store<std::uint32_t>(config_.statusPage + kStatusOffset, config_.firmwareShadowStatus);
  }
}

void SecurityEngine::RegisterMessage(std::uint8_t code, MessageHandler handler) { handlers_[code] = std::move(handler); }

std::size_t SecurityEngine::Count(std::uint8_t code) const {
  std::size_t n = 0;
  for (const auto& m : messages_) n += m.code == code;
  return n;
}

MailboxReply SecurityEngine::Handle(const MailboxRequest& request) {
  std::uint8_t code = static_cast<std::uint8_t>(request.writeBuffer[0] >> 24);
  std::size_t index = messages_.size();
  messages_.push_back({platform_ ? platform_->Tracer().Boot() : 0, code, request.writeBuffer, request.requester, 0});
  MailboxReply reply;
  auto it = handlers_.find(code);
  if (it == handlers_.end()) {
    if (request.host) {
      request.host->Tracer().Emit("security-engine", "unknown-message", {{"code", code}, {"who", request.requester}});
    }
    reply.error = true;
    return reply;
  }
  Answer answer = it->second(request);
  reply.latencyNs = answer.latencyNs ? answer.latencyNs : config_.messageNs;
  reply.error = answer.mailboxError;
  auto complete = std::move(answer.complete);
  reply.complete = [this, index, answer = std::move(answer), complete = std::move(complete),
                    host = request.host](MailboxReply& r) mutable {
    if (complete) complete(answer);
    r.error = r.error || answer.mailboxError;
    std::array<std::uint32_t, 4> words{};
    words[1] = answer.result;
    r.readBuffer = words;
    messages_[index].result = answer.result;
    if (host && host->Tracer().Wants()) {
      host->Tracer().Emit("security-engine", "message",
                          {{"code", messages_[index].code}, {"result", answer.result}, {"who", messages_[index].requester}});
    }
  };
  return reply;
}

}  // namespace vboard
