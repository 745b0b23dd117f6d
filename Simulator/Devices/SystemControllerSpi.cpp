// The system controller's SPI service, command 0xE2. The controller moves
// data between simulated RAM (through the device view, as its DMA would) and
// the SPI flash, and signals finished transfers in the completion-flag byte in
// its SRAM.
//
// Sub-commands (registers latched when the command starts):
//   0 read     source = SPI offset, destination = RAM address, wbuf[0] = length
//   1 write    source = RAM address, destination = SPI offset, wbuf[0] = length
//   2 erase    source = SPI offset of the block, wbuf[0] = 0x1000
//   3 record   source = RAM address of the platform-settings record (its length
//              is configured); the controller keeps the last one it received
//   4 read-back of the last read, write or erase since power-on:
//              rbuf = {result code, sub-command (0xFFFFFFFF: none yet),
//                      SPI offset, bytes transferred}
//   5 read-back of the flash geometry:
//              rbuf = {size in bytes, erase block 4096, program page 256, 0}
//   6, 7 and above: not a request the controller takes (error)
//
// A read, write or erase clears its completion flag as it starts and sets it
// when it ends, whether it was done or failed, so that the firmware's wait
// for the flag ends either way. A request refused at the start (range outside
// the flash, buffer outside RAM) or failed by a fault ends with the error bit
// and a code in status bits 23-16 (1 outside the flash, 2 not RAM, 3 not a
// request); its flag comes with the error, and nothing moved. The flag byte
// holds what SRAM holds at power-on (zero) until a transfer ends. The data moves when the
// latency has passed, not before: RAM and flash show the transfer only once
// busy clears.
#include <cstdio>
#include <string>
#include <vector>

#include "Core/FaultPlan.h"
#include "Core/Hex.h"
#include "Core/Platform.h"
#include "Devices/SystemController.h"

#include <Platform/IpcCommands.h>

namespace vboard {

namespace {
constexpr std::uint64_t kPageSize = 256;

std::uint64_t PagesTouched(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return 0;
  return (offset + length - 1) / kPageSize - offset / kPageSize + 1;
}
}  // namespace

MailboxReply SystemController::Spi(const MailboxRequest& request) {
  switch (request.sub) {
    case SPI_SUB_READ:
    case SPI_SUB_WRITE:
    case SPI_SUB_ERASE:
      return SpiTransfer(request);
    case SPI_SUB_RECORD:
      return SpiRecord(request);
    case SPI_SUB_READBACK:
    case SPI_SUB_READBACK2:
      return SpiReadback(request);
    case SPI_SUB_FINISH0:
    case SPI_SUB_FINISH:
      Report("SPI sub-command " + std::to_string(request.sub) + " reached the controller; it is never sent");
      return SpiFailure(request.sub, 0, kSpiUnsupported, {});
    default:
      return SpiFailure(request.sub, 0, kSpiUnsupported, {});
  }
}

MailboxReply SystemController::SpiFailure(std::uint8_t sub, std::uint64_t offset, SpiResult result,
                                          const std::string& what) {
  if (sub <= SPI_SUB_ERASE) lastSpi_ = {result, sub, static_cast<std::uint32_t>(offset), 0};
  if (!what.empty()) Report(what);
  MailboxReply reply;
  reply.error = true;
  reply.code = result;
  EndTransferWithError(sub, reply);
  return reply;
}

void SystemController::EndTransferWithError(std::uint8_t sub, MailboxReply& reply) {
  if (sub > SPI_SUB_ERASE) return;
  SetSpiFlag(sub, false);
  reply.complete = [this, sub](MailboxReply&) { SetSpiFlag(sub, true); };
}

MailboxReply SystemController::SpiTransfer(const MailboxRequest& request) {
  static const char* const kNames[] = {"read", "write", "erase"};
  const std::uint8_t sub = request.sub;
  const std::string name = std::string("SPI ") + kNames[sub];
  std::uint64_t offset = 0, ram = 0, length = 0;
  switch (sub) {
    case SPI_SUB_READ:
      offset = request.source;
      ram = request.destination;
      length = request.writeBuffer[0];
      break;
    case SPI_SUB_WRITE:
      ram = request.source;
      offset = request.destination;
      length = request.writeBuffer[0];
      break;
    default:
      offset = request.source;
      length = SpiNorFlash::kBlockSize;
      if (request.writeBuffer[0] != SpiNorFlash::kBlockSize) {
        Report("SPI erase with length word " + Hex(request.writeBuffer[0]) + " (the erase block is 0x1000)");
      }
      break;
  }
  bool inFlash = sub == SPI_SUB_ERASE ? offset < flash_.Size() : flash_.Contains(offset, length);
  if (!inFlash) {
    return SpiFailure(sub, offset, kSpiOutsideFlash,
                      name + " of " + Hex(length) + " bytes at offset " + Hex(offset) + " is outside the " +
                          Hex(flash_.Size()) + "-byte flash");
  }
  if (sub != SPI_SUB_ERASE && !Host().Memory().IsRam(ram, length)) {
    return SpiFailure(sub, offset, kSpiNotRam, name + " buffer " + Hex(ram) + " (" + Hex(length) + " bytes) is not RAM");
  }

  SetSpiFlag(sub, false);
  bool noCompletion = FaultFor("mailbox.no-completion", request) != nullptr;
  MailboxReply reply;
  switch (sub) {
    case SPI_SUB_READ: reply.latencyNs = config_.spiSetupNs + length * config_.spiReadPerByteNs; break;
    case SPI_SUB_WRITE: reply.latencyNs = config_.spiSetupNs + PagesTouched(offset, length) * config_.spiProgramPerPageNs; break;
    default: reply.latencyNs = config_.spiEraseNs; break;
  }
  reply.complete = [this, sub, offset, ram, length, noCompletion](MailboxReply&) {
    auto& memory = Host().Memory();
    if (sub == SPI_SUB_READ) {
      std::vector<std::uint8_t> data(length);
      flash_.Read(offset, data);
      if (length) memory.Write(ram, data.data(), data.size());
    } else if (sub == SPI_SUB_WRITE) {
      flash_.Program(offset, memory.ReadBytes(ram, length));
    } else {
      flash_.Erase(offset);
    }
    lastSpi_ = {kSpiOk, sub, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
    if (!noCompletion) SetSpiFlag(sub, true);
  };
  return reply;
}

MailboxReply SystemController::SpiRecord(const MailboxRequest& request) {
  std::uint64_t address = request.source;
  std::uint64_t length = config_.recordLength;
  if (!Host().Memory().IsRam(address, length)) {
    return SpiFailure(request.sub, 0, kSpiNotRam,
                      "SPI settings record at " + Hex(address) + " (" + Hex(length) + " bytes) is not RAM");
  }
  MailboxReply reply;
  reply.complete = [this, address, length](MailboxReply&) {
    lastRecord_ = Host().Memory().ReadBytes(address, length);
    Emit("record", {{"address", address}, {"length", length}, {"bytes", HexBytes(lastRecord_)}});
  };
  return reply;
}

MailboxReply SystemController::SpiReadback(const MailboxRequest& request) const {
  MailboxReply reply;
  if (request.sub == SPI_SUB_READBACK) {
    reply.readBuffer = {lastSpi_.result, lastSpi_.sub, lastSpi_.offset, lastSpi_.transferred};
  } else {
    reply.readBuffer = {static_cast<std::uint32_t>(flash_.Size()), static_cast<std::uint32_t>(SpiNorFlash::kBlockSize),
                        static_cast<std::uint32_t>(kPageSize), 0};
  }
  return reply;
}

void SystemController::SetSpiFlag(std::uint8_t bit, bool set) {
  auto address = SpiFlagsAddress();
  auto& memory = Host().Memory();
  if (!memory.IsRam(address)) {
    Report("the SPI completion flags at " + Hex(address) + " are not in RAM on this board");
    return;
  }
  auto flags = memory.Load<std::uint8_t>(address);
  auto mask = static_cast<std::uint8_t>(1u << bit);
  memory.Store<std::uint8_t>(address, static_cast<std::uint8_t>(set ? flags | mask : flags & ~mask));
}

}  // namespace vboard
