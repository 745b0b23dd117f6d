// How a simulated boot ends. Calls that never return on hardware (a reset, an
// assertion halt, an endless wait) throw BootEnded; the board catches it at the
// top of the boot, so the process and every simulator object survive.
#pragma once

#include <cstdint>
#include <string>

namespace vboard {

enum class EndKind { Handoff, Reset, Halt, Hang };

const char* ToString(EndKind kind);

struct BootEnded {
  EndKind kind = EndKind::Handoff;
  std::string text;        // halt or hang description
  std::string resetType;   // "cold", "warm", "shutdown", "platform" (resets only)
  std::string requester;   // image or device that ended the boot
};

[[noreturn]] void EndBoot(EndKind kind, std::string text, std::string requester = {}, std::string resetType = {});

}  // namespace vboard
