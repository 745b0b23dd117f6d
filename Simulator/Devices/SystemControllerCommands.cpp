#include "Devices/SystemControllerCommands.h"

#include "Core/Hex.h"
#include "Core/Platform.h"

#include <Platform/IpcCommands.h>

namespace vboard {

namespace {
struct DeviceBit {
  unsigned bit;
  const char* name;
};

// The SoC devices the controller can switch off, by mask bit.
const DeviceBit kDevices[] = {
    {0, "LSS SDIO 0"}, {3, "LSS MIPI"},   {6, "LSS USB OTG"}, {7, "LSS USB SPH"}, {8, "audio engine"},
    {14, "LSS SDIO 2"}, {21, "NFC"},      {30, "LSS SDIO 1"}, {33, "LSS I2C 3"},  {34, "camera"},
    {35, "LSS I2C 5"},  {36, "LSS SSP"},  {44, "LSS UART"},
};
}  // namespace

const std::vector<std::uint8_t>& SystemControllerCommands::Served() {
  static const std::vector<std::uint8_t> commands = {
      IPC_CMD_MEMORY_WRITE, IPC_CMD_DEVICE_DISABLE, IPC_CMD_SERVICE_C2, IPC_CMD_SERVICE_C3, IPC_CMD_SERVICE_C7,
      IPC_CMD_SERVICE_CA,   IPC_CMD_SERVICE_DA,     IPC_CMD_SERVICE_E1, IPC_CMD_SERVICE_E6, IPC_CMD_SERVICE_E9,
      IPC_CMD_SERVICE_EF,   IPC_CMD_SERVICE_F4,     IPC_CMD_SERVICE_F6, IPC_CMD_SERVICE_FA, IPC_CMD_SERVICE_FB,
      IPC_CMD_SERVICE_FC,   IPC_CMD_SERVICE_FD,     IPC_CMD_SERVICE_FE};
  return commands;
}

std::string SystemControllerCommands::DeviceName(unsigned bit) {
  for (const auto& d : kDevices) {
    if (d.bit == bit) return d.name;
  }
  return {};
}

SystemControllerCommands::SystemControllerCommands(SystemController& controller)
    : controller_(controller) {
  for (auto command : Served()) {
    controller_.RegisterCommand(command, [this](const MailboxRequest& r) { return Serve(r); });
  }
}

void SystemControllerCommands::Attach(Platform& platform) {
  platform_ = &platform;
  disabled_ = 0;
}

std::vector<std::string> SystemControllerCommands::DisabledDeviceNames() const {
  std::vector<std::string> names;
  for (unsigned bit = 0; bit < 64; ++bit) {
    // A set bit without a table entry still shows up, as "bit 5" for example, so the list accounts
    // for the whole mask.
    if (!(disabled_ >> bit & 1)) continue;
    auto name = DeviceName(bit);
    names.push_back(name.empty() ? "bit " + std::to_string(bit) : name);
  }
  return names;
}

const CommandAnswer* SystemControllerCommands::AnswerFor(const MailboxRequest& request) const {
  const auto& answers = controller_.Config().answers;
  // An answer for the exact sub-command wins over one for the command as a whole, whose key has no
  // sub-command.
  if (auto it = answers.find({request.command, request.sub}); it != answers.end()) return &it->second;
  if (auto it = answers.find({request.command, std::nullopt}); it != answers.end()) return &it->second;
  return nullptr;
}

MailboxReply SystemControllerCommands::Serve(const MailboxRequest& request) {
  const CommandAnswer* answer = AnswerFor(request);
  MailboxReply reply;
  if (answer && answer->error) {
    // The controller refuses the request: nothing of it is done.
    if (request.command == IPC_CMD_DEVICE_DISABLE) {
      auto mask = std::uint64_t{request.writeBuffer[1]} << 32 | request.writeBuffer[0];
      disableLog_.push_back({request.host->Tracer().Boot(), mask, request.requester, false});
    }
    reply.error = true;
  } else if (request.command == IPC_CMD_DEVICE_DISABLE) {
    reply = DeviceDisable(request);
  }
  if (answer) ApplyAnswer(reply, *answer);
  return reply;
}

void ApplyAnswer(MailboxReply& reply, const CommandAnswer& answer) {
  if (answer.latencyNs) reply.latencyNs = answer.latencyNs;
  reply.complete = [work = std::move(reply.complete), answer](MailboxReply& r) {
    if (work) work(r);
    if (answer.readBuffer) r.readBuffer = answer.readBuffer;
    if (answer.code) r.code = *answer.code;
    r.error = r.error || answer.error;
  };
}

MailboxReply SystemControllerCommands::DeviceDisable(const MailboxRequest& request) {
  auto* host = request.host;
  std::uint64_t mask = std::uint64_t{request.writeBuffer[1]} << 32 | request.writeBuffer[0];
  MailboxReply reply;
  if (request.size != IPC_DEVICE_DISABLE_MASK_SIZE) {
    disableLog_.push_back({host->Tracer().Boot(), mask, request.requester, false});
    host->Tracer().Emit("mailbox", "device-disable",
                        {{"mask", mask}, {"size", request.size}, {"refused", "the mask is 8 bytes"}});
    reply.error = true;
    reply.code = kBadLength;
    return reply;
  }
  // The completion finds its log entry by index, since later requests may grow the vector and move
  // its elements.
  std::size_t index = disableLog_.size();
  disableLog_.push_back({host->Tracer().Boot(), mask, request.requester, false});
  reply.complete = [this, host, index, mask](MailboxReply& r) {
    // Bits accumulate: after masks 0x1 and 0x200000000 the answer's first two words are 1 and 2.
    disabled_ |= mask;
    disableLog_[index].applied = true;
    Json names = Json::array();
    for (unsigned bit = 0; bit < 64; ++bit) {
      if (!(mask >> bit & 1)) continue;
      auto name = DeviceName(bit);
      names.push_back(name.empty() ? "bit " + std::to_string(bit) : name);
    }
    host->Tracer().Emit("mailbox", "device-disable", {{"mask", mask}, {"devices", names}, {"off", disabled_}});
    r.readBuffer = std::array<std::uint32_t, 4>{static_cast<std::uint32_t>(disabled_),
                                                static_cast<std::uint32_t>(disabled_ >> 32), 0, 0};
  };
  return reply;
}

}  // namespace vboard
